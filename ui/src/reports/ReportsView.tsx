// The reports screen: the Wi-Fi sales ledger over a range of business days, its totals and groups, the newest
// rows, and the export of every row as CSV and the printed table.
import { createPortal } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { dateKey } from '../i18n/format';
import { currentLanguage, translate as t } from '../i18n/language';
import type { ScreenProps } from '../shell/screens';
import { Button, Card } from '../ui/components';
import { toast } from '../ui/toasts';
import { wifi, wifiErrorText } from '../wifi/commands';
import { DASH, formatCount, formatMoney } from '../wifi/display';
import { PagedTable } from '../wifi/PagedTable';
import { A4_PAPER, printWithClass, showPrintFailure } from '../wifi/print';
import { drawn, measurePages } from '../wifi/print_pages';
import type { LedgerReport, ReportGroup, Settings } from '../wifi/types';
import { csvFile, csvSeparator } from './csv';
import { HEADER_KEYS, rowCells } from './rows';
import { businessDate, collectRows, customRange, EXPORT_PAGE, exportFileName, rangeDates, startHour, type Range } from './range';
import '../wifi/wifi.css';
import './reports.css';

const PRESETS = [
  ['today', 'accessLogPresetToday'],
  ['yesterday', 'accessLogPresetYesterday'],
  ['last7Days', 'accessLogPresetLast7Days'],
  ['thisMonth', 'accessLogPresetThisMonth'],
  ['last30Days', 'accessLogPresetLast30Days'],
] as const;
type Preset = (typeof PRESETS)[number][0] | 'custom';

// Package, member and payment method are texts the venue typed: each keeps its own direction inside the
// page's. Dates are written in the language's own form and keep the page's direction.
const TYPED_COLUMNS = new Set([2, 3, 4]);
const AMOUNT_COLUMN = 5;

/** A row's cells: names the venue typed are isolated, a refund's amount is marked. */
function ReportRow({ row, report, settings }: { row: LedgerReport['rows'][number]; report: LedgerReport; settings: Settings }) {
  return (
    <tr data-kind={row.kind}>
      {rowCells(row, report, settings).map((c, i) => (
        <td key={i} class={i === AMOUNT_COLUMN ? (row.kind === 'refund' ? 'money is-refund' : 'money') : undefined}>
          {TYPED_COLUMNS.has(i) ? <bdi>{c}</bdi> : c}
        </td>
      ))}
    </tr>
  );
}

const headRow = () => (
  <tr>
    {HEADER_KEYS.map((k) => (
      <th key={k}>{t(k)}</th>
    ))}
  </tr>
);

/** The report's rows on screen. */
function ReportRowsTable({ report, settings, cls }: { report: LedgerReport; settings: Settings; cls?: string }) {
  return (
    <table class={cls}>
      <thead>{headRow()}</thead>
      <tbody>
        {report.rows.map((row) => (
          <ReportRow key={row.id} row={row} report={report} settings={settings} />
        ))}
      </tbody>
    </table>
  );
}

const dateText = (secs: number) => new Intl.DateTimeFormat(currentLanguage()).format(new Date(secs * 1000));

