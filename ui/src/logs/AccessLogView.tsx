// The legal access log: searching the gateway's records of which device had which address, one day's file with
// its seal, the check of the whole sealed chain, downloads of a day's file and seal, CSV export and printing.
import { createPortal } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { GatewayApiError, gatewayApi, gatewayErrorText } from '../gateway/api';
import { bytes, dateKey, dateLabel, dateTimeOfStamp, duration, number, timeOfStamp, today } from '../i18n/format';
import { currentLanguage, translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import { csvFile, csvSeparator } from '../reports/csv';
import { Banner, Button, Card, FingerprintField, InfoTip, SelectField } from '../ui/components';
import { Icon } from '../ui/icons';
import { toast } from '../ui/toasts';
import { PagedTable } from '../wifi/PagedTable';
import { A4_PAPER, printWithClass, showPrintFailure } from '../wifi/print';
import { drawn, measurePages } from '../wifi/print_pages';
import {
  ISSUE_TEXTS,
  accessLogPath,
  eventLabel,
  eventsOf,
  exportHeader,
  exportName,
  exportRow,
  fetchAllRecords,
  isSerious,
  pairNotes,
  presetRange,
  remoteOf,
  shiftDay,
  sortedIssues,
  verifyVerdict,
  type AccessKind,
  type AccessLogQuery,
  type AccessProtocol,
  type AccessRecord,
  type AccessSearchReply,
  type Preset,
  type VerifyResult,
} from './access_log';
import '../wifi/wifi.css';
import '../webfilter/webfilter.css';
import './access_log.css';

interface Form extends AccessLogQuery {
  preset: Preset | null;
}

interface DayReply {
  exists?: boolean;
  line_count?: number;
  size_bytes?: number;
  sealed_at?: number;
  sealed_hash?: string | null;
  current_hash?: string;
  tampered?: boolean;
}

const KINDS: readonly { kind: AccessKind; label: string }[] = [
  { kind: 'Sessions', label: 'accessLogKindSessions' },
  { kind: 'Connections', label: 'accessLogKindConnections' },
  { kind: 'All', label: 'accessLogKindAll' },
];

const PRESETS: readonly { preset: Preset; label: string }[] = [
  { preset: 'today', label: 'accessLogPresetToday' },
  { preset: 'yesterday', label: 'accessLogPresetYesterday' },
  { preset: 'last7Days', label: 'accessLogPresetLast7Days' },
  { preset: 'last30Days', label: 'accessLogPresetLast30Days' },
  { preset: 'thisMonth', label: 'accessLogPresetThisMonth' },
  { preset: 'lastMonth', label: 'accessLogPresetLastMonth' },
];

const is404 = (e: unknown) => e instanceof GatewayApiError && e.status === 404;

function freshForm(): Form {
  const day = today();
  return { from: day, to: day, query: '', kind: 'Sessions', event: 'all', protocol: 'all', preset: 'today' };
}

const readSearch = (path: string) => gatewayApi.request<AccessSearchReply>('GET', path);

// Print cells: the time in the language's own form and direction; addresses left to right; names as typed.
const PRINT_DIR: ('ltr' | 'auto' | undefined)[] = [undefined, undefined, 'ltr', 'ltr', 'auto', 'ltr'];

export function AccessLogView() {
  const [form, setForm] = useState<Form>(freshForm);
  const [lastQuery, setLastQuery] = useState<AccessLogQuery | null>(null);
  const [records, setRecords] = useState<AccessRecord[]>([]);
  const [total, setTotal] = useState(0);
  const [truncated, setTruncated] = useState(false);
  const [scannedDays, setScannedDays] = useState(0);
  const [missingDays, setMissingDays] = useState(0);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<{ text: string; retry: boolean } | null>(null);
  const [earliest, setEarliest] = useState<string | null>(null);
  const [hasRecords, setHasRecords] = useState<boolean | null>(null);
  const [verify, setVerify] = useState<VerifyResult | null>(null);
  const [verifyBusy, setVerifyBusy] = useState(false);
  const [verifyFailed, setVerifyFailed] = useState(false);
  const [publicKey, setPublicKey] = useState<string | null>(null);
  const [dayReply, setDayReply] = useState<DayReply | null>(null);
  const [unsupported, setUnsupported] = useState(false);
  const [downloading, setDownloading] = useState<'file' | 'seal' | null>(null);
  const [downloadResult, setDownloadResult] = useState<{ saved: string } | { failed: true } | null>(null);
  const [exporting, setExporting] = useState(false);
  const [printing, setPrinting] = useState(false);
  const [printRecords, setPrintRecords] = useState<AccessRecord[] | null>(null);
  const [printPages, setPrintPages] = useState<number[][] | null>(null);
  const printRoot = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  // What "show more" appends to: the records as last set, read when its answer arrives.
  const loaded = useRef<AccessRecord[]>([]);
  loaded.current = records;

  const runSearch = async (more: boolean, next: Form = form) => {
    if (!more && next.from > next.to) {
      setError({ text: t('accessLogRangeInvalid'), retry: false });
      return;
    }
    const query: AccessLogQuery | null = more
      ? lastQuery
      : { from: next.from, to: next.to, query: next.query.trim(), kind: next.kind, event: next.event, protocol: next.protocol };
    if (!query) return;
    setLoading(true);
    setError(null);
    setDownloadResult(null);
    try {
      const offset = more ? loaded.current.length : 0;
      const reply = await readSearch(accessLogPath(query, offset));
      if (!alive.current) return;
      const items = Array.isArray(reply?.items) ? reply.items : [];
      setRecords(more ? [...loaded.current, ...items] : items);
      setTotal(typeof reply?.total === 'number' ? reply.total : 0);
      setTruncated(reply?.truncated === true);
      setScannedDays(typeof reply?.scanned_days === 'number' ? reply.scanned_days : 0);
      setMissingDays(typeof reply?.missing_days === 'number' ? reply.missing_days : 0);
      setLastQuery(query);
      if (!more) {
        let day: DayReply | null = null;
        if (query.from === query.to) {
          day = await gatewayApi.accessLogDay(query.from).then(
            (d) => (d && typeof d === 'object' ? (d as DayReply) : null),
            () => null,
          );
        }
        if (alive.current) setDayReply(day);
      }
    } catch (e) {
      if (!alive.current) return;
      if (is404(e)) setUnsupported(true);
      else setError({ text: t(gatewayErrorText(e)), retry: lastQuery !== null });
    } finally {
      if (alive.current) setLoading(false);
    }
  };

  const runVerify = async () => {
    setVerifyBusy(true);
    setVerifyFailed(false);
    try {
      const result = await gatewayApi.accessLogVerify();
      if (alive.current) setVerify((result ?? {}) as VerifyResult);
    } catch (e) {
      if (!alive.current) return;
      if (is404(e)) setUnsupported(true);
      else setVerifyFailed(true);
    } finally {
      if (alive.current) setVerifyBusy(false);
    }
  };

  const readDays = async () => {
    try {
      const days = await gatewayApi.accessLogDays(800);
      if (!alive.current) return;
      const list = Array.isArray(days) ? days.filter((d): d is string => typeof d === 'string') : [];
      setHasRecords(list.length > 0);
      setEarliest(list.length > 0 ? list[list.length - 1]! : null);
    } catch (e) {
      if (!alive.current) return;
      if (is404(e)) setUnsupported(true);
      setHasRecords(true);
    }
  };

  const refresh = (next: Form = form) => {
    setUnsupported(false);
    void readDays();
    void runVerify();
    void runSearch(false, next);
  };

  useEffect(() => {
    alive.current = true;
    refresh();
    return () => {
      alive.current = false;
    };
  }, []);

  const change = (patch: Partial<Form>, search: boolean) => {
    const next = { ...form, ...patch };
    setForm(next);
    if (search) void runSearch(false, next);
  };

  const readKey = () => {
    if (publicKey !== null) return;
    gatewayApi.accessLogPublicKey().then(
      (reply) => {
        const key = (reply as { public_key?: unknown } | null)?.public_key;
        if (alive.current && typeof key === 'string') setPublicKey(key);
      },
      () => undefined,
    );
  };

  const download = async (kind: 'file' | 'seal') => {
    if (!lastQuery || downloading) return;
    setDownloading(kind);
    setDownloadResult(null);
    try {
      const saved = await gatewayApi.saveAccessLogFile(lastQuery.from, kind);
      if (alive.current) setDownloadResult(saved ? { saved } : null);
    } catch {
      if (alive.current) setDownloadResult({ failed: true });
    } finally {
      if (alive.current) setDownloading(null);
    }
  };

  const readAll = () => {
    const query = lastQuery!;
    return fetchAllRecords((offset) => readSearch(accessLogPath(query, offset)));
  };

  const doExport = async () => {
    if (!lastQuery || exporting) return;
    setExporting(true);
    try {
      const all = await readAll();
      const contents = csvFile(
        exportHeader(t),
        all.map((r) => exportRow(r, t)),
        csvSeparator(currentLanguage()),
      );
      const saved = await gatewayApi.saveText(exportName(lastQuery), contents);
      if (saved) toast('success', t('accessLogSaved', { path: isolate(saved) }));
    } catch {
      toast('error', t('accessLogSaveFailed'));
    } finally {
      if (alive.current) setExporting(false);
    }
  };

  const doPrint = async () => {
    if (!lastQuery || printing) return;
    setPrinting(true);
    try {
      // The records are measured in one table, then printed as one table per page.
      setPrintPages(null);
      setPrintRecords(await readAll());
      await drawn();
      if (printRoot.current) {
        setPrintPages(measurePages(printRoot.current, A4_PAPER));
        await drawn();
      }
      await printWithClass('access-log-printing', A4_PAPER);
    } catch (e) {
      showPrintFailure(e, t('accessLogPrintFailed'));
    } finally {
      if (alive.current) {
        setPrintRecords(null);
        setPrintPages(null);
        setPrinting(false);
      }
    }
  };

  const shown = !unsupported && hasRecords === true && lastQuery !== null;

  return (
    <div class="access-log">
      <Card
        title={t('accessLogTitle')}
        tip={t('accessLogAbout')}
        subtitle={t('accessLogSubtitle')}
        actions={
          <Button busy={loading} onClick={() => refresh()}>
            {t('statusRefresh')}
          </Button>
        }
      >
        {unsupported ? (
          <Banner kind="warning">{t('accessLogUnsupported')}</Banner>
        ) : (
          <>
            {hasRecords !== false && (
              <VerifyBanner
                result={verify}
                busy={verifyBusy}
                failed={verifyFailed}
                retry={() => void runVerify()}
                publicKey={publicKey}
                onOpen={readKey}
              />
            )}
            {hasRecords === false && <p class="muted">{t('accessLogNoRecordsYet')}</p>}
            {hasRecords === true && (
              <SearchForm form={form} earliest={earliest} loading={loading} error={error} change={change} search={() => void runSearch(false)} />
            )}
          </>
        )}
      </Card>
      {shown && lastQuery && (
        <DayCard
          day={lastQuery.from}
          reply={dayReply}
          downloading={downloading}
          result={downloadResult}
          download={(kind) => void download(kind)}
        />
      )}
      {shown && lastQuery && (
        <Card
          title={t('accessLogRecordsTitle')}
          class="access-log-records"
          actions={
            <>
              <Button busy={exporting} disabled={total === 0} onClick={() => void doExport()}>
                {t('accessLogExportCsv')}
              </Button>
              <Button busy={printing} disabled={total === 0} onClick={() => void doPrint()}>
                {t('accessLogPrint')}
              </Button>
            </>
          }
        >
          {truncated && <Banner kind="warning">{t('accessLogTruncated', { days: number(scannedDays) })}</Banner>}
          {missingDays > 0 && lastQuery.from !== lastQuery.to && (
            <p class="muted small">
              {t('accessLogMissingDays', { count: number(missingDays) })} <InfoTip text={t('accessLogMissingDaysAbout')} />
            </p>
          )}
          {records.length === 0 ? (
            !loading && !error && <p class="muted">{lastQuery.query ? t('accessLogEmptySearch', { query: isolate(lastQuery.query) }) : t('accessLogEmptyRange')}</p>
          ) : (
            <>
              <p class="muted small access-log-showing">{t('accessLogShowing', { shown: number(records.length), total: number(total) })}</p>
              <RecordsTable records={records} />
              {records.length < total && (
                <div class="access-log-more">
                  <Button busy={loading} onClick={() => void runSearch(true)}>
                    {t('accessLogShowMore')}
                  </Button>
                </div>
              )}
            </>
          )}
        </Card>
      )}
      {printRecords &&
        lastQuery &&
        createPortal(
          <div class="access-log-print-root" ref={printRoot}>
            <h1>{t('accessLogTitle')}</h1>
            <p>{dateLabel(lastQuery.from, 'full') + ' - ' + dateLabel(lastQuery.to, 'full')}</p>
            <PagedTable
              pages={printPages}
              head={
                <tr>
                  {exportHeader(t).map((h, i) => (
                    <th key={i}>{h}</th>
                  ))}
                </tr>
              }
              rows={printRecords.map((r, i) => (
                <tr key={i}>
                  {exportRow(r, t).map((c, j) => (
                    <td key={j} dir={PRINT_DIR[j]}>
                      {c}
                    </td>
                  ))}
                </tr>
              ))}
            />
          </div>,
          document.body,
        )}
    </div>
  );
}

function VerifyBanner({
  result,
  busy,
  failed,
  retry,
  publicKey,
  onOpen,
}: {
  result: VerifyResult | null;
  busy: boolean;
  failed: boolean;
  retry: () => void;
  publicKey: string | null;
  onOpen: () => void;
}) {
  if (busy && !result) return <Banner kind="muted">{t('accessLogCheckChecking')}</Banner>;
  if (failed) {
    return (
      <Banner kind="warning" actions={<Button onClick={retry}>{t('retry')}</Button>}>
        {t('accessLogCheckFailed')}
      </Banner>
    );
  }
  if (!result || !(typeof result.days === 'number' && result.days > 0)) return null;
  const verdict = verifyVerdict(result);
  const kind = verdict === 'bad' ? 'danger' : verdict === 'warn' ? 'warning' : 'success';
  const title = verdict === 'bad' ? 'accessLogCheckBad' : verdict === 'warn' ? 'accessLogCheckWarn' : 'accessLogCheckOk';
  const sealed = number(result.sealed_days ?? 0);
  return (
    <div class="access-log-check" data-verdict={verdict}>
      <Banner
        kind={kind}
        title={
          <>
            {t(title)} <InfoTip text={t('accessLogCheckAbout')} />
          </>
        }
      >
        {verdict === 'ok' && <p>{t('accessLogCheckOkDetail', { days: sealed })}</p>}
        {verdict === 'bad' && <p>{t('accessLogCheckBadHelp')}</p>}
        <details
          onToggle={(e) => {
            if ((e.currentTarget as HTMLDetailsElement).open) onOpen();
          }}
        >
          <summary>{t('accessLogCheckDetails')}</summary>
          <p>
            {t('accessLogCheckRange', {
              first: result.first_day ? dateLabel(result.first_day, 'medium') : '',
              last: result.last_day ? dateLabel(result.last_day, 'medium') : '',
            })}
          </p>
          {result.signatures_checked === true && <p>{t('accessLogCheckSignatures', { count: sealed })}</p>}
          <ul class="access-log-issues">
            {sortedIssues(result).map((issue, i) => (
              <li key={i} class={isSerious(issue.kind) ? 'is-error' : 'is-warning'} data-kind={issue.kind}>
                {ISSUE_TEXTS[issue.kind]
                  ? t(ISSUE_TEXTS[issue.kind]!, { date: dateLabel(issue.date, 'medium'), previous: issue.previous_date ?? '' })
                  : dateLabel(issue.date, 'medium') + ': ' + issue.kind}
              </li>
            ))}
          </ul>
          {publicKey && (
            <div class="access-log-key">
              <FingerprintField
                label={
                  <>
                    {t('accessLogPublicKey')} <InfoTip text={t('accessLogPublicKeyAbout')} />
                  </>
                }
                value={publicKey}
              />
            </div>
          )}
        </details>
      </Banner>
    </div>
  );
}

function SearchForm({
  form,
  earliest,
  loading,
  error,
  change,
  search,
}: {
  form: Form;
  earliest: string | null;
  loading: boolean;
  error: { text: string; retry: boolean } | null;
  change: (patch: Partial<Form>, search: boolean) => void;
  search: () => void;
}) {
  const max = today();
  const min = earliest ?? undefined;
  return (
    <form
      class="access-log-form"
      onSubmit={(e) => {
        e.preventDefault();
        search();
      }}
    >
      <div class="logs-buttons access-log-kinds" role="group">
        {KINDS.map((k) => (
          <Button
            key={k.kind}
            pressed={form.kind === k.kind}
            class={form.kind === k.kind ? 'is-active' : undefined}
            onClick={() => change({ kind: k.kind, event: 'all', protocol: 'all' }, true)}
          >
            {t(k.label)}
          </Button>
        ))}
      </div>
      <div class="logs-buttons access-log-presets" role="group">
        {PRESETS.map((p) => (
          <Button
            key={p.preset}
            pressed={form.preset === p.preset}
            class={form.preset === p.preset ? 'is-active' : undefined}
            onClick={() => change({ ...presetRange(p.preset), preset: p.preset }, true)}
          >
            {t(p.label)}
          </Button>
        ))}
      </div>
      <div class="access-log-dates">
        <Button class="access-log-prev" aria-label={t('accessLogPrevDay')} title={t('accessLogPrevDay')} onClick={() => change({ from: shiftDay(form.from, -1), preset: null }, true)}>
          <Icon name="back" size={16} class="icon-directional" />
        </Button>
        <label class="field">
          <span class="field-label">{t('accessLogFrom')}</span>
          <input
            id="al-from"
            class="input"
            type="date"
            min={min}
            max={max}
            value={form.from}
            onInput={(e) => change({ from: (e.currentTarget as HTMLInputElement).value, preset: null }, false)}
          />
        </label>
        <Button class="access-log-next" aria-label={t('accessLogNextDay')} title={t('accessLogNextDay')} onClick={() => change({ from: shiftDay(form.from, 1), preset: null }, true)}>
          <Icon name="forward" size={16} class="icon-directional" />
        </Button>
        <label class="field">
          <span class="field-label">{t('accessLogTo')}</span>
          <input
            id="al-to"
            class="input"
            type="date"
            min={min}
            max={max}
            value={form.to}
            onInput={(e) => change({ to: (e.currentTarget as HTMLInputElement).value, preset: null }, false)}
          />
        </label>
      </div>
      <div class="access-log-filters">
        <SelectField
          id="al-event"
          label={t('accessLogEvent')}
          extra={<InfoTip text={t('accessLogEventAbout')} />}
          value={form.event}
          options={[{ value: 'all', label: t('accessLogAllEvents') }, ...eventsOf(form.kind).map((e) => ({ value: e.event, label: t(e.label) }))]}
          onChange={(event) => change({ event }, true)}
        />
        {form.kind !== 'Sessions' && (
          <SelectField<AccessProtocol>
            id="al-protocol"
            label={t('accessLogProtocol')}
            value={form.protocol}
            options={[
              { value: 'all', label: t('accessLogAllProtocols') },
              { value: 'TCP', label: t('connLogProtocolTcp') },
              { value: 'UDP', label: t('connLogProtocolUdp') },
            ]}
            onChange={(protocol) => change({ protocol }, true)}
          />
        )}
        <div class="field access-log-query">
          <div class="field-label-row">
            <label for="al-query" class="field-label">
              {t('accessLogSearchLabel')}
            </label>
            <InfoTip text={t('accessLogSearchAbout')} />
          </div>
          <input
            id="al-query"
            class="input"
            type="text"
            dir="ltr"
            value={form.query}
            placeholder={t('accessLogSearchPlaceholder')}
            spellcheck={false}
            autocomplete="off"
            onInput={(e) => change({ query: (e.currentTarget as HTMLInputElement).value }, false)}
          />
        </div>
      </div>
      <div class="access-log-actions">
        <Button type="submit" variant="primary" busy={loading}>
          {t('accessLogSearch')}
        </Button>
        <Button onClick={() => change({ query: '', event: 'all', protocol: 'all', ...presetRange('today'), preset: 'today' }, true)}>
          {t('accessLogClearFilters')}
        </Button>
      </div>
      {error && (
        <div class="access-log-error">
          <p class="field-error" role="alert">
            {error.text}
          </p>
          {error.retry && <Button onClick={search}>{t('retry')}</Button>}
        </div>
      )}
    </form>
  );
}

function DayCard({
  day,
  reply,
  downloading,
  result,
  download,
}: {
  day: string;
  reply: DayReply | null;
  downloading: 'file' | 'seal' | null;
  result: { saved: string } | { failed: true } | null;
  download: (kind: 'file' | 'seal') => void;
}) {
  let body;
  if (!reply) body = <p class="muted">{t('accessLogPickOneDay')}</p>;
  else if (reply.exists === false) body = <p class="muted">{t('accessLogDayNoFile')}</p>;
  else {
    const sealed = typeof reply.sealed_at === 'number' && reply.sealed_at > 0;
    const hasSeal = typeof reply.sealed_hash === 'string' && reply.sealed_hash !== '';
    body = (
      <>
        <p class="access-log-day-date">{dateLabel(day, 'full')}</p>
        <dl class="facts">
          <div class="fact">
            <dt class="muted">{t('accessLogDayRecords')}</dt>
            <dd>{number(reply.line_count ?? 0)}</dd>
          </div>
          <div class="fact">
            <dt class="muted">{t('accessLogDaySize')}</dt>
            <dd>{bytes(reply.size_bytes ?? 0)}</dd>
          </div>
          <div class="fact">
            <dt class="muted">{t('accessLogDaySealed')}</dt>
            <dd data-fact="sealed">
              {sealed ? dateTimeOfStamp(reply.sealed_at!) : day === today() ? t('accessLogDayOpen') : t('accessLogDayNotSealed')}
            </dd>
          </div>
          {hasSeal && (
            <div class="fact">
              <dt class="muted">{t('accessLogDayCheck')}</dt>
              <dd class={reply.tampered ? 'is-error' : undefined}>{t(reply.tampered ? 'accessLogDayTampered' : 'accessLogDayIntact')}</dd>
            </div>
          )}
        </dl>
        {reply.current_hash && <FingerprintField label={t('accessLogDayFingerprint')} value={reply.current_hash} />}
        <div class="access-log-actions">
          <Button busy={downloading === 'file'} disabled={downloading !== null} onClick={() => download('file')}>
            {t('accessLogDownloadDay')}
          </Button>
          {hasSeal && (
            <Button busy={downloading === 'seal'} disabled={downloading !== null} onClick={() => download('seal')}>
              {t('accessLogDownloadSeal')}
            </Button>
          )}
        </div>
        {result && 'saved' in result && <p class="is-success access-log-saved">{t('accessLogSaved', { path: isolate(result.saved) })}</p>}
        {result && 'failed' in result && (
          <p class="field-error" role="alert">
            {t('accessLogSaveFailed')}
          </p>
        )}
      </>
    );
  }
  return (
    <Card title={t('accessLogDayTitle')} tip={t('accessLogDayAbout')} class="access-log-day">
      {body}
    </Card>
  );
}

function RecordsTable({ records }: { records: readonly AccessRecord[] }) {
  const notes = pairNotes(records);
  const rows = [];
  let previous: string | null = null;
  for (let i = 0; i < records.length; i++) {
    const r = records[i]!;
    const day = dateKey(new Date(r.timestamp * 1000));
    if (day !== previous) {
      rows.push(
        <tr key={'d' + i} class="access-log-date-row">
          <th colSpan={5}>{dateLabel(day, 'full')}</th>
        </tr>,
      );
      previous = day;
    }
    const note = notes.get(i);
    const label = eventLabel(r.event);
    const remote = remoteOf(r);
    rows.push(
      <tr key={i} title={r.raw} data-event={r.event}>
        <td>{timeOfStamp(r.timestamp)}</td>
        <td>
          <div>{label ? t(label) : r.event}</div>
          {note && (
            <div class="muted small access-log-note">
              {note.note === 'until'
                ? t('accessLogHeldUntil', { time: timeOfStamp(note.release), duration: duration(note.held) ?? '' })
                : t('accessLogHeldSince', { time: timeOfStamp(note.given) })}
            </div>
          )}
        </td>
        <td dir="ltr">
          <strong>{r.local_ip}</strong>
        </td>
        <td class="mono" dir="ltr">
          {r.mac}
        </td>
        <td>
          {r.hostname && <div dir="auto">{r.hostname}</div>}
          {remote && (
            <div class="mono" dir="ltr">
              {remote}
            </div>
          )}
          {r.public_ip && <div class="muted small">{t('accessLogPublicIp', { ip: r.public_ip })}</div>}
        </td>
      </tr>,
    );
  }
  return (
    <div class="access-log-scroll">
      <table class="data-table access-log-table">
        <thead>
          <tr>
            <th>{t('accessLogTime')}</th>
            <th>
              {t('accessLogEvent')} <InfoTip text={t('accessLogEventAbout')} />
            </th>
            <th>{t('wanAddress')}</th>
            <th>{t('devicesMac')}</th>
            <th>{t('accessLogDevice')}</th>
          </tr>
        </thead>
        <tbody>{rows}</tbody>
      </table>
    </div>
  );
}
