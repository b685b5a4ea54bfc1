// The settings screen as far as the till goes: its "Till" tab holds the payment methods. The other tabs come
// with their own areas.
import { accessSession } from '../access/session';
import { translate as t } from '../i18n/language';
import type { ScreenProps } from '../shell/screens';
import { TabStrip } from '../ui/components';
import { PaymentMethodsCard } from './PaymentMethodsCard';
import './wifi.css';

export function SettingsView(_: ScreenProps) {
  const canSettings = accessSession.session.value?.permissions.includes('settings') ?? false;
  return (
    <div class="screen" data-screen="settings">
      <h1 class="screen-title">{t('settingsTitle')}</h1>
      {canSettings && (
        <>
          <TabStrip tabs={[{ id: 'till', label: t('settingsTabTill') }]} value="till" onChange={() => undefined} />
          <PaymentMethodsCard />
        </>
      )}
    </div>
  );
}
