// The overview screen: the gateway this desk is connected to, what it reports of itself, and its power menu.
import { accessSession } from '../access/session';
import { translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import type { ScreenProps } from '../shell/screens';
import { Card } from '../ui/components';
import { PowerMenu } from './PowerMenu';

export function OverviewView({ shell }: ScreenProps) {
  const connection = shell.connection.value;
  const rows: [string, string][] = [
    ['statusHostname', shell.hostname.value || t('statusUnknown')],
    ['statusVersion', shell.gatewayVersion.value ?? t('statusUnknown')],
    ['welcomeHost', connection ? isolate(connection.address) : t('statusUnknown')],
    ['statusState', shell.setupNeeded.value ? t('statusNeedsSetup') : shell.hostname.value ? t('statusRunning') : t('statusUnknown')],
  ];
  return (
    <div class="screen" data-screen="status">
      <h1 class="screen-title">{t('shell.navOverview')}</h1>
      <Card title={t('statusTitle')} actions={accessSession.can('power') ? <PowerMenu /> : undefined}>
        <dl class="facts">
          {rows.map(([label, value]) => (
            <div class="fact" key={label}>
              <dt class="muted">{t(label)}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      </Card>
    </div>
  );
}
