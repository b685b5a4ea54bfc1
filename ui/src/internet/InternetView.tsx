// The internet screen: the venue's internet connection in five tabs. The selected tab lives in the shell, so it
// survives leaving the screen and can be chosen by a link from another screen.
import type { ComponentType } from 'preact';
import { translate as t } from '../i18n/language';
import type { InternetTab } from '../shell/nav';
import type { ScreenProps } from '../shell/screens';
import { TabStrip } from '../ui/components';
import { BandwidthTab } from './BandwidthTab';
import { FirewallTab } from '../firewall/FirewallTab';
import { OptionsTab } from './OptionsTab';
import { OutsideAccessTab } from './OutsideAccessTab';
import { WanLinesTab } from './WanLinesTab';

export interface InternetTabProps {
  /** Selects another tab of this screen by its id. */
  selectTab: (id: InternetTab) => void;
}

const TABS: readonly { id: InternetTab; label: string; view: ComponentType<InternetTabProps> }[] = [
  { id: 'wan', label: 'gateway.internet.tabs.wan', view: WanLinesTab },
  { id: 'bandwidth', label: 'gateway.internet.tabs.bandwidth', view: BandwidthTab },
  { id: 'outsideAccess', label: 'gateway.internet.tabs.ports', view: OutsideAccessTab },
  { id: 'firewall', label: 'gateway.internet.tabs.firewall', view: FirewallTab },
  { id: 'options', label: 'gateway.internet.tabs.options', view: OptionsTab },
];

export function InternetView({ shell }: ScreenProps) {
  const selected = shell.internetTab.value;
  const selectTab = (id: InternetTab) => {
    shell.internetTab.value = id;
  };
  const View = (TABS.find((tab) => tab.id === selected) ?? TABS[0]!).view;
  return (
    <div class="screen" data-screen="internet">
      <h1 class="screen-title">{t('toolbar.internet')}</h1>
      <TabStrip
        tabs={TABS.map((tab) => ({ id: tab.id, label: t(tab.label) }))}
        value={selected}
        onChange={selectTab}
        label={t('toolbar.internet')}
      />
      <div class="tab-panel" role="tabpanel" data-tab={selected}>
        <View key={selected} selectTab={selectTab} />
      </div>
    </div>
  );
}
