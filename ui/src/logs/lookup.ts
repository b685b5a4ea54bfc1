// Finding the device behind a public address, port and moment, as an official request names them: reading the
// requested time in the zone the request states, the checks of the search fields, and the connection details'
// rows and summary.
import type { ConnectionRecord, ConnectionsParams } from './connections';

// A blocked connection's category is named as the web filter names it.
export { categoryLabelKey } from '../webfilter/rules';

export const TOLERANCES: readonly { key: string; seconds: number; label: string }[] = [
  { key: '60', seconds: 60, label: 'connLogTolerance1m' },
  { key: '300', seconds: 300, label: 'connLogTolerance5m' },
  { key: '900', seconds: 900, label: 'connLogTolerance15m' },
  { key: '3600', seconds: 3600, label: 'connLogTolerance1h' },
];

/** The fixed offsets offered besides this computer's zone and UTC, in minutes. */
export const FIXED_OFFSETS: readonly number[] = [
  -720, -660, -600, -570, -540, -480, -420, -360, -300, -240, -210, -180, -150, -120, -60, 60, 120, 180, 210, 240,
  270, 300, 330, 345, 360, 390, 420, 480, 525, 540, 570, 600, 630, 660, 720, 765, 780, 825, 840,
];

/** The zone choices' values: "local", "0", then the fixed offsets. */
export const ZONE_CHOICES: readonly string[] = ['local', '0', ...FIXED_OFFSETS.map(String)];

/** The offset of a zone choice in minutes; null for this computer's zone. */
export function zoneOffset(choice: string): number | null {
  if (choice === 'local') return null;
  const n = Number(choice);
  return Number.isInteger(n) ? n : null;
}

export const MAX_RESULTS = 50;
/** A search asks for one more than it shows, to know whether there were more. */
export const SEARCH_LIMIT = MAX_RESULTS + 1;

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "UTC+05:30", "UTC-03:30", "UTC+00:00". */
export function utcOffsetText(minutes: number): string {
  const abs = Math.abs(minutes);
  return `UTC${minutes >= 0 ? '+' : '-'}${pad2(Math.floor(abs / 60))}:${pad2(abs % 60)}`;
}

/** This computer's offset from UTC at a moment, in minutes east of UTC. */
export function localOffsetAt(ms: number): number {
  const offset = -new Date(ms).getTimezoneOffset();
  return offset === 0 ? 0 : offset; // never -0
}

const REQUEST_TIME = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?$/;

/**
 * The moment a request names, in Unix seconds: "YYYY-MM-DD HH:mm[:ss]" (or with "T"), read as wall time at the
 * given offset, or in this computer's zone when the offset is null. Null for a text that does not read or a day
 * that is not in the calendar.
 */
export function parseRequestTime(text: string, offset: number | null): number | null {
  const m = REQUEST_TIME.exec(text.trim());
  if (!m) return null;
  const [y, mo, d, h, mi, s] = [m[1], m[2], m[3], m[4], m[5], m[6] ?? '0'].map(Number) as [
    number,
    number,
    number,
    number,
    number,
    number,
  ];
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return null;
  // The day exists when the calendar gives it back unchanged.
  const probe = new Date(Date.UTC(2000, 0, 1));
  probe.setUTCFullYear(y, mo - 1, d);
  if (probe.getUTCFullYear() !== y || probe.getUTCMonth() !== mo - 1 || probe.getUTCDate() !== d) return null;
  let ms: number;
  if (offset === null) {
    const local = new Date(2000, 0, 1);
    local.setFullYear(y, mo - 1, d);
    local.setHours(h, mi, s, 0);
    ms = local.getTime();
  } else {
    const utc = new Date(Date.UTC(2000, 0, 1));
    utc.setUTCFullYear(y, mo - 1, d);
    utc.setUTCHours(h, mi, s, 0);
    ms = utc.getTime() - offset * 60_000;
  }
  return Math.floor(ms / 1000);
}

/** Whether this computer's clocks change within an hour of the moment (so the wall time may name two or none). */
export function isAmbiguous(at: number): boolean {
  return localOffsetAt((at - 3600) * 1000) !== localOffsetAt((at + 3600) * 1000);
}