export function ReportsView(_: ScreenProps) {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [preset, setPreset] = useState<Preset>('today');
  const opened = useRef(dateKey(new Date()));
  const [fromText, setFromText] = useState(opened.current);
  const [toText, setToText] = useState(opened.current);
  const [report, setReport] = useState<LedgerReport | null>(null);
  const [range, setRange] = useState<Range | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [printing, setPrinting] = useState(false);
  // The printed table cut into pages, for the rows it was measured with.
  const [printPages, setPrintPages] = useState<{ rows: LedgerReport['rows']; pages: number[][] } | null>(null);
  const printRoot = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  const fields = useRef({ from: fromText, to: toText });
  fields.current = { from: fromText, to: toText };
  const hour = startHour(settings?.business_day_start_hour);

  const run = async (r: Range) => {
    setLoading(true);
    setError(null);
    try {
      const answer = await wifi.ledgerReport(r.from, r.to, null);
      if (!alive.current) return;
      setReport(answer);
      setRange(r);
    } catch (e) {
      if (alive.current) setError(wifiErrorText(e));
    } finally {
      if (alive.current) setLoading(false);
    }
  };
  const runPreset = async (p: Exclude<Preset, 'custom'>) => {
    setPreset(p);
    let answer: [number, number] | null;
    try {
      answer = await wifi.reportRange(p);
    } catch (e) {
      toast('error', wifiErrorText(e));
      return;
    }
    if (answer) await run({ from: answer[0], to: answer[1] });
  };
  const search = () => {
    setPreset('custom');
    const r = customRange(fromText, toText, hour);
    if (!r) {
      if (fromText > toText) setError(t('accessLogRangeInvalid'));
      return;
    }
    void run(r);
  };

  useEffect(() => {
    alive.current = true;
    wifi.settingsGet().then(
      (s) => {
        if (!alive.current) return;
        setSettings(s);
        // Only fields the user has not touched yet move to the business date.
        if (fields.current.from === opened.current && fields.current.to === opened.current) {
          const business = businessDate(new Date(), s.business_day_start_hour);
          setFromText(business);
          setToText(business);
        }
      },
      () => undefined,
    );
    void runPreset('today');
    return () => {
      alive.current = false;
    };
  }, []);

  const doExport = async () => {
    if (!report || !range || !settings || exporting) return;
    setExporting(true);
    try {
      const expected = report.totals.sales_count + report.totals.refunds_count;
      const rows =
        report.rows.length >= expected
          ? report.rows
          : await collectRows((from, to, offset) => wifi.ledgerReport(from, to, EXPORT_PAGE, offset), range, report.read_at);
      const header = HEADER_KEYS.map((k) => t(k));
      const contents = csvFile(header, rows.map((row) => rowCells(row, report, settings)), csvSeparator(currentLanguage()));
      const saved = await invoke<{ saved_to: string | null }>('save_text_file', {
        suggestedName: exportFileName(range, hour),
        contents,
      });
      if (saved?.saved_to) toast('success', t('accessLogSaved', { path: saved.saved_to }));
    } catch {
      toast('error', t('accessLogSaveFailed'));
    } finally {
      setExporting(false);
    }
  };
  const doPrint = async () => {
    setPrinting(true);
    try {
      // The rows are measured in one table, then printed as one table per page.
      setPrintPages(null);
      await drawn();
      if (report && printRoot.current) {
        setPrintPages({ rows: report.rows, pages: measurePages(printRoot.current, A4_PAPER) });
        await drawn();
      }
      await printWithClass('report-printing', A4_PAPER);
    } catch (e) {
      showPrintFailure(e, t('accessLogPrintFailed'));
    } finally {
      setPrinting(false);
    }
  };

  const money = (minor: number) => (settings ? formatMoney(minor, settings) : DASH);
  const groupTable = (title: string, first: string, groups: ReportGroup[], cls: string) => (
    <Card title={t(title)} class={cls}>
      {groups.length === 0 ? (
        <p class="muted">{t('reports.noData')}</p>
      ) : (
        <table class="data-table report-group-table">
          <thead>
            <tr>
              <th>{t(first)}</th>
              <th>{t('reports.net')}</th>
              <th>{t('wifiSales.kpi.unit')}</th>
            </tr>
          </thead>
          <tbody>
            {groups.map((g) => (
              <tr key={g.key}>
                <td>
                  <bdi>{g.label ?? g.key}</bdi>
                </td>
                <td class="money">{money(g.net_minor)}</td>
                <td class="quantity">{formatCount(g.sales_count)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Card>
  );
  const dates = range ? rangeDates(range, settings ? hour : 0) : null;
  const printDates = range ? { first: dateText(range.from), last: dateText(range.to - (settings ? hour : 0) * 3600) } : null;
  const today = dateKey(new Date());
  return (
    <div class="screen reports-screen" data-screen="reports">
      <Card
        title={t('toolbar.reports')}
        tip={t('reports.about')}
        actions={
          <Button busy={loading} onClick={() => void runPreset(preset === 'custom' ? 'today' : preset)}>
            {t('statusRefresh')}
          </Button>
        }
      >
        <div class="report-presets" role="group">
          {PRESETS.map(([id, key]) => (
            <Button key={id} pressed={preset === id} class={preset === id ? 'is-active' : undefined} onClick={() => void runPreset(id)}>
              {t(key)}
            </Button>
          ))}
          <Button pressed={preset === 'custom'} class={preset === 'custom' ? 'is-active' : undefined} onClick={() => setPreset('custom')}>
            {t('reports.customRange')}
          </Button>
        </div>
        {preset === 'custom' && (
          <div class="report-dates">
            <label class="field">
              <span class="field-label">{t('accessLogFrom')}</span>
              <input id="report-from" class="input" type="date" max={today} value={fromText} onInput={(e) => setFromText((e.currentTarget as HTMLInputElement).value)} />
            </label>
            <label class="field">
              <span class="field-label">{t('accessLogTo')}</span>
              <input id="report-to" class="input" type="date" max={today} value={toText} onInput={(e) => setToText((e.currentTarget as HTMLInputElement).value)} />
            </label>
            <Button variant="primary" busy={loading} onClick={search}>
              {t('accessLogSearch')}
            </Button>
          </div>
        )}
        {error && <p class="field-error report-error" role="alert">{error}</p>}
      </Card>
      {report && settings && (
        <>
          <div class="report-totals">
            <div class="kpi-tile" data-total="sales">
              <div class="kpi-label">{t('reports.totalSales')}</div>
              <div class="kpi-value money">{money(report.totals.sales_minor)}</div>
              <div class="small">{t('reports.voucherCount', { count: report.totals.sales_count })}</div>
            </div>
            <div class="kpi-tile" data-total="refunds">
              <div class="kpi-label">{t('reports.totalRefunds')}</div>
              <div class="kpi-value money">{money(report.totals.refunds_minor)}</div>
              <div class="small">{t('reports.voucherCount', { count: report.totals.refunds_count })}</div>
            </div>
            <div class="kpi-tile" data-total="net">
              <div class="kpi-label">{t('reports.net')}</div>
              <div class="kpi-value money">{money(report.totals.net_minor)}</div>
            </div>
          </div>
          <div class="report-groups">
            {groupTable('reports.byPaymentMethod', 'paymentMethod', report.by_payment_method, 'report-by-method')}
            {groupTable('reports.byPackage', 'wifiSales.columns.package', report.by_plan, 'report-by-plan')}
            <Card title={t('reports.byDay')} class="report-by-day">
              {report.by_day.length === 0 ? (
                <p class="muted">{t('reports.noData')}</p>
              ) : (
                <table class="data-table report-group-table">
                  <thead>
                    <tr>
                      <th>{t('accessLogTime')}</th>
                      <th>{t('reports.net')}</th>
                      <th>{t('wifiSales.kpi.unit')}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {[...report.by_day].sort((a, b) => a.day_start - b.day_start).map((d) => (
                      <tr key={d.day_start}>
                        <td>{dateText(d.day_start)}</td>
                        <td class="money">{money(d.net_minor)}</td>
                        <td class="quantity">{formatCount(d.sales_count)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
            </Card>
          </div>
          <Card
            title={t('reports.rows')}
            class="report-rows"
            actions={
              <>
                <Button busy={exporting} disabled={!report.rows.length} onClick={() => void doExport()}>
                  {t('accessLogExportCsv')}
                </Button>
                <Button busy={printing} disabled={!report.rows.length} onClick={() => void doPrint()}>
                  {t('accessLogPrint')}
                </Button>
              </>
            }
          >
            {report.rows.length === 0 ? (
              <p class="muted">{t('reports.noData')}</p>
            ) : (
              <div class="table-scroll report-rows-scroll">
                <ReportRowsTable report={report} settings={settings} cls="data-table report-rows-table" />
              </div>
            )}
          </Card>
          {dates &&
            printDates &&
            createPortal(
              <div class="report-print" ref={printRoot} data-first={dates.first} data-last={dates.last}>
                <h1>{t('toolbar.reports')}</h1>
                <p>
                  {printDates.first} - {printDates.last}
                </p>
                <PagedTable
                  pages={printPages && printPages.rows === report.rows ? printPages.pages : null}
                  head={headRow()}
                  rows={report.rows.map((row) => (
                    <ReportRow key={row.id} row={row} report={report} settings={settings} />
                  ))}
                />
              </div>,
              document.body,
            )}
        </>
      )}
    </div>
  );
}
