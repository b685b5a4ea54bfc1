// The gateway's connection records: the query the screens send, the record they rely on, the time ranges, the
// protocol names and the devices offered as a filter.
import type { GatewayApi } from '../gateway/api';

export interface ConnectionRecord {
  protocol?: string;
  ip?: string;
  lan_port?: number;
  mac?: string;
  started_at: number;
  ended_at?: number | null;
  dst_ip?: string;
  dst_port?: number;
  domain?: string;
  up_bytes?: number | null;
  down_bytes?: number | null;
  wan_ip?: string;
  wan_port?: number;
  action?: string;
  block_reason?: string;
  category?: string;
  attempts?: number;
}

export interface ConnectionsReply {
  records: ConnectionRecord[];
  dropped_total: number;
}

export interface ConnectionsParams {
  since?: number | null;
  until?: number | null;
  mac?: string | null;
  protocol?: string | null;
  q?: string | null;
  limit?: number | null;
  before?: number | null;
  action?: string | null;
  wan_ip?: string | null;
  wan_port?: number | null;
  at?: number | null;
  tolerance?: number | null;
}

// The order in which the parameters are written; numbers go as whole decimals, texts only when not empty.
const ORDER: readonly (keyof ConnectionsParams)[] = [
  'since',
  'until',
  'mac',
  'protocol',
  'q',
  'limit',
  'before',
  'action',
  'wan_ip',
  'wan_port',
  'at',
  'tolerance',
];
const NUMERIC = new Set<keyof ConnectionsParams>(['since', 'until', 'limit', 'before', 'wan_port', 'at', 'tolerance']);

/** The request path for a query. Every value is encoded, so a typed "&" or "#" stays part of its own value. */
export function connectionsPath(params: ConnectionsParams): string {
  const parts: string[] = [];
  for (const name of ORDER) {
    const value = params[name];
    if (value === null || value === undefined) continue;
    if (NUMERIC.has(name)) {
      if (typeof value !== 'number' || !Number.isFinite(value)) continue;
      parts.push(name + '=' + BigInt(Math.trunc(value)).toString());
    } else {
      const text = String(value);
      if (text === '') continue;
      parts.push(name + '=' + encodeURIComponent(text));
    }
  }
  return '/api/connections' + (parts.length ? '?' + parts.join('&') : '');
}

function isRecord(value: unknown): value is ConnectionRecord {
  return value !== null && typeof value === 'object' && typeof (value as { started_at?: unknown }).started_at === 'number';
}

/** Reads connection records; a record without a start time is left out. */
export async function connectionsQuery(
  api: Pick<GatewayApi, 'request'>,
  params: ConnectionsParams,
): Promise<ConnectionsReply> {
  const reply = await api.request<{ records?: unknown; dropped_total?: unknown } | null>('GET', connectionsPath(params));
  const records = Array.isArray(reply?.records) ? reply.records.filter(isRecord) : [];
  const dropped = reply?.dropped_total;
  return { records, dropped_total: typeof dropped === 'number' && Number.isFinite(dropped) ? dropped : 0 };
}

export type RangeId = 'lastHour' | 'today' | 'last7Days' | 'last30Days';
export const RANGES: readonly { id: RangeId; label: string }[] = [
  { id: 'lastHour', label: 'connLogRangeLastHour' },
  { id: 'today', label: 'connLogRangeToday' },
  { id: 'last7Days', label: 'connLogRangeLast7Days' },
  { id: 'last30Days', label: 'connLogRangeLast30Days' },
];

/** The first second of a range, in Unix seconds; "today" (and anything unknown) starts at local midnight. */
export function rangeStart(range: string, now: Date = new Date()): number {
  const nowSecs = Math.floor(now.getTime() / 1000);
  switch (range) {
    case 'lastHour':
      return nowSecs - 3600;
    case 'last7Days':
      return nowSecs - 7 * 86400;
    case 'last30Days':
      return nowSecs - 30 * 86400;
    default: {
      const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
      return Math.floor(midnight.getTime() / 1000);
    }
  }
}

export const PROTOCOLS: readonly { id: string; label: string }[] = [
  { id: 'tcp', label: 'connLogProtocolTcp' },
  { id: 'udp', label: 'connLogProtocolUdp' },
  { id: 'icmp', label: 'connLogProtocolIcmp' },
];

/** The dictionary key of a protocol's label, or null for a protocol outside the three. */
export function protocolLabelKey(protocol: string | undefined): string | null {
  return PROTOCOLS.find((p) => p.id === protocol)?.label ?? null;
}

export interface DeviceChoice {
  mac: string;
  ip: string;
  name: string;
}

interface DeviceEntry {
  mac?: unknown;
  name?: unknown;
  fixed_ip?: unknown;
}
interface Lease {
  mac?: unknown;
  ip?: unknown;
  hostname?: unknown;
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

/** The devices offered in a device filter: configured devices and leases, by MAC, with an address, by name. */
export function deviceChoices(
  devices: readonly unknown[],
  leases: readonly unknown[],
  compare: (a: string, b: string) => number = new Intl.Collator().compare,
): DeviceChoice[] {
  const entries = new Map<string, DeviceEntry>();
  const leaseOf = new Map<string, Lease>();
  for (const d of devices) {
    if (d === null || typeof d !== 'object') continue;
    const mac = text((d as DeviceEntry).mac).toLowerCase();
    if (mac && !entries.has(mac)) entries.set(mac, d as DeviceEntry);
  }
  for (const l of leases) {
    if (l === null || typeof l !== 'object') continue;
    const mac = text((l as Lease).mac).toLowerCase();
    if (mac && !leaseOf.has(mac)) leaseOf.set(mac, l as Lease);
  }
  const macs = new Set([...entries.keys(), ...leaseOf.keys()]);
  const out: DeviceChoice[] = [];
  for (const mac of macs) {
    const entry = entries.get(mac);
    const lease = leaseOf.get(mac);
    const ip = text(entry?.fixed_ip) || text(lease?.ip);
    if (!ip) continue;
    const name = text(entry?.name) || text(lease?.hostname) || mac;
    out.push({ mac, ip, name });
  }
  return out.sort((a, b) => compare(a.name, b.name));
}

/** The configuration's document: the pending one when there is one, else the one in force. */
export function documentOf(answer: unknown): Record<string, unknown> {
  if (answer === null || typeof answer !== 'object') return {};
  const a = answer as { pending?: unknown; current?: unknown };
  const doc = a.pending ?? a.current;
  return doc !== null && typeof doc === 'object' && !Array.isArray(doc) ? (doc as Record<string, unknown>) : {};
}

/** Reads the configuration and the leases at once; either failing gives no choices. */
export async function readDeviceChoices(
  api: Pick<GatewayApi, 'config' | 'leases'>,
  compare?: (a: string, b: string) => number,
): Promise<DeviceChoice[]> {
  try {
    const [config, leases] = await Promise.all([api.config(), api.leases()]);
    const devices = documentOf(config).devices;
    return deviceChoices(Array.isArray(devices) ? devices : [], Array.isArray(leases) ? leases : [], compare);
  } catch {
    return [];
  }
}