/** Whether the moment, even widened by the tolerance, lies before the oldest day the gateway still keeps. */
export function isBeyondRetention(at: number, toleranceSecs: number, retentionDays: number, nowMs: number): boolean {
  if (!(retentionDays > 0)) return false;
  const oldest = new Date(nowMs - retentionDays * 86_400_000);
  const midnight = Date.UTC(oldest.getUTCFullYear(), oldest.getUTCMonth(), oldest.getUTCDate()) / 1000;
  return at + toleranceSecs < midnight;
}

/** A dotted IPv4 address with four numbers 0..255 and no leading zeros. */
export function isPlainIPv4(text: string): boolean {
  const parts = text.split('.');
  return parts.length === 4 && parts.every((p) => /^(0|[1-9]\d{0,2})$/.test(p) && Number(p) <= 255);
}

export interface SearchFields {
  ip: string;
  port: string;
  time: string;
  zone: string;
}

export interface SearchCheck {
  ipError: string | null;
  portError: string | null;
  timeError: string | null;
  /** The query to send when every field is good. */
  query: ConnectionsParams | null;
  at: number | null;
}

/** Checks the three fields at once; the query only when all of them are good. */
export function checkSearch(fields: SearchFields, toleranceSecs: number): SearchCheck {
  const ip = fields.ip.trim();
  const ipError = ip !== '' && !isPlainIPv4(ip) ? 'connLogInvalidIp' : null;
  const portText = fields.port.trim();
  const port = /^\d{1,5}$/.test(portText) ? Number(portText) : NaN;
  const portError = port >= 1 && port <= 65535 ? null : 'connLogInvalidPort';
  const at = parseRequestTime(fields.time, zoneOffset(fields.zone));
  const timeError = at === null ? 'connLogMissingTime' : null;
  const query =
    ipError || portError || timeError
      ? null
      : { limit: SEARCH_LIMIT, wan_ip: ip === '' ? null : ip, wan_port: port, at, tolerance: toleranceSecs };
  return { ipError, portError, timeError, query, at };
}

/** The results kept of a search's answer, and whether some were left out. */
export function searchResults(records: readonly ConnectionRecord[]): { results: ConnectionRecord[]; truncated: boolean } {
  return { results: records.slice(0, MAX_RESULTS), truncated: records.length > MAX_RESULTS };
}

/** The next wider tolerance, or null from the widest. */
export function widerTolerance(key: string): (typeof TOLERANCES)[number] | null {
  const i = TOLERANCES.findIndex((t) => t.key === key);
  return i >= 0 && i + 1 < TOLERANCES.length ? TOLERANCES[i + 1]! : null;
}

/** Keys a result row: protocol, local address and port, start, public port and destination. */
export function resultKey(r: ConnectionRecord): string {
  return [r.protocol, r.ip, r.lan_port, r.started_at, r.wan_port, r.dst_ip, r.dst_port].map((v) => v ?? '').join('|');
}

export interface SearchContext {
  at: number;
  /** The tolerance's label text; empty when unknown. */
  tolerance: string;
  /** Minutes, or null for this computer's zone. */
  offset: number | null;
}

/** Whether the searched moment falls inside the connection (or no tolerance is known to speak of). */
export function matchesExactly(r: ConnectionRecord, ctx: SearchContext): boolean {
  if (!ctx.tolerance) return true;
  if (typeof r.ended_at === 'number') return r.started_at <= ctx.at && ctx.at <= r.ended_at;
  return ctx.at === r.started_at;
}

const formatters = new Map<string, Intl.DateTimeFormat>();

/** A moment as wall time at an offset (this computer's offset at that moment when null), with the offset. */
export function zonedTimeText(secs: number, offset: number | null, lang: string): string {
  const minutes = offset ?? localOffsetAt(secs * 1000);
  let fmt = formatters.get(lang);
  if (!fmt) {
    fmt = new Intl.DateTimeFormat(lang, { dateStyle: 'short', timeStyle: 'medium', timeZone: 'UTC' });
    formatters.set(lang, fmt);
  }
  return `${fmt.format(new Date((secs + minutes * 60) * 1000))} (${utcOffsetText(minutes)})`;
}

