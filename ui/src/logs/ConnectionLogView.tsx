// The connection log: the connections the venue's devices opened through the gateway, with filters, older pages,
// the recording switch and retention, blocking from a record, CSV export, and the search by public address.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ConfigTransaction, type ConfigChange, type ConfigOutcome } from '../gateway/config_transaction';
import { gatewayApi } from '../gateway/api';
import { bytes, duration, today } from '../i18n/format';
import { currentLanguage, translate as t } from '../i18n/language';
import { csvFile, csvSeparator } from '../reports/csv';
import { ActionsMenu, Banner, Button, Card, SelectField, Switch, type MenuItem } from '../ui/components';
import { toast } from '../ui/toasts';
import { ConnectionDetailDialog } from './ConnectionDetailDialog';
import {
  blockDestination,
  blockDevice,
  choiceFor,
  connectionKey,
  connectionSeconds,
  connLogSettings,
  displayOrder,
  EXPORT_HEADER_KEYS,
  exportRows,
  outcomeError,
  readRetention,
  RETENTION_MAX,
  RETENTION_MIN,
  retentionCount,
  setRecording,
  setRetention,
} from './connlog';
import { ConnLogList } from './connlog_store';
import {
  connectionsQuery,
  documentOf,
  PROTOCOLS,
  RANGES,
  readDeviceChoices,
  type ConnectionRecord,
  type DeviceChoice,
} from './connections';
import type { SearchContext } from './lookup';
import { protocolText, startedText } from './connlog_texts';
import { PublicAddressSearch } from './PublicAddressSearch';
import './logs.css';

const SEARCH_WAIT_MS = 300;
const transaction = new ConfigTransaction(gatewayApi);

function durationText(r: ConnectionRecord): string {
  const secs = connectionSeconds(r);
  return secs === null ? '-' : (duration(secs) ?? '-');
}

function trafficText(r: ConnectionRecord): string {
  const up = typeof r.up_bytes === 'number' ? r.up_bytes : null;
  const down = typeof r.down_bytes === 'number' ? r.down_bytes : null;
  if (up === null && down === null) return '-';
  return `${up === null ? '-' : bytes(up)} / ${down === null ? '-' : bytes(down)}`;
}

async function copyText(value: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(value);
    toast('success', t('logsCopied'));
  } catch {
    // a failed copy shows nothing
  }
}

interface Detail {
  record: ConnectionRecord;
  context: SearchContext | null;
}

