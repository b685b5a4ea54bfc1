// Not built yet: the connection log tab shows nothing until its work lands.
export function ConnectionLogView() {
  return <div data-tab-body="ConnectionLogView" />;
}
