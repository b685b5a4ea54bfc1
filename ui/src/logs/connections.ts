// The client of the gateway's connection records: the query it sends, the records it relies on, the time ranges
// and the devices offered as a filter. The web filter's recent blocks and the connection log both read it.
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
  domain?: string | null;
  up_bytes?: number | null;
  down_bytes?: number | null;
  wan_ip?: string;
  wan_port?: number;
  action?: string;
  block_reason?: string;
  category?: string | null;
  attempts?: number;
}

export interface ConnectionsReply {
  records: ConnectionRecord[];
  dropped_total?: number;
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

// The fixed order of the query's parameters; numbers go whenever set, texts only when not empty.
const PARAMS: readonly [keyof ConnectionsParams, 'number' | 'text'][] = [
  ['since', 'number'],
  ['until', 'number'],
  ['mac', 'text'],
  ['protocol', 'text'],
  ['q', 'text'],
  ['limit', 'number'],
  ['before', 'number'],
  ['action', 'text'],
  ['wan_ip', 'text'],
  ['wan_port', 'number'],
  ['at', 'number'],
  ['tolerance', 'number'],
];

/** The request path; every value is URL-encoded, so a typed "&" or "#" stays inside its own parameter. */
export function connectionsPath(params: ConnectionsParams): string {
  const parts: string[] = [];
  for (const [name, type] of PARAMS) {
    const value = params[name];
    if (value === null || value === undefined) continue;
    if (type === 'number') {
      if (typeof value !== 'number' || !Number.isFinite(value)) continue;
      parts.push(name + '=' + String(Math.trunc(value)));
    } else {
      const text = String(value);
      if (text === '') continue;
      parts.push(name + '=' + encodeURIComponent(text));
    }
  }
  return '/api/connections' + (parts.length > 0 ? '?' + parts.join('&') : '');
}

export function connectionsQuery(api: Pick<GatewayApi, 'request'>, params: ConnectionsParams): Promise<ConnectionsReply> {
  return api.request<ConnectionsReply>('GET', connectionsPath(params));
}

export type TimeRange = 'lastHour' | 'today' | 'last7Days' | 'last30Days';

/** The start of a range in Unix seconds, rounded down; "today" (and anything unknown) is local midnight. */
export function rangeStart(range: string, nowMs: number = Date.now()): number {
  const now = Math.floor(nowMs / 1000);
  if (range === 'lastHour') return now - 3600;
  if (range === 'last7Days') return now - 7 * 86400;
  if (range === 'last30Days') return now - 30 * 86400;
  const midnight = new Date(nowMs);
  midnight.setHours(0, 0, 0, 0);
  return Math.floor(midnight.getTime() / 1000);
}

export interface DeviceChoice {
  mac: string;
  ip: string;
  name: string;
}

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

/** The devices offered in a device filter: configured devices and leases, by MAC, each with an address. */
export function deviceChoices(devices: unknown, leases: unknown, compare: (a: string, b: string) => number): DeviceChoice[] {
  const configured = new Map<string, Record<string, unknown>>();
  const leased = new Map<string, Record<string, unknown>>();
  const collect = (list: unknown, into: Map<string, Record<string, unknown>>) => {
    if (!Array.isArray(list)) return;
    for (const entry of list) {
      if (entry === null || typeof entry !== 'object') continue;
      const mac = text((entry as { mac?: unknown }).mac).toLowerCase();
      if (mac && !into.has(mac)) into.set(mac, entry as Record<string, unknown>);
    }
  };
  collect(devices, configured);
  collect(leases, leased);
  const out: DeviceChoice[] = [];
  for (const mac of new Set([...configured.keys(), ...leased.keys()])) {
    const device = configured.get(mac);
    const lease = leased.get(mac);
    const ip = text(device?.fixed_ip) || text(lease?.ip);
    if (!ip) continue;
    const name = text(device?.name) || text(lease?.hostname) || mac;
    out.push({ mac, ip, name });
  }
  return out.sort((a, b) => compare(a.name, b.name));
}

/** Reads the configuration and the leases in parallel; an empty list when either read fails. */
export async function loadDeviceChoices(
  api: Pick<GatewayApi, 'config' | 'leases'>,
  compare: (a: string, b: string) => number,
): Promise<DeviceChoice[]> {
  try {
    const [config, leases] = await Promise.all([api.config(), api.leases()]);
    const answer = (config ?? {}) as { current?: Record<string, unknown>; pending?: Record<string, unknown> | null };
    const doc = answer.pending ?? answer.current ?? {};
    return deviceChoices(doc.devices, leases, compare);
  } catch {
    return [];
  }
}
