// Not built yet: the tab shows nothing until its work lands.
import type { InternetTabProps } from '../internet/InternetView';

export function FirewallTab(_props: InternetTabProps) {
  return <div data-tab-body="FirewallTab" />;
}
