// What the main area shows for each screen id. Each screen registers its view here; the navigation offers only
// the screens registered here, so a screen that is not built yet is not offered.
import type { ComponentType } from 'preact';
import { translate as t } from '../i18n/language';
import { NAV_ITEMS, type ScreenId } from './nav';
import type { ShellStore } from './store';
import { WifiSalesView } from '../wifi/WifiSalesView';
import { SettingsPage } from '../settings/SettingsPage';
import { MembersView } from '../members/MembersView';
import { ReportsView } from '../reports/ReportsView';
import { InternetStatusView } from '../gateway/StatusView';
import { InternetView } from '../internet/InternetView';
import { DevicesView } from '../devices/DevicesView';
import { WebFilterView } from '../webfilter/WebFilterView';
import { LogsView } from '../logs/LogsView';
import { LocalNetworkView } from '../lan/LocalNetworkView';
import { SetupView } from '../lan/SetupView';
import { UpdatesView } from '../updates/UpdatesView';

export interface ScreenProps {
  shell: ShellStore;
}

export const SCREENS: Partial<Record<ScreenId, ComponentType<ScreenProps>>> = {
  wifi: WifiSalesView,
  settings: SettingsPage,
  members: MembersView,
  reports: ReportsView,
  status: InternetStatusView,
  internet: InternetView,
  devices: DevicesView,
  webFilter: WebFilterView,
  logs: LogsView,
  localNetwork: LocalNetworkView,
  setup: SetupView,
  updates: UpdatesView,
};

export function isOffered(id: ScreenId): boolean {
  return SCREENS[id] !== undefined;
}

function ScreenHeading({ id }: { id: ScreenId }) {
  const item = NAV_ITEMS.find((i) => i.id === id);
  return (
    <div class="screen" data-screen={id}>
      <h1 class="screen-title">{item ? t(item.label) : id}</h1>
    </div>
  );
}

export function ScreenView({ id, shell }: { id: ScreenId; shell: ShellStore }) {
  const View = SCREENS[id];
  return View ? <View shell={shell} /> : <ScreenHeading id={id} />;
}
