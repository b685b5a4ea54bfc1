// The outside-access tab: port forwards to devices on the LAN, UPnP (who may open ports, within which limits,
// and the ports open now), and dynamic DNS names with their update status. Settings change through one
// configuration change each, confirmed at once; the open ports and the names' status are polled every 5 s while
// the window is shown, and closing ports or updating names go straight to the gateway.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { gatewayApi, gatewayErrorText } from '../gateway/api';
import { workingCopy, type ConfigAnswer } from '../gateway/config_transaction';
import { currentLanguage, translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import { Banner } from '../ui/components';
import '../wifi/wifi.css';
import { DdnsCard } from './DdnsCard';
import { ForwardsCard } from './ForwardsCard';
import type { InternetTabProps } from './InternetView';
import { deviceChoices, trafficAddress } from './outside';
import { useAlive } from './outside_parts';
import { LoadState, type Doc } from './tab_parts';
import { UpnpCard } from './UpnpCard';
import './internet_tabs.css';

export function OutsideAccessTab(_props: InternetTabProps) {
  const alive = useAlive();
  const [doc, setDoc] = useState<Doc | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [wans, setWans] = useState<unknown>(null);
  const [leases, setLeases] = useState<unknown>(null);

  const reload = useCallback(async () => {
    setLoading(true);
    const [config, lines, leaseReply] = await Promise.allSettled([gatewayApi.config(), gatewayApi.wans(), gatewayApi.leases()]);
    if (!alive.current) return;
    setWans(lines.status === 'fulfilled' ? lines.value : null);
    setLeases(leaseReply.status === 'fulfilled' ? leaseReply.value : null);
    if (config.status === 'fulfilled') {
      setDoc(workingCopy(config.value as ConfigAnswer));
      setLoadError(null);
    } else {
      setDoc(null);
      setLoadError(gatewayErrorText(config.reason));
    }
    setLoading(false);
  }, []);
  useEffect(() => {
    void reload();
  }, [reload]);

  if (!doc) {
    return (
      <div class="inet-tab">
        <LoadState error={loadError} loading={loading} retry={() => void reload()} />
      </div>
    );
  }
  const reach = trafficAddress(wans);
  // Without the leases the targets are named by their addresses.
  const choices = leases === null ? [] : deviceChoices(leases, doc, currentLanguage());
  return (
    <div class="inet-tab" data-tab-body="OutsideAccessTab">
      {loadError && <LoadState error={loadError} loading={false} retry={() => void reload()} />}
      {reach && (
        <Banner kind={reach.reach === 'public' ? 'info' : 'warning'}>
          {t(reach.reach === 'public' ? 'internet.outside.publicIp' : 'internet.outside.sharedIp', { address: isolate(reach.address) })}
        </Banner>
      )}
      <ForwardsCard doc={doc} choices={choices} reload={reload} />
      <UpnpCard doc={doc} reload={reload} />
      <DdnsCard doc={doc} reload={reload} />
    </div>
  );
}