export function ConnectionLogView() {
  const list = useMemo(() => new ConnLogList((params) => connectionsQuery(gatewayApi, params)), []);
  const [search, setSearch] = useState('');
  const [device, setDevice] = useState('all');
  const [protocol, setProtocol] = useState('all');
  const [range, setRange] = useState('today');
  const [choices, setChoices] = useState<DeviceChoice[]>([]);
  const [recording, setRecordingState] = useState<boolean | null>(null);
  const [switchDraw, setSwitchDraw] = useState(0);
  const [storedRetention, setStoredRetention] = useState<number | null>(null);
  const [retentionText, setRetentionText] = useState('');
  const [recordingError, setRecordingError] = useState<string | null>(null);
  const [retentionError, setRetentionError] = useState<string | null>(null);
  const [rowError, setRowError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [lookupOpen, setLookupOpen] = useState(false);
  const [detail, setDetail] = useState<Detail | null>(null);
  const editingRetention = useRef(false);
  const alive = useRef(true);
  const filters = { search, device, protocol, range };
  const filtersRef = useRef(filters);
  filtersRef.current = filters;

  const reread = () => void list.read(filtersRef.current);
  const loadChoices = () =>
    void readDeviceChoices(gatewayApi, new Intl.Collator(currentLanguage()).compare).then((c) => {
      if (alive.current) setChoices(c);
    });

  useEffect(() => {
    alive.current = true;
    loadChoices();
    gatewayApi.config().then(
      (answer) => {
        if (!alive.current) return;
        const settings = connLogSettings(documentOf(answer));
        setRecordingState(settings.enabled);
        setStoredRetention(settings.retention_days);
        if (!editingRetention.current) setRetentionText(String(settings.retention_days));
      },
      () => undefined,
    );
    return () => {
      alive.current = false;
    };
  }, []);

  // The filters' watcher reads on opening and on every change.
  useEffect(reread, [device, protocol, range]);
  // The search's watcher skips its first run (the filters' watcher has read already) and waits for a pause.
  const searchSeen = useRef(false);
  useEffect(() => {
    if (!searchSeen.current) {
      searchSeen.current = true;
      return;
    }
    const timer = setTimeout(reread, SEARCH_WAIT_MS);
    return () => clearTimeout(timer);
  }, [search]);

  const run = (change: ConfigChange): Promise<ConfigOutcome> => transaction.run(change, true);

  const onRecording = async (wanted: boolean) => {
    if (recording === null) return;
    setRecordingError(null);
    const outcome = await run(setRecording(wanted));
    if (!alive.current) return;
    if (outcome.outcome === 'applied') setRecordingState(wanted);
    setRecordingError(outcomeError(outcome, t));
    setSwitchDraw((n) => n + 1);
  };

  const onRetentionBlur = async (field: HTMLInputElement) => {
    editingRetention.current = false;
    const days = readRetention(field.validity.badInput ? null : field.value, storedRetention);
    if (days === null) return;
    setRetentionText(String(days));
    if (days === storedRetention) return;
    setRetentionError(null);
    const outcome = await run(setRetention(days));
    if (!alive.current) return;
    if (outcome.outcome === 'applied') setStoredRetention(days);
    setRetentionError(outcomeError(outcome, t));
  };

  const deviceName = (mac: string | undefined) => choiceFor(choices, mac)?.name;

  const onBlockDestination = async (address: string) => {
    setRowError(null);
    const outcome = await run(blockDestination(address));
    if (!alive.current) return;
    if (outcome.outcome === 'applied') toast('success', t('connLogBlockedAddressLive', { address }));
    setRowError(outcomeError(outcome, t));
  };

  const onBlockDevice = async (mac: string) => {
    setRowError(null);
    const name = deviceName(mac) ?? t('connLogUnknownDevice');
    const outcome = await run(blockDevice(mac));
    if (!alive.current) return;
    if (outcome.outcome === 'applied') {
      toast('success', t('connLogBlockedDeviceLive', { device: name }));
      loadChoices();
    }
    setRowError(outcomeError(outcome, t));
  };

  const showOnlyDevice = (mac: string) => {
    setDetail(null);
    setLookupOpen(false);
    setDevice(mac.toLowerCase());
  };

  const records = list.records.value;
  const shown = useMemo(() => displayOrder(records), [records]);

  const onExport = async () => {
    if (exporting || records.length === 0) return;
    setExporting(true);
    try {
      const rows = exportRows(records, choices, { t, startedAt: startedText, duration: (s) => duration(s) ?? '-' }, protocolText);
      const contents = csvFile(
        EXPORT_HEADER_KEYS.map((k) => t(k)),
        rows,
        csvSeparator(currentLanguage()),
      );
      const saved = await gatewayApi.saveText('connections-' + today() + '.csv', contents);
      if (saved) toast('success', t('accessLogSaved', { path: saved }));
    } catch {
      toast('error', t('accessLogSaveFailed'));
    } finally {
      if (alive.current) setExporting(false);
    }
  };

  const menuFor = (r: ConnectionRecord): MenuItem[] => {
    const items: MenuItem[] = [];
    if (r.dst_ip) items.push({ label: t('connLogMenuBlockDestination'), danger: true, onSelect: () => void onBlockDestination(r.dst_ip!) });
    if (r.mac) items.push({ label: t('connLogMenuBlockDevice'), danger: true, onSelect: () => void onBlockDevice(r.mac!) });
    if (r.domain) items.push({ label: t('connLogMenuCopyDomain'), onSelect: () => void copyText(r.domain!) });
    if (r.dst_ip) items.push({ label: t('connLogMenuCopyDestination'), onSelect: () => void copyText(r.dst_ip!) });
    if (r.mac) items.push({ label: t('connLogMenuFilterDevice'), onSelect: () => setDevice(r.mac!.toLowerCase()) });
    return items;
  };

  const deviceOptions = [
    { value: 'all', label: t('connLogFilterDeviceAll') },
    ...choices.map((c) => ({ value: c.mac, label: c.name })),
  ];
  if (device !== 'all' && !choices.some((c) => c.mac === device)) deviceOptions.push({ value: device, label: device });

  const dropped = list.droppedTotal.value;
  let body;
  if (list.loading.value && records.length === 0) {
    body = <p class="muted conn-state">{t('loading')}</p>;
  } else if (list.failed.value && records.length === 0) {
    body = (
      <Banner kind="warning" actions={<Button onClick={reread}>{t('retry')}</Button>}>
        {t('offline')}
      </Banner>
    );
  } else if (records.length === 0) {
    body = <p class="muted conn-state">{t('connLogEmpty')}</p>;
  } else {
    body = (
      <>
        <div class="table-scroll">
          <table class="data-table conn-table">
            <thead>
              <tr>
                <th>{t('connLogStartedAt')}</th>
                <th>{t('connLogColumnDevice')}</th>
                <th>{t('connLogColumnSource')}</th>
                <th>{t('connLogColumnDestination')}</th>
                <th>{t('connLogColumnPort')}</th>
                <th>{t('connLogColumnProtocol')}</th>
                <th>{t('connLogColumnDuration')}</th>
                <th>{t('connLogColumnBytes')}</th>
                <th>
                  <span class="sr-only">{t('logging.actions')}</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {shown.map((r) => (
                <tr key={connectionKey(r)} class="conn-row" onClick={() => setDetail({ record: r, context: null })}>
                  <td class="mono" dir="ltr">
                    {startedText(r.started_at)}
                  </td>
                  <td>
                    <div>{deviceName(r.mac) ?? t('connLogUnknownDevice')}</div>
                    {r.mac && (
                      <div class="muted small mono" dir="ltr">
                        {r.mac}
                      </div>
                    )}
                  </td>
                  <td class="mono" dir="ltr">
                    {r.ip ?? '-'}
                  </td>
                  <td>
                    {r.domain ? (
                      <>
                        <div dir="ltr">{r.domain}</div>
                        {r.dst_ip && (
                          <div class="muted small mono" dir="ltr">
                            {r.dst_ip}
                          </div>
                        )}
                      </>
                    ) : (
                      <span class="mono" dir="ltr">
                        {r.dst_ip ?? '-'}
                      </span>
                    )}
                  </td>
                  <td class="mono" dir="ltr">
                    {r.dst_port ?? '-'}
                  </td>
                  <td>{protocolText(r.protocol)}</td>
                  <td class="mono" dir="ltr">
                    {durationText(r)}
                  </td>
                  <td class="mono" dir="ltr">
                    {trafficText(r)}
                  </td>
                  <td class="row-actions" onClick={(e) => e.stopPropagation()}>
                    <ActionsMenu items={menuFor(r)} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        {!list.noOlder.value && (
          <div class="conn-more">
            <Button busy={list.loadingMore.value} onClick={() => void list.loadMore()}>
              {t('connLogLoadMore')}
            </Button>
            {list.loadingMoreFailed.value && <p class="field-error">{t('offline')}</p>}
          </div>
        )}
      </>
    );
  }

  return (
    <div class="conn-log">
      <Card
        title={t('connLogTitle')}
        tip={t('connLogAbout')}
        actions={
          <>
            <Button onClick={() => setLookupOpen(true)}>{t('connLogLookupOpen')}</Button>
            <Button disabled={exporting || records.length === 0} busy={exporting} onClick={() => void onExport()}>
              {t('connLogExport')}
            </Button>
          </>
        }
      >
        <div class="conn-toolbar">
          <div class="field conn-search">
            <input
              id="conn-search"
              class="input"
              type="search"
              value={search}
              placeholder={t('connLogSearchPlaceholder')}
              aria-label={t('connLogSearchPlaceholder')}
              autocomplete="off"
              spellcheck={false}
              onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
            />
          </div>
          <SelectField id="conn-device" label={t('connLogColumnDevice')} value={device} options={deviceOptions} onChange={setDevice} />
          <SelectField
            id="conn-protocol"
            label={t('connLogColumnProtocol')}
            value={protocol}
            options={[
              { value: 'all', label: t('connLogFilterProtocolAll') },
              ...PROTOCOLS.map((p) => ({ value: p.id, label: t(p.label) })),
            ]}
            onChange={setProtocol}
          />
          <SelectField
            id="conn-range"
            label={t('connLogRangeLabel')}
            value={range}
            options={RANGES.map((r) => ({ value: r.id, label: t(r.label) }))}
            onChange={setRange}
          />
          <Switch
            key={switchDraw}
            id="conn-recording"
            label={t('connLogRecording')}
            checked={recording ?? true}
            disabled={recording === null}
            onChange={(v) => void onRecording(v)}
          />
          <div class="field conn-retention">
            <div class="field-label-row">
              <label for="conn-retention" class="field-label">
                {t('connLogRetention')}
              </label>
            </div>
            <div class="conn-retention-row">
              <input
                id="conn-retention"
                class="input"
                type="number"
                min={RETENTION_MIN}
                max={RETENTION_MAX}
                dir="ltr"
                inputMode="numeric"
                value={retentionText}
                disabled={storedRetention === null}
                onInput={(e) => {
                  editingRetention.current = true;
                  setRetentionText((e.currentTarget as HTMLInputElement).value);
                }}
                onBlur={(e) => void onRetentionBlur(e.currentTarget as HTMLInputElement)}
              />
              <span class="muted">{t('connLogRetentionDays', { count: retentionCount(retentionText) })}</span>
            </div>
          </div>
        </div>
        <p class="muted small">{t('connLogRetentionHint')}</p>
        {recordingError && <p class="field-error conn-error">{recordingError}</p>}
        {retentionError && <p class="field-error conn-error">{retentionError}</p>}
        {rowError && <p class="field-error conn-error">{rowError}</p>}
        {dropped > 0 && <Banner kind="warning">{t('connLogDroppedWarning', { count: dropped })}</Banner>}
        {body}
      </Card>
      {lookupOpen && (
        <PublicAddressSearch
          hidden={detail !== null && detail.context !== null}
          retentionDays={storedRetention === null ? 0 : retentionCount(retentionText)}
          nameOf={deviceName}
          onOpen={(record, context) => setDetail({ record, context })}
          onClose={() => setLookupOpen(false)}
        />
      )}
      {detail && (
        <ConnectionDetailDialog
          record={detail.record}
          deviceName={deviceName(detail.record.mac) ?? ''}
          context={detail.context}
          onBack={detail.context ? () => setDetail(null) : undefined}
          onFilterDevice={showOnlyDevice}
          onClose={() => {
            if (detail.context) setLookupOpen(false);
            setDetail(null);
          }}
        />
      )}
    </div>
  );
}
