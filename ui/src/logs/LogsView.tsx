// The logs screen: the legal access log and the gateway's connection log, one tab each. The chosen tab lives in
// the shell, so it survives leaving the screen and a link from another screen can open either.
import { translate as t } from '../i18n/language';
import type { LogsTab } from '../shell/nav';
import type { ScreenProps } from '../shell/screens';
import { TabStrip } from '../ui/components';
import { AccessLogView } from './AccessLogView';
import { ConnectionLogView } from './ConnectionLogView';

const TABS: readonly { id: LogsTab; label: string }[] = [
  { id: 'ipLogs', label: 'logs.ipLogs.tab' },
  { id: 'gatewayLogs', label: 'logs.gatewayLogs.tab' },
];

export function LogsView({ shell }: ScreenProps) {
  const selected = shell.logsTab.value;
  return (
    <div class="screen" data-screen="logs">
      <h1 class="screen-title">{t('toolbar.logs')}</h1>
      <TabStrip
        tabs={TABS.map((tab) => ({ id: tab.id, label: t(tab.label) }))}
        value={selected}
        onChange={(id) => {
          shell.logsTab.value = id;
        }}
        label={t('toolbar.logs')}
      />
      <div class="tab-panel" role="tabpanel" data-tab={selected}>
        {selected === 'gatewayLogs' ? <ConnectionLogView key="gatewayLogs" /> : <AccessLogView key="ipLogs" />}
      </div>
    </div>
  );
}