export interface DetailRow {
  /** Dictionary key of the label; null for a row without label. */
  label: string | null;
  value: string;
  copyable: boolean;
  /** Shown left to right in a monospace face. */
  mono: boolean;
}

export interface DetailSection {
  id: 'device' | 'destination' | 'public' | 'time' | 'block';
  title: string;
  rows: DetailRow[];
}

export interface DetailTexts {
  t: (key: string, params?: Record<string, unknown>) => string;
  time: (secs: number) => string;
  duration: (secs: number) => string;
  bytes: (count: number) => string;
  protocol: (p: string | undefined) => string;
  category: (id: string) => string;
}

const REASONS: Record<string, string> = {
  block_list: 'connLogReasonBlockList',
  device_blocked: 'connLogReasonDeviceBlocked',
  web_filter: 'connLogReasonWebFilter',
};

const row = (label: string | null, value: string, copyable = false, mono = false): DetailRow => ({
  label,
  value,
  copyable,
  mono,
});

/** The details' sections, in order, with the rows each holds for this record. */
export function detailSections(r: ConnectionRecord, ctx: SearchContext | null, x: DetailTexts): DetailSection[] {
  const blocked = r.action === 'blocked';
  const device: DetailRow[] = [];
  if (r.mac) device.push(row('connLogMac', r.mac, true, true));
  device.push(row('connLogLocalAddress', `${r.ip ?? ''}:${r.lan_port ?? ''}`, true, true));

  const destination: DetailRow[] = [];
  if (r.domain) destination.push(row('connLogSite', r.domain, true, true));
  const address = r.dst_ip ? (r.dst_port !== undefined && r.dst_port !== null ? `${r.dst_ip}:${r.dst_port}` : r.dst_ip) : '';
  destination.push(row('connLogAddress', address || '-', address !== '', true));
  destination.push(row('connLogProtocol', x.protocol(r.protocol)));

  const wan = r.wan_ip && r.wan_port !== undefined && r.wan_port !== null ? `${r.wan_ip}:${r.wan_port}` : '';
  const publicRows = [row('connLogPublicAddress', wan || '-', wan !== '', true)];

  const time: DetailRow[] = [];
  if (ctx) time.push(row('connLogRequestedTime', x.time(ctx.at), false, true));
  time.push(row('connLogStart', x.time(r.started_at), false, true));
  const open = typeof r.ended_at !== 'number';
  time.push(row('connLogEnd', open ? x.t('connLogStillOpen') : x.time(r.ended_at as number), false, !open));
  time.push(row('connLogDuration', open ? '-' : x.duration(Math.max(0, (r.ended_at as number) - r.started_at)), false, true));
  if (!blocked) {
    const size = (v: number | null | undefined) => (typeof v === 'number' ? x.bytes(v) : '-');
    time.push(row('connLogUpload', size(r.up_bytes), false, true));
    time.push(row('connLogDownload', size(r.down_bytes), false, true));
  }

  const sections: DetailSection[] = [
    { id: 'device', title: 'connLogSectionDevice', rows: device },
    { id: 'destination', title: 'connLogSectionDestination', rows: destination },
    { id: 'public', title: 'connLogSectionPublic', rows: publicRows },
    { id: 'time', title: 'connLogSectionTime', rows: time },
  ];
  if (blocked) {
    const block: DetailRow[] = [];
    const reason = r.block_reason ? REASONS[r.block_reason] : undefined;
    block.push(row('connLogReason', reason ? x.t(reason) : '-'));
    if (r.category) block.push(row('connLogCategory', x.category(r.category)));
    if (typeof r.attempts === 'number') block.push(row(null, x.t('connLogAttempts', { count: r.attempts })));
    sections.push({ id: 'block', title: 'connLogSectionBlock', rows: block });
  }
  return sections;
}

/** The details as text: the device line, then every row as "label: value" (or the value alone). */
export function detailSummary(deviceName: string, sections: readonly DetailSection[], t: (key: string) => string): string {
  const lines = [t('connLogSectionDevice') + ': ' + deviceName];
  for (const s of sections) {
    for (const r of s.rows) lines.push(r.label === null ? r.value : t(r.label) + ': ' + r.value);
  }
  return lines.join('\n');
}
