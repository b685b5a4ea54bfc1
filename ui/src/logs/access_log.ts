// The access log's rules without a screen: the search query and its path, the date presets, the events of each
// kind, the verification's verdict, the pairing of address events, fetching every record for export and print,
// and the export's rows.
import { dateKey, dateTimeWithSecondsOfStamp, parseDateKey } from '../i18n/format';

export type AccessKind = 'Sessions' | 'Connections' | 'All';
export type AccessProtocol = 'all' | 'TCP' | 'UDP';
export type Preset = 'today' | 'yesterday' | 'last7Days' | 'last30Days' | 'thisMonth' | 'lastMonth';

export interface AccessLogQuery {
  from: string;
  to: string;
  query: string;
  kind: AccessKind;
  event: string;
  protocol: AccessProtocol;
}

export interface AccessRecord {
  timestamp: number;
  event: string;
  local_ip?: string;
  mac?: string;
  hostname?: string;
  remote_ip?: string | null;
  remote_port?: number | null;
  public_ip?: string | null;
  raw?: string;
  line?: number;
}

export interface AccessSearchReply {
  items: AccessRecord[];
  total: number;
  truncated?: boolean;
  scanned_days?: number;
  missing_days?: number;
}

export const PAGE = 100;
export const EXPORT_MAX = 20_000;

export const EVENTS: readonly { event: string; kind: 'Sessions' | 'Connections'; label: string }[] = [
  { event: 'DeviceUp', kind: 'Sessions', label: 'accessLogEventUp' },
  { event: 'DeviceDown', kind: 'Sessions', label: 'accessLogEventDown' },
  { event: 'SessionStart', kind: 'Sessions', label: 'accessLogEventSessionStart' },
  { event: 'SessionEnd', kind: 'Sessions', label: 'accessLogEventSessionEnd' },
  { event: 'Connection', kind: 'Connections', label: 'accessLogEventConnection' },
];

export function eventsOf(kind: AccessKind): typeof EVENTS {
  return kind === 'All' ? EVENTS : EVENTS.filter((e) => e.kind === kind);
}

export function eventLabel(event: string): string | null {
  return EVENTS.find((e) => e.event === event)?.label ?? null;
}

/**
 * The search's path. The parameters keep their fixed order and every value is URL-encoded: a typed search text
 * such as "x&limit=100000" or "#" stays the search text and cannot change the request.
 */
export function accessLogPath(q: AccessLogQuery, offset: number): string {
  const params: [string, string][] = [
    ['date_from', q.from],
    ['date_to', q.to],
    ['kind', q.kind],
  ];
  if (q.event !== 'all') params.push(['event', q.event]);
  if (q.kind !== 'Sessions' && q.protocol !== 'all') params.push(['protocol', q.protocol]);
  if (q.query !== '') params.push(['query', q.query]);
  params.push(['offset', String(offset)], ['limit', String(PAGE)]);
  return '/api/access-log?' + params.map(([k, v]) => k + '=' + encodeURIComponent(v)).join('&');
}

/** A "YYYY-MM-DD" moved by whole days (local calendar). */
export function shiftDay(day: string, days: number): string {
  const date = parseDateKey(day);
  if (!date) return day;
  date.setDate(date.getDate() + days);
  return dateKey(date);
}

/** The dates of a preset, relative to `now`. */
export function presetRange(preset: Preset, now: Date = new Date()): { from: string; to: string } {
  const today = dateKey(now);
  switch (preset) {
    case 'today':
      return { from: today, to: today };
    case 'yesterday': {
      const y = shiftDay(today, -1);
      return { from: y, to: y };
    }
    case 'last7Days':
      return { from: shiftDay(today, -6), to: today };
    case 'last30Days':
      return { from: shiftDay(today, -29), to: today };
    case 'thisMonth':
      return { from: dateKey(new Date(now.getFullYear(), now.getMonth(), 1)), to: today };
    case 'lastMonth':
      return {
        from: dateKey(new Date(now.getFullYear(), now.getMonth() - 1, 1)),
        to: dateKey(new Date(now.getFullYear(), now.getMonth(), 0)),
      };
  }
}

// --- verification ------------------------------------------------------------------------------------------

export interface VerifyIssue {
  kind: string;
  date: string;
  previous_date?: string | null;
}

export interface VerifyResult {
  issues?: VerifyIssue[];
  days?: number;
  sealed_days?: number;
  first_day?: string | null;
  last_day?: string | null;
  signatures_checked?: boolean;
}

