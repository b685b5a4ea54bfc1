// Rules of the connection log: record identity and order, the retention field, the configuration changes made
// from the screen, and the export's rows.
import type { ConfigChange, ConfigOutcome } from '../gateway/config_transaction';
import { problemMessages } from '../gateway/config_transaction';
import { next_block_id } from '../firewall/blocklist';
import type { ConnectionRecord, DeviceChoice } from './connections';

/** A page of records is full at this size; a shorter page means there is nothing older. */
export const PAGE_SIZE = 200;
/** How many extra reads with an earlier cursor a page of equal end times may take. */
export const MAX_CURSOR_RETRIES = 5;
export const RETENTION_MIN = 1;
export const RETENTION_MAX = 730;

/** Identifies a record in the list and when older pages are merged. */
export function connectionKey(r: ConnectionRecord): string {
  return `${r.protocol ?? ''}-${r.ip ?? ''}:${r.lan_port ?? ''}-${r.started_at}-${r.dst_ip ?? ''}:${r.dst_port ?? 0}`;
}

/** Newest start first; equal starts by end, latest first, open records before closed ones. */
export function displayOrder(records: readonly ConnectionRecord[]): ConnectionRecord[] {
  const endOf = (r: ConnectionRecord) => (r.ended_at === null || r.ended_at === undefined ? Infinity : r.ended_at);
  return [...records].sort((a, b) => {
    if (a.started_at !== b.started_at) return b.started_at - a.started_at;
    const ea = endOf(a);
    const eb = endOf(b);
    return ea === eb ? 0 : eb > ea ? 1 : -1;
  });
}

/** The `before` of the next older page: just past the end (else the start) of the last record received. */
export function olderCursor(records: readonly ConnectionRecord[]): number | null {
  const last = records[records.length - 1];
  if (!last) return null;
  return (typeof last.ended_at === 'number' ? last.ended_at : last.started_at) + 1;
}

/**
 * The retention that leaving the field writes, or null when nothing may be written. A number is rounded and held
 * to 1..730; an empty field or any other text keeps the stored value, so a cleared field or a stray word never makes
 * the gateway delete records. Without a stored value (the configuration was not read) nothing is written at all.
 * A number field gives null for text it could not read (its value is then empty, which must not read as 0).
 */
export function readRetention(text: string | null, stored: number | null): number | null {
  if (stored === null) return null;
  // null: the field holds text that the browser could not read as a number at all
  const trimmed = text === null ? '' : text.trim();
  const value = trimmed === '' ? NaN : Number(trimmed);
  if (!Number.isFinite(value)) return stored;
  return Math.min(RETENTION_MAX, Math.max(RETENTION_MIN, Math.round(value)));
}

/** The number shown beside the field: the field's number, 0 when it is not one. */
export function retentionCount(text: string): number {
  const value = Number(text.trim());
  return text.trim() !== '' && Number.isFinite(value) ? value : 0;
}

type Doc = Record<string, unknown>;
const isObject = (v: unknown): v is Doc => v !== null && typeof v === 'object' && !Array.isArray(v);

export interface ConnLogSettings {
  enabled: boolean;
  retention_days: number;
}

/** Fills in the members this screen reads and writes when the document lacks them. */
export function withDefaults(doc: Doc): Doc {
  if (!Array.isArray(doc.devices)) doc.devices = [];
  if (!isObject(doc.connection_log)) doc.connection_log = { enabled: true, retention_days: 90 };
  if (!isObject(doc.firewall)) doc.firewall = { block_list: [] };
  const firewall = doc.firewall as Doc;
  if (!Array.isArray(firewall.block_list)) firewall.block_list = [];
  return doc;
}

/** Recording and retention as the document holds them (with the defaults for what it lacks). */
export function connLogSettings(doc: Doc): ConnLogSettings {
  const log = withDefaults(structuredClone(doc)).connection_log as Doc;
  return {
    enabled: typeof log.enabled === 'boolean' ? log.enabled : true,
    retention_days: typeof log.retention_days === 'number' ? log.retention_days : 90,
  };
}

