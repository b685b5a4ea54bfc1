// Business-day ranges of the reports screen, the export's file name, and the export's paging through the ledger.
import { dateKey, parseDateKey } from '../i18n/format';

export const DEFAULT_START_HOUR = 5;
export const EXPORT_PAGE = 5000;

export interface Range {
  from: number;
  to: number;
}

/** A start hour as used for ranges: truncated and kept within 0..23; anything unusable is the default. */
export function startHour(hour: number | null | undefined): number {
  if (hour === null || hour === undefined || !Number.isFinite(hour)) return DEFAULT_START_HOUR;
  return Math.min(23, Math.max(0, Math.trunc(hour)));
}

const secs = (d: Date) => Math.floor(d.getTime() / 1000);

/**
 * The custom range of two "YYYY-MM-DD" texts: from h:00:00 on the first day to one second before h:00:00 on the
 * day after the last, in local time. Null when the first day sorts after the last or a text is not a date.
 */
export function customRange(fromText: string, toText: string, hour: number): Range | null {
  if (fromText > toText) return null;
  const first = parseDateKey(fromText);
  const last = parseDateKey(toText);
  if (!first || !last) return null;
  const h = startHour(hour);
  const from = new Date(first.getFullYear(), first.getMonth(), first.getDate(), h, 0, 0);
  const end = new Date(last.getFullYear(), last.getMonth(), last.getDate() + 1, h, 0, 0);
  return { from: secs(from), to: secs(end) - 1 };
}

/** The business date at a moment: today's local date, or the day before while the hour is below the start hour. */
export function businessDate(now: Date, hour: number): string {
  const h = startHour(hour);
  if (now.getHours() >= h) return dateKey(now);
  return dateKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
}

/** The first and last business dates of a range: the local date of `from`, and of `to` less the start hour. */
export function rangeDates(range: Range, hour: number): { first: string; last: string } {
  const h = startHour(hour);
  return {
    first: dateKey(new Date(range.from * 1000)),
    last: dateKey(new Date((range.to - h * 3600) * 1000)),
  };
}

export function exportFileName(range: Range, hour: number): string {
  const { first, last } = rangeDates(range, hour);
  return `wifi-report-${first}_${last}.csv`;
}

export interface PagedRow {
  id: string;
}

export interface PageAnswer<R extends PagedRow> {
  rows: R[];
  read_at?: number | null;
}

/**
 * Every row of a range, newest first, each once. Pages of `EXPORT_PAGE` rows are read by offset until a short page
 * comes back; the range ends at the moment the shown report was read, so sales recorded since stay out of it, and
 * rows that such sales push onto a later page are skipped by id.
 */
export async function collectRows<R extends PagedRow>(
  fetchPage: (from: number, to: number, offset: number) => Promise<PageAnswer<R>>,
  range: Range,
  readAt: number | null | undefined,
): Promise<R[]> {
  const upper = readAt !== null && readAt !== undefined && readAt < range.to ? readAt : range.to;
  const seen = new Set<string>();
  const out: R[] = [];
  let offset = 0;
  for (;;) {
    const page = await fetchPage(range.from, upper, offset);
    for (const row of page.rows) {
      if (seen.has(row.id)) continue;
      seen.add(row.id);
      out.push(row);
    }
    if (page.rows.length < EXPORT_PAGE) return out;
    offset += page.rows.length;
  }
}
