// Not built yet: the tab shows nothing until its work lands.
import type { InternetTabProps } from './InternetView';

export function OutsideAccessTab(_props: InternetTabProps) {
  return <div data-tab-body="OutsideAccessTab" />;
}