export function setRecording(enabled: boolean): ConfigChange {
  return (doc) => {
    const log = withDefaults(doc).connection_log as Doc;
    if (log.enabled === enabled) return false;
    log.enabled = enabled;
  };
}

export function setRetention(days: number): ConfigChange {
  return (doc) => {
    const log = withDefaults(doc).connection_log as Doc;
    if (log.retention_days === days) return false;
    log.retention_days = days;
  };
}

/**
 * Blocks a destination address. An entry for the address that exists but is switched off is switched on in the
 * same change: only then is the address really blocked.
 */
export function blockDestination(address: string): ConfigChange {
  return (doc) => {
    const list = (withDefaults(doc).firewall as Doc).block_list as Doc[];
    const existing = list.find(
      (e) => isObject(e) && isObject(e.target) && e.target.kind === 'ip' && e.target.value === address,
    );
    if (existing) {
      if (existing.enabled !== false) return false;
      existing.enabled = true;
      return;
    }
    list.push({
      id: next_block_id(list),
      enabled: true,
      target: { kind: 'ip', value: address },
      ports: null,
      protocol: 'any',
      note: '',
    });
  };
}

/** Blocks a device by its MAC, adding a device entry when the configuration has none for it. */
export function blockDevice(mac: string): ConfigChange {
  return (doc) => {
    const devices = withDefaults(doc).devices as Doc[];
    const wanted = mac.toLowerCase();
    const entry = devices.find((d) => isObject(d) && typeof d.mac === 'string' && d.mac.toLowerCase() === wanted);
    if (!entry) {
      devices.push({ mac: wanted, name: '', fixed_ip: null, blocked: true });
      return;
    }
    if (entry.blocked === true) return false;
    entry.blocked = true;
  };
}

/** The text a change's outcome leaves in its error line; null for none. */
export function outcomeError(outcome: ConfigOutcome, t: (key: string) => string): string | null {
  switch (outcome.outcome) {
    case 'applied':
    case 'awaitingConfirm':
      return null;
    case 'invalid':
      return problemMessages(outcome.problems)[0] ?? t('devicesRejected');
    default:
      return t('setupFailed');
  }
}

/** The length of a closed connection in seconds; null while it is open. */
export function connectionSeconds(r: ConnectionRecord): number | null {
  return typeof r.ended_at === 'number' ? Math.max(0, r.ended_at - r.started_at) : null;
}

/** The device choice for a record's MAC. */
export function choiceFor(choices: readonly DeviceChoice[], mac: string | undefined): DeviceChoice | undefined {
  if (!mac) return undefined;
  const lower = mac.toLowerCase();
  return choices.find((c) => c.mac === lower);
}

export interface ExportTexts {
  t: (key: string) => string;
  startedAt: (secs: number) => string;
  duration: (secs: number) => string;
}

export const EXPORT_HEADER_KEYS = [
  'connLogStartedAt',
  'connLogColumnDevice',
  'devicesMac',
  'connLogColumnSource',
  'connLogColumnDestination',
  'connLogCsvDomain',
  'connLogColumnPort',
  'connLogColumnProtocol',
  'connLogColumnDuration',
  'connLogCsvUpBytes',
  'connLogCsvDownBytes',
] as const;

const plain = (v: unknown) => (v === null || v === undefined ? '' : v);

/** The export's rows, in the order shown. */
export function exportRows(
  records: readonly ConnectionRecord[],
  choices: readonly DeviceChoice[],
  texts: ExportTexts,
  protocolLabel: (p: string | undefined) => string,
): unknown[][] {
  return displayOrder(records).map((r) => {
    const seconds = connectionSeconds(r);
    return [
      texts.startedAt(r.started_at),
      choiceFor(choices, r.mac)?.name ?? texts.t('connLogUnknownDevice'),
      plain(r.mac),
      plain(r.ip),
      plain(r.dst_ip),
      plain(r.domain),
      plain(r.dst_port),
      protocolLabel(r.protocol),
      seconds === null ? '-' : texts.duration(seconds),
      typeof r.up_bytes === 'number' ? r.up_bytes : '',
      typeof r.down_bytes === 'number' ? r.down_bytes : '',
    ];
  });
}
