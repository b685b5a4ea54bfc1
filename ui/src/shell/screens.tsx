// What the main area shows for each screen id: every screen of the navigation registers its view here.
import type { ComponentType } from 'preact';
import type { ScreenId } from './nav';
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

export const SCREENS: Record<ScreenId, ComponentType<ScreenProps>> = {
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

export function ScreenView({ id, shell }: { id: ScreenId; shell: ShellStore }) {
  const View = SCREENS[id];
  return <View shell={shell} />;
}
