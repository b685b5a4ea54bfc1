// The UPnP card of the outside-access tab: whether devices may open ports, which groups, within which range and
// limits, and the ports open now (polled) with closing one or all.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { currentLanguage, translate as t } from '../i18n/language';
import { Banner, Button, Card, InfoTip, SegmentedControl } from '../ui/components';
import { ListTable } from '../ui/list_card';
import { changeErrorKey } from './change_result';
import { closeBody, leaseHoursText, leaseSecondsOf, readMappings, readUpnp, setUpnpField, timeLeft, toggleGroup, wholeNumberOf, type Mapping, type Upnp } from './outside';
import { change, useAlive, usePoll } from './outside_parts';
import { BlurField, TipSwitch, type Doc } from './tab_parts';

export function UpnpCard({ doc, reload }: { doc: Doc; reload: () => Promise<void> }) {
  const alive = useAlive();
  const upnp = readUpnp(doc);
  const groups = Array.isArray(doc.device_groups)
    ? (doc.device_groups as unknown[]).filter((g): g is Record<string, unknown> => g !== null && typeof g === 'object')
    : [];
  const [mappings, setMappings] = useState<Mapping[]>([]);
  const [listFailed, setListFailed] = useState(false);
  const [daemon, setDaemon] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [closingAll, setClosingAll] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fields, setFields] = useState({ start: '', end: '', perDevice: '', hours: '' });

  // The fields are filled again whenever the document is read.
  useEffect(() => {
    setFields({
      start: String(upnp.port_start),
      end: String(upnp.port_end),
      perDevice: String(upnp.max_per_device),
      hours: leaseHoursText(upnp.max_lease_seconds),
    });
  }, [doc]);

  const readList = useCallback(async () => {
    try {
      const list = readMappings(await gatewayApi.request('GET', '/api/upnp/mappings'));
      if (!alive.current) return;
      setMappings(list.mappings);
      setListFailed(false);
      setDaemon(list.state === 'failed' && list.message ? list.message : null);
    } catch {
      // the list keeps its last content
      if (alive.current) setListFailed(true);
    }
  }, []);
  usePoll(readList);

  // The new value is worked out from the settings in the document fetched for the change.
  const update = async <K extends keyof Upnp>(field: K, valueOf: (fetched: Upnp) => Upnp[K]) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    const key = changeErrorKey(await change((d) => setUpnpField(d, field, valueOf(readUpnp(d)))));
    if (!alive.current) return;
    setError(key ? t(key) : null);
    setBusy(false);
    await reload();
  };

  const closeOne = async (m: Mapping) => {
    await gatewayApi.request('POST', '/api/upnp/mappings/close', closeBody(m)).catch(() => undefined);
    await readList();
  };
  const closeAll = async () => {
    if (closingAll || mappings.length === 0) return;
    setClosingAll(true);
    await Promise.allSettled(mappings.map((m) => gatewayApi.request('POST', '/api/upnp/mappings/close', closeBody(m))));
    await readList();
    if (alive.current) setClosingAll(false);
  };

  const leaveNumber = (field: 'port_start' | 'port_end' | 'max_per_device', text: string) => {
    const n = wholeNumberOf(text);
    if (n !== null) void update(field, () => n);
  };
  const leaveHours = () => {
    const seconds = leaseSecondsOf(fields.hours);
    if (seconds !== null) void update('max_lease_seconds', () => seconds);
  };

  const time = (s: number) => {
    const left = timeLeft(s);
    if (left.unit === 'hours') {
      return t('internet.upnp.expiresHours', { hours: new Intl.NumberFormat(currentLanguage(), { maximumFractionDigits: 1 }).format(left.hours) });
    }
    return t('internet.upnp.expiresMinutes', { minutes: left.minutes });
  };

  const groupChecks = (prefix: string, list: unknown[], onToggle: (id: unknown) => void) =>
    groups.length === 0 ? (
      <p class="muted">{t('internet.upnp.noGroups')}</p>
    ) : (
      <div class="inet-checks">
        {groups.map((g) => (
          <label key={String(g.id)} class="checkbox-row">
            <input
              type="checkbox"
              id={prefix + String(g.id)}
              checked={list.includes(g.id)}
              disabled={busy}
              onChange={() => onToggle(g.id)}
            />
            {typeof g.name === 'string' ? g.name : String(g.id)}
          </label>
        ))}
      </div>
    );

  return (
    <Card title={t('internet.upnp.title')} tip={t('internet.upnp.what')} class="upnp-card">
      {listFailed && <Banner kind="warning">{t('internet.upnp.statusUnavailable')}</Banner>}
      {daemon && <Banner kind="danger">{t('internet.upnp.daemonFailed', { reason: daemon })}</Banner>}
      <TipSwitch
        id="upnp-enabled"
        label={t('internet.upnp.enable')}
        tip={t('internet.upnp.enableHelp')}
        checked={upnp.enabled}
        disabled={busy}
        error={error}
        onChange={(on) => void update('enabled', () => on)}
      />
      {upnp.enabled && (
        <>
          <div class="inet-heading">
            {t('internet.upnp.who')}
            <InfoTip text={t('internet.upnp.whoHelp')} />
          </div>
          <SegmentedControl<'all' | 'groups'>
            label={t('internet.upnp.who')}
            value={upnp.allowed_groups === null ? 'all' : 'groups'}
            disabled={busy}
            options={[
              { value: 'all', label: t('internet.upnp.scopeAll') },
              { value: 'groups', label: t('internet.upnp.scopeGroups') },
            ]}
            onChange={(v) => void update('allowed_groups', (u) => (v === 'all' ? null : (u.allowed_groups ?? [])))}
          />
          {upnp.allowed_groups !== null && (
            <>
              {groupChecks('upnp-allow-', upnp.allowed_groups, (id) => void update('allowed_groups', (u) => toggleGroup(u.allowed_groups ?? [], id)))}
              {upnp.allowed_groups.length === 0 && <Banner kind="warning">{t('internet.upnp.noneChosen')}</Banner>}
            </>
          )}
          <div class="inet-heading">
            {t('internet.upnp.portRange')}
            <InfoTip text={t('internet.upnp.portRangeHelp')} />
          </div>
          <div class="inet-range" dir="ltr">
            <input
              id="upnp-port-start"
              class="input"
              inputMode="numeric"
              aria-label={t('internet.upnp.portRange')}
              value={fields.start}
              onInput={(e) => setFields((f) => ({ ...f, start: (e.currentTarget as HTMLInputElement).value }))}
              onBlur={() => leaveNumber('port_start', fields.start)}
            />
            <span>-</span>
            <input
              id="upnp-port-end"
              class="input"
              inputMode="numeric"
              aria-label={t('internet.upnp.portRange')}
              value={fields.end}
              onInput={(e) => setFields((f) => ({ ...f, end: (e.currentTarget as HTMLInputElement).value }))}
              onBlur={() => leaveNumber('port_end', fields.end)}
            />
          </div>
          <div class="inet-fields">
            <BlurField
              id="upnp-max-per-device"
              label={t('internet.upnp.maxPerDevice')}
              tip={t('internet.upnp.maxPerDeviceHelp')}
              value={fields.perDevice}
              inputMode="numeric"
              onInput={(v) => setFields((f) => ({ ...f, perDevice: v }))}
              onBlur={() => leaveNumber('max_per_device', fields.perDevice)}
            />
            <BlurField
              id="upnp-lease-hours"
              label={t('internet.upnp.maxLease')}
              tip={t('internet.upnp.maxLeaseHelp')}
              value={fields.hours}
              inputMode="decimal"
              onInput={(v) => setFields((f) => ({ ...f, hours: v }))}
              onBlur={leaveHours}
            />
          </div>
          <div class="inet-line">
            <span class="grow">{t('internet.upnp.openNow', { count: mappings.length })}</span>
            {mappings.length > 0 && (
              <Button busy={closingAll} onClick={() => void closeAll()}>
                {t('internet.upnp.closeAll')}
              </Button>
            )}
          </div>
          {mappings.length === 0 ? (
            <p class="muted">{t('internet.upnp.noneOpen')}</p>
          ) : (
            <ListTable
              class="upnp-mappings"
              heads={[t('internet.upnp.colPort'), t('internet.upnp.colDevice'), t('internet.upnp.colOpener'), t('internet.upnp.colTimeLeft')]}
            >
              {mappings.map((m, i) => (
                <tr key={i}>
                  <td dir="ltr">
                    {String(m.external_port)} {m.protocol}
                  </td>
                  <td dir="ltr">{m.client}</td>
                  <td>{m.description || t('internet.upnp.noName')}</td>
                  <td>{time(m.expires_in)}</td>
                  <td>
                    <Button class="btn-small" onClick={() => void closeOne(m)}>
                      {t('internet.upnp.close')}
                    </Button>
                  </td>
                </tr>
              ))}
            </ListTable>
          )}
          <div class="inet-heading">
            {t('internet.upnp.deniedGroups')}
            <InfoTip text={t('internet.upnp.deniedHelp')} />
          </div>
          {groupChecks('upnp-deny-', upnp.denied_groups, (id) => void update('denied_groups', (u) => toggleGroup(u.denied_groups, id)))}
        </>
      )}
    </Card>
  );
}