const SERIOUS = new Set(['tampered', 'bad_signature', 'broken_link', 'file_missing', 'previous_missing']);

export const ISSUE_TEXTS: Readonly<Record<string, string>> = {
  unsealed: 'accessLogIssueUnsealed',
  tampered: 'accessLogIssueTampered',
  file_missing: 'accessLogIssueFileMissing',
  previous_missing: 'accessLogIssuePreviousMissing',
  broken_link: 'accessLogIssueBrokenLink',
  unsigned: 'accessLogIssueUnsigned',
  bad_signature: 'accessLogIssueBadSignature',
};

export function isSerious(kind: string): boolean {
  return SERIOUS.has(kind);
}

/** The banner's verdict: any serious issue is "bad", any other issue "warn". */
export function verifyVerdict(result: VerifyResult): 'bad' | 'warn' | 'ok' {
  const issues = result.issues ?? [];
  if (issues.some((i) => isSerious(i.kind))) return 'bad';
  return issues.length > 0 ? 'warn' : 'ok';
}

/** The issues by day (text order), for the details. */
export function sortedIssues(result: VerifyResult): VerifyIssue[] {
  return [...(result.issues ?? [])].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
}

// --- pairing of address events -----------------------------------------------------------------------------

export type PairNote = { note: 'until'; release: number; held: number } | { note: 'since'; given: number };

/**
 * Pairs every "address given" with the release of the same address and MAC that follows it. The records come
 * newest first, so the walk goes from the end of the list; the notes are keyed by the records' positions.
 */
export function pairNotes(records: readonly AccessRecord[]): Map<number, PairNote> {
  const notes = new Map<number, PairNote>();
  const open = new Map<string, number>();
  for (let i = records.length - 1; i >= 0; i--) {
    const r = records[i]!;
    const key = (r.local_ip ?? '') + '|' + (r.mac ?? '').toLowerCase();
    if (r.event === 'DeviceUp') {
      open.set(key, i);
    } else if (r.event === 'DeviceDown') {
      const up = open.get(key);
      if (up === undefined) continue;
      const given = records[up]!.timestamp;
      notes.set(up, { note: 'until', release: r.timestamp, held: r.timestamp - given });
      notes.set(i, { note: 'since', given });
      open.delete(key);
    }
  }
  return notes;
}

// --- every record, for export and print ------------------------------------------------------------------------

/** Reads page after page of the last query, at most 20,000 records; stops early at an empty page. */
export async function fetchAllRecords(
  readPage: (offset: number) => Promise<AccessSearchReply>,
): Promise<AccessRecord[]> {
  const out: AccessRecord[] = [];
  let total = Infinity;
  for (let offset = 0; offset < Math.min(total, EXPORT_MAX); offset += PAGE) {
    const page = await readPage(offset);
    if (typeof page?.total === 'number') total = page.total;
    const items = Array.isArray(page?.items) ? page.items : [];
    if (items.length === 0) break;
    out.push(...items);
  }
  return out.slice(0, EXPORT_MAX);
}

/** The remote end of a connection record, with its port when set. */
export function remoteOf(r: AccessRecord): string {
  if (r.event !== 'Connection' || !r.remote_ip) return '';
  return r.remote_ip + (r.remote_port !== null && r.remote_port !== undefined ? ':' + r.remote_port : '');
}

/** The header of the export and of the printed table. */
export function exportHeader(t: (key: string, params?: Record<string, unknown>) => string): string[] {
  const publicTitle = t('accessLogPublicIp').replace('{ip}', '').trim();
  return [t('accessLogTime'), t('accessLogEvent'), t('wanAddress'), t('devicesMac'), t('accessLogDevice'), publicTitle];
}

/**
 * One record as the export and the print write it. The time is written to the second, as the screen shows it:
 * these records answer who had an address when.
 */
export function exportRow(r: AccessRecord, t: (key: string) => string): string[] {
  const label = eventLabel(r.event);
  return [
    dateTimeWithSecondsOfStamp(r.timestamp),
    label ? t(label) : r.event,
    r.local_ip ?? '',
    r.mac ?? '',
    [r.hostname ?? '', remoteOf(r)].filter((p) => p !== '').join(' '),
    r.public_ip ?? '',
  ];
}

export function exportName(q: AccessLogQuery): string {
  return 'access-log-' + q.from + '_' + q.to + '.csv';
}
