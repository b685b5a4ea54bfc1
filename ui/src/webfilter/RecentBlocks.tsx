// The sites that the web filter blocked recently, read from the gateway's connection records, by site or host
// by host, refreshed every 10 s while the window is shown, and exported as CSV.
import { useEffect, useRef, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { dateTimeOfStamp, number, today } from '../i18n/format';
import { currentLanguage, translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import { RANGES, connectionsQuery, rangeStart, readDeviceChoices, type ConnectionRecord, type DeviceChoice, type RangeId } from '../logs/connections';
import { csvFile, csvSeparator } from '../reports/csv';
import { whenVisible } from '../shell/visibility';
import { Button, Card, SelectField } from '../ui/components';
import { toast } from '../ui/toasts';
import {
  RECENT_LIMIT,
  deviceName,
  reasonText,
  recentRecords,
  recentRows,
  type RecentBlockRow,
  type RecentKind,
  type RecentView,
} from './rules';

const REFRESH_MS = 10_000;
const SEARCH_WAIT_MS = 300;

const KINDS: readonly { value: RecentKind; label: string }[] = [
  { value: 'all', label: 'filterRecentKindAll' },
  { value: 'dns', label: 'filterRecentKindDns' },
  { value: 'connection', label: 'filterRecentKindConnection' },
];

const HEADER = ['accessLogTime', 'filterRecentDevice', 'filterRecentSite', 'filterRecentReason', 'filterRecentKind', 'filterRecentAttempts'];

function siteText(row: RecentBlockRow): string {
  return row.hosts > 1 ? row.site + ' · ' + t('filterRecentHosts', { count: row.hosts }) : row.site;
}

/** The texts of a row as shown (attempts as a number, for the export). */
function rowCells(row: RecentBlockRow, choices: readonly DeviceChoice[]): (string | number)[] {
  return [
    dateTimeOfStamp(row.at),
    deviceName(row, choices),
    siteText(row),
    reasonText(row.category, t),
    t(row.dns ? 'filterRecentKindDns' : 'filterRecentKindConnection'),
    row.attempts,
  ];
}

export function RecentBlocks() {
  const [search, setSearch] = useState('');
  const [device, setDevice] = useState('all');
  const [kind, setKind] = useState<RecentKind>('all');
  const [range, setRange] = useState<RangeId>('today');
  const [view, setView] = useState<RecentView>('grouped');
  const [records, setRecords] = useState<ConnectionRecord[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [choices, setChoices] = useState<DeviceChoice[]>([]);
  const [exporting, setExporting] = useState(false);
  const alive = useRef(true);
  // The latest filters, for the timer's reads.
  const filters = useRef({ search, device, kind, range });
  filters.current = { search, device, kind, range };

  const read = async () => {
    const f = filters.current;
    const q = f.search.trim();
    try {
      const reply = await connectionsQuery(gatewayApi, {
        since: rangeStart(f.range),
        mac: f.device === 'all' ? null : f.device,
        q: q === '' ? null : q,
        limit: RECENT_LIMIT,
        action: 'blocked',
      });
      if (!alive.current) return;
      setRecords(recentRecords(reply.records, f.kind));
      setFailed(false);
    } catch {
      if (alive.current) setFailed(true);
    }
  };

  useEffect(() => {
    alive.current = true;
    const collator = new Intl.Collator(currentLanguage());
    void readDeviceChoices(gatewayApi, (a, b) => collator.compare(a, b)).then((list) => {
      if (alive.current) setChoices(list);
    });
    const timer = setInterval(whenVisible(() => void read()), REFRESH_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, []);

  // At once on opening and when the device, kind or range changes.
  useEffect(() => {
    void read();
  }, [device, kind, range]);

  // The search waits for a pause in typing.
  const firstSearch = useRef(true);
  useEffect(() => {
    if (firstSearch.current) {
      firstSearch.current = false;
      return;
    }
    const wait = setTimeout(() => void read(), SEARCH_WAIT_MS);
    return () => clearTimeout(wait);
  }, [search]);

  const rows = records ? recentRows(records, view) : [];

  const doExport = async () => {
    if (exporting || rows.length === 0) return;
    setExporting(true);
    try {
      const contents = csvFile(
        HEADER.map((k) => t(k)),
        rows.map((row) => rowCells(row, choices)),
        csvSeparator(currentLanguage()),
      );
      const saved = await gatewayApi.saveText('web-filter-' + today() + '.csv', contents);
      if (saved) toast('success', t('accessLogSaved', { path: isolate(saved) }));
    } catch {
      toast('error', t('accessLogSaveFailed'));
    } finally {
      setExporting(false);
    }
  };

  let content;
  if (records === null && !failed) content = <p class="muted">{t('loading')}</p>;
  else if (failed && (records === null || records.length === 0)) content = <p class="muted">{t('offline')}</p>;
  else if (rows.length === 0) content = <p class="muted">{t('filterRecentEmpty')}</p>;
  else
    content = (
      <div class="filter-recent-scroll">
        <table class="data-table filter-recent-table">
          <thead>
            <tr>
              {HEADER.map((k) => (
                <th key={k} class={k === 'filterRecentAttempts' ? 'num' : undefined}>
                  {t(k)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => {
              const cells = rowCells(row, choices);
              return (
                <tr key={row.key} data-site={row.site}>
                  <td>{cells[0]}</td>
                  <td dir="auto">{cells[1]}</td>
                  <td dir="auto">{cells[2]}</td>
                  <td>{cells[3]}</td>
                  <td>{cells[4]}</td>
                  <td class="num">{number(row.attempts)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    );

  return (
    <Card title={t('filterRecent')} subtitle={t('filterRecentAbout')} class="filter-recent">
      <div class="filter-recent-toolbar">
        <div class="field">
          <input
            id="filter-recent-search"
            class="input"
            type="search"
            value={search}
            placeholder={t('filterRecentSearchPlaceholder')}
            aria-label={t('filterRecentSearchPlaceholder')}
            spellcheck={false}
            autocomplete="off"
            onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
          />
        </div>
        <SelectField
          id="filter-recent-device"
          label={t('filterRecentDevice')}
          value={device}
          options={[{ value: 'all', label: t('connLogFilterDeviceAll') }, ...choices.map((c) => ({ value: c.mac, label: c.name }))]}
          onChange={setDevice}
        />
        <SelectField
          id="filter-recent-kind"
          label={t('filterRecentKind')}
          value={kind}
          options={KINDS.map((k) => ({ value: k.value, label: t(k.label) }))}
          onChange={setKind}
        />
        <SelectField
          id="filter-recent-range"
          label={t('connLogRangeLabel')}
          value={range}
          options={RANGES.map((r) => ({ value: r.id, label: t(r.label) }))}
          onChange={setRange}
        />
        <div class="field">
          <span class="field-label">{t('filterRecentView')}</span>
          <div class="filter-view-buttons" role="group" aria-label={t('filterRecentView')}>
            <Button pressed={view === 'grouped'} class={view === 'grouped' ? 'is-active' : undefined} onClick={() => setView('grouped')}>
              {t('filterRecentGrouped')}
            </Button>
            <Button pressed={view === 'everyHost'} class={view === 'everyHost' ? 'is-active' : undefined} onClick={() => setView('everyHost')}>
              {t('filterRecentEveryHost')}
            </Button>
          </div>
        </div>
        <Button busy={exporting} disabled={rows.length === 0} onClick={() => void doExport()}>
          {t('connLogExport')}
        </Button>
      </div>
      {content}
    </Card>
  );
}
