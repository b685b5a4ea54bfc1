// The settings screen as far as it is built: the "Till" tab holds the payment methods, the "Cashiers" tab (for
// administrators) the cashiers and roles. The other tabs come with their own areas.
import { useState } from 'preact/hooks';
import { CashiersCard, RolesCard } from '../access/CashiersCards';
import { accessSession } from '../access/session';
import { translate as t } from '../i18n/language';
import type { ScreenProps } from '../shell/screens';
import { TabStrip } from '../ui/components';
import { PaymentMethodsCard } from './PaymentMethodsCard';
import './wifi.css';

type Tab = 'till' | 'cashiers';

export function SettingsView(_: ScreenProps) {
  const canSettings = accessSession.session.value?.permissions.includes('settings') ?? false;
  const admin = accessSession.admin.value;
  const tabs: { id: Tab; label: string }[] = [];
  if (canSettings) tabs.push({ id: 'till', label: t('settingsTabTill') });
  if (admin) tabs.push({ id: 'cashiers', label: t('settingsTabCashiers') });
  const [chosen, setChosen] = useState<Tab>('till');
  const [version, setVersion] = useState(0);
  const tab = tabs.some((x) => x.id === chosen) ? chosen : tabs[0]?.id;
  // A change of cashiers or roles may end the signed-in cashier's session: the shell reads it again (and signs
  // out when it ended) before both cards reload.
  const changed = () => {
    void accessSession.refresh().then(() => setVersion((v) => v + 1));
  };
  return (
    <div class="screen" data-screen="settings">
      <h1 class="screen-title">{t('settingsTitle')}</h1>
      {tabs.length > 0 && <TabStrip tabs={tabs} value={tab ?? 'till'} onChange={setChosen} />}
      {tab === 'till' && <PaymentMethodsCard />}
      {tab === 'cashiers' && (
        <>
          <CashiersCard version={version} onChanged={changed} />
          <RolesCard version={version} onChanged={changed} />
        </>
      )}
    </div>
  );
}
