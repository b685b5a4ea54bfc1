// The devices of the venue's network as the gateway knows them: the device entries and groups of the
// configuration document, the DHCP leases, the devices the gateway has seen, and the state of the internet lines.
// Everything here is pure, so the screen, the device dialog and the groups tab share one set of rules.
import { canonicalIPv4, cidrContains, ipv4Number, isCidr } from '../i18n/netvalues';
import { searchFold } from '../i18n/format';

export type Doc = Record<string, unknown>;
type Tr = (key: string, params?: Record<string, unknown>) => string;

export type SpeedType = 'from_group' | 'custom' | 'unlimited';

export interface SpeedSetting {
  type: SpeedType;
  down_kbps?: number | null;
  up_kbps?: number | null;
}

export interface DeviceEntry {
  mac: string;
  name: string;
  group: string | null;
  fixed_ip: string | null;
  speed: SpeedSetting;
  blocked: boolean;
  always_online: boolean;
  line: string | null;
  note: string;
  kind: string | null;
  model: string;
  [other: string]: unknown;
}

export interface DeviceGroup {
  id: string;
  name: string;
  down_kbps: number | null;
  up_kbps: number | null;
  blocked: boolean;
  always_online: boolean;
  description: string;
  categories: string[] | null;
  line: string | null;
}

export interface Lease {
  mac: string;
  ip: string;
  hostname: string;
  is_static: boolean;
  expires_at_unix: number | null;
  detected_kind: string | null;
  detected_model: string | null;
}

export interface SeenDevice {
  mac: string;
  hostname: string;
  detected_kind: string | null;
  detected_model: string | null;
}

export interface WanState {
  wans: { id: string; state: string }[];
  groups: Record<string, string | null>;
  default_wan: string | null;
}

export interface TrafficSettings {
  enabled: boolean;
  default_down_kbps: number | null;
  default_up_kbps: number | null;
  classes?: unknown;
  [other: string]: unknown;
}

// --- reading what the gateway sent --------------------------------------------------------------------------

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const kbps = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** Fills the members this screen relies on, in place: empty lists and speed control off without limits. */
export function fillDefaults(doc: Doc): Doc {
  for (const key of ['devices', 'device_groups', 'wans', 'gateway_groups']) {
    if (!Array.isArray(doc[key])) doc[key] = [];
  }
  if (!isObject(doc.traffic)) doc.traffic = { enabled: false, default_down_kbps: null, default_up_kbps: null };
  return doc;
}

export function devicesOf(doc: Doc): DeviceEntry[] {
  return (Array.isArray(doc.devices) ? doc.devices : []).filter(
    (d): d is DeviceEntry => isObject(d) && typeof d.mac === 'string',
  );
}

export function groupsOf(doc: Doc): DeviceGroup[] {
  return (Array.isArray(doc.device_groups) ? doc.device_groups : []).filter(
    (g): g is DeviceGroup => isObject(g) && typeof g.id === 'string',
  );
}

export function trafficOf(doc: Doc): TrafficSettings {
  const t = isObject(doc.traffic) ? doc.traffic : {};
  return {
    ...t,
    enabled: t.enabled === true,
    default_down_kbps: kbps(t.default_down_kbps),
    default_up_kbps: kbps(t.default_up_kbps),
  };
}

export function wanIdsOf(doc: Doc): string[] {
  return (Array.isArray(doc.wans) ? doc.wans : []).flatMap((w) => (isObject(w) && typeof w.id === 'string' ? [w.id] : []));
}

export function gatewayGroupNamesOf(doc: Doc): string[] {
  return (Array.isArray(doc.gateway_groups) ? doc.gateway_groups : []).flatMap((g) =>
    isObject(g) && typeof g.name === 'string' ? [g.name] : [],
  );
}

export function readLeases(body: unknown): Lease[] {
  if (!Array.isArray(body)) return [];
  return body.flatMap((l) =>
    isObject(l) && typeof l.mac === 'string'
      ? [
          {
            mac: l.mac,
            ip: text(l.ip),
            hostname: text(l.hostname),
            is_static: l.is_static === true,
            expires_at_unix: kbps(l.expires_at_unix),
            detected_kind: textOrNull(l.detected_kind),
            detected_model: textOrNull(l.detected_model),
          },
        ]
      : [],
  );
}

export function readSeen(body: unknown): SeenDevice[] {
  if (!Array.isArray(body)) return [];
  return body.flatMap((s) =>
    isObject(s) && typeof s.mac === 'string'
      ? [{ mac: s.mac, hostname: text(s.hostname), detected_kind: textOrNull(s.detected_kind), detected_model: textOrNull(s.detected_model) }]
      : [],
  );
}

export function readWanState(body: unknown): WanState | null {
  if (!isObject(body)) return null;
  const wans = (Array.isArray(body.wans) ? body.wans : []).flatMap((w) =>
    isObject(w) && typeof w.id === 'string' ? [{ id: w.id, state: text(w.state) }] : [],
  );
  const groups: Record<string, string | null> = {};
  if (isObject(body.groups)) for (const [name, wan] of Object.entries(body.groups)) groups[name] = textOrNull(wan);
  return { wans, groups, default_wan: textOrNull(body.default_wan) };
}

// --- the device entry ---------------------------------------------------------------------------------------

const sameMac = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** The entry of a MAC in the document, appended with the defaults when there is none. */
export function device_entry(doc: Doc, mac: string): DeviceEntry {
  if (!Array.isArray(doc.devices)) doc.devices = [];
  const list = doc.devices as unknown[];
  const found = list.find((d): d is DeviceEntry => isObject(d) && typeof d.mac === 'string' && sameMac(d.mac, mac));
  if (found) return found;
  const entry: DeviceEntry = {
    mac,
    name: '',
    group: null,
    fixed_ip: null,
    speed: { type: 'from_group' },
    blocked: false,
    always_online: false,
    line: null,
    note: '',
    kind: null,
    model: '',
  };
  list.push(entry);
  return entry;
}

export function findEntry(doc: Doc, mac: string): DeviceEntry | null {
  return devicesOf(doc).find((d) => sameMac(d.mac, mac)) ?? null;
}

// --- effective values ---------------------------------------------------------------------------------------

export interface EffectiveSpeed {
  down: number | null;
  up: number | null;
  fromGroup: boolean;
}

/** The limits that apply to a device: its own, none, or its group's with the network default behind them. */
export function effectiveSpeed(entry: DeviceEntry | null, group: DeviceGroup | null, traffic: TrafficSettings): EffectiveSpeed {
  if (!entry) return { down: null, up: null, fromGroup: false };
  const speed: SpeedSetting = isObject(entry.speed) ? entry.speed : { type: 'from_group' };
  if (speed.type === 'custom') return { down: kbps(speed.down_kbps), up: kbps(speed.up_kbps), fromGroup: false };
  if (speed.type === 'unlimited') return { down: null, up: null, fromGroup: false };
  const pick = (groupLimit: unknown, networkDefault: number | null) => {
    const own = group ? kbps(groupLimit) : null;
    if (own !== null) return own;
    return traffic.enabled ? networkDefault : null;
  };
  return {
    down: pick(group?.down_kbps, traffic.default_down_kbps),
    up: pick(group?.up_kbps, traffic.default_up_kbps),
    fromGroup: true,
  };
}

export function effectiveLine(entry: DeviceEntry | null, group: DeviceGroup | null): { line: string | null; fromGroup: boolean } {
  const own = entry ? textOrNull(entry.line) : null;
  if (own !== null) return { line: own, fromGroup: false };
  const inherited = group ? textOrNull(group.line) : null;
  if (inherited !== null) return { line: inherited, fromGroup: true };
  return { line: null, fromGroup: false };
}

/** The WAN a line name stands for: a configured WAN by its id, else the WAN a gateway group uses now. */
export function resolveLine(line: string, wanIds: readonly string[], wanState: WanState | null): string | null {
  if (wanIds.includes(line)) return line;
  return wanState?.groups[line] ?? null;
}

/** The line used instead while the resolved WAN is down; null while it is not. */
export function backupLine(line: string | null, wanIds: readonly string[], wanState: WanState | null): string | null {
  if (line === null || !wanState) return null;
  const wan = resolveLine(line, wanIds, wanState);
  if (wan === null) return null;
  const state = wanState.wans.find((w) => w.id === wan)?.state;
  return state === 'down' ? wanState.default_wan : null;
}

// --- the rows -----------------------------------------------------------------------------------------------

export const DEVICE_KINDS = [
  ['phone', 'devicesKindPhone'],
  ['tablet', 'devicesKindTablet'],
  ['laptop', 'devicesKindLaptop'],
  ['desktop', 'devicesKindDesktop'],
  ['tv', 'devicesKindTv'],
  ['console', 'devicesKindConsole'],
  ['camera', 'devicesKindCamera'],
  ['network', 'devicesKindNetwork'],
  ['iot', 'devicesKindIot'],
  ['printer', 'devicesKindPrinter'],
  ['wearable', 'devicesKindWearable'],
  ['unknown', 'devicesKindUnknown'],
] as const;

/** The dictionary key of a kind's label; a kind this desk does not know reads as "Device". */
export function kindLabelKey(kind: string): string {
  return DEVICE_KINDS.find(([id]) => id === kind)?.[1] ?? 'devicesKindUnknown';
}

export interface DeviceRow {
  mac: string;
  ip: string;
  hostname: string;
  deviceName: string;
  isFixed: boolean;
  isStatic: boolean;
  expiresAtUnix: number | null;
  device: DeviceEntry | null;
  lease: Lease | null;
  group: DeviceGroup | null;
  blocked: boolean;
  alwaysOnline: boolean;
  speedDown: number | null;
  speedUp: number | null;
  fromGroup: boolean;
  kind: string;
  model: string;
  line: string | null;
  lineFromGroup: boolean;
  lineOnBackup: string | null;
}

export interface RowInputs {
  doc: Doc;
  leases: readonly Lease[];
  seen: readonly SeenDevice[];
  wanState: WanState | null;
}

/** One row per MAC that has a lease or a configuration entry; a device only seen gets none. */
export function buildRows({ doc, leases, seen, wanState }: RowInputs): DeviceRow[] {
  const leaseBy = new Map<string, Lease>();
  for (const l of leases) if (!leaseBy.has(l.mac.toLowerCase())) leaseBy.set(l.mac.toLowerCase(), l);
  const seenBy = new Map<string, SeenDevice>();
  for (const s of seen) if (!seenBy.has(s.mac.toLowerCase())) seenBy.set(s.mac.toLowerCase(), s);
  const entryBy = new Map<string, DeviceEntry>();
  for (const d of devicesOf(doc)) if (!entryBy.has(d.mac.toLowerCase())) entryBy.set(d.mac.toLowerCase(), d);
  const groupBy = new Map(groupsOf(doc).map((g) => [g.id, g]));
  const traffic = trafficOf(doc);
  const wanIds = wanIdsOf(doc);

  const macs = [...new Set([...leaseBy.keys(), ...entryBy.keys()])];
  return macs.map((mac) => {
    const L = leaseBy.get(mac) ?? null;
    const D = entryBy.get(mac) ?? null;
    const S = seenBy.get(mac) ?? null;
    const hostname = L?.hostname || S?.hostname || '';
    const deviceName = text(D?.name).trim();
    const group = D && typeof D.group === 'string' ? (groupBy.get(D.group) ?? null) : null;
    const speed = effectiveSpeed(D, group, traffic);
    const line = effectiveLine(D, group);
    const title = deviceName || hostname;
    const model =
      text(D?.model) ||
      L?.detected_model ||
      S?.detected_model ||
      (hostname !== '' && hostname !== title ? hostname : '');
    return {
      mac,
      ip: L?.ip || textOrNull(D?.fixed_ip) || '',
      hostname,
      deviceName,
      isFixed: textOrNull(D?.fixed_ip) !== null,
      isStatic: L?.is_static ?? false,
      expiresAtUnix: L?.expires_at_unix ?? null,
      device: D,
      lease: L,
      group,
      blocked: D ? D.blocked === true || group?.blocked === true : false,
      alwaysOnline: D ? D.always_online === true || group?.always_online === true : false,
      speedDown: speed.down,
      speedUp: speed.up,
      fromGroup: speed.fromGroup,
      kind: textOrNull(D?.kind) ?? L?.detected_kind ?? S?.detected_kind ?? 'unknown',
      model,
      line: line.line,
      lineFromGroup: line.fromGroup,
      lineOnBackup: backupLine(line.line, wanIds, wanState),
    };
  });
}

export const rowTitle = (row: DeviceRow) => row.deviceName || row.hostname;

/** An address's value for ordering: each of the four parts as a number, anything else as 0. */
export function addressOrder(ip: string): number {
  const parts = ip.split('.');
  let value = 0;
  for (let i = 0; i < 4; i++) {
    const n = Number(parts[i]);
    value = value * 256 + (Number.isFinite(n) ? n : 0);
  }
  return value;
}

/** Rows with an address by address, then the rest by title in the language's order. */
export function sortRows(rows: readonly DeviceRow[], lang: string): DeviceRow[] {
  const collator = new Intl.Collator(lang);
  return [...rows].sort((a, b) => {
    if ((a.ip === '') !== (b.ip === '')) return a.ip === '' ? 1 : -1;
    if (a.ip !== '') return addressOrder(a.ip) - addressOrder(b.ip);
    return collator.compare(rowTitle(a), rowTitle(b));
  });
}

export type StatusFilter = 'all' | 'blocked' | 'limited' | 'fixed' | 'alwaysOnline' | 'pinned';
export const STATUS_FILTERS: readonly [StatusFilter, string][] = [
  ['all', 'devicesFilterStatusAll'],
  ['blocked', 'devicesFilterStatusBlocked'],
  ['limited', 'devicesFilterStatusLimited'],
  ['fixed', 'devicesFilterStatusFixed'],
  ['alwaysOnline', 'devicesFilterStatusAlwaysOnline'],
  ['pinned', 'devicesFilterStatusPinned'],
];

export interface Filters {
  search: string;
  /** "all", "none" or a group id. */
  group: string;
  status: StatusFilter;
}

function statusKeeps(row: DeviceRow, status: StatusFilter): boolean {
  switch (status) {
    case 'blocked':
      return row.blocked;
    case 'limited':
      return row.speedDown !== null || row.speedUp !== null;
    case 'fixed':
      return row.isFixed;
    case 'alwaysOnline':
      return row.alwaysOnline;
    case 'pinned':
      return row.line !== null;
    default:
      return true;
  }
}

export function filterRows(rows: readonly DeviceRow[], filters: Filters, tr: Tr): DeviceRow[] {
  const needle = searchFold(filters.search.trim());
  return rows.filter((row) => {
    if (needle !== '') {
      const hay = [row.deviceName, row.hostname, row.ip, row.mac, tr(kindLabelKey(row.kind)), row.model].join(' ');
      if (!searchFold(hay).includes(needle)) return false;
    }
    if (filters.group === 'none' && row.group !== null) return false;
    if (filters.group !== 'all' && filters.group !== 'none' && row.group?.id !== filters.group) return false;
    return statusKeeps(row, filters.status);
  });
}

// --- texts --------------------------------------------------------------------------------------------------

/** When the lease runs out, in its two largest units; "-" for a fixed reservation or an unknown end. */
export function expiryText(row: Pick<DeviceRow, 'isStatic' | 'expiresAtUnix'>, nowSecs: number, tr: Tr, num: (n: number) => string = String): string {
  if (row.isStatic || row.expiresAtUnix === null) return '-';
  const left = Math.max(0, Math.floor(row.expiresAtUnix - nowSecs));
  const d = Math.floor(left / 86400);
  const h = Math.floor((left % 86400) / 3600);
  const m = Math.floor((left % 3600) / 60);
  const s = left % 60;
  const part = (n: number, key: string) => num(n) + tr(key);
  let value: string;
  if (d > 0) value = part(d, 'gateway.common.daysAbbr') + ' ' + part(h, 'gateway.common.hoursAbbr');
  else if (h > 0) value = part(h, 'gateway.common.hoursAbbr') + ' ' + part(m, 'gateway.common.minutesAbbr');
  else if (m > 0) value = part(m, 'gateway.common.minutesAbbr') + ' ' + part(s, 'gateway.common.secondsAbbr');
  else value = part(s, 'gateway.common.secondsAbbr');
  return tr('devicesExpiresIn', { value });
}

/** A limit in Mb/s as the language writes it, at most three fraction digits, no grouping; empty for none. */
export function format_limit_mbps(value: number | null, lang: string): string {
  if (value === null) return '';
  return new Intl.NumberFormat(lang, { maximumFractionDigits: 3, useGrouping: false }).format(value / 1000);
}

/** The speed column: "No limit", or both directions with "∞" for an open one. */
export function speedText(down: number | null, up: number | null, lang: string, tr: Tr): string {
  if (down === null && up === null) return tr('gateway.common.noLimit');
  const side = (v: number | null) => (v === null ? '\u221E' : format_limit_mbps(v, lang));
  return tr('devicesSpeedValue', { down: side(down), up: side(up) });
}

/** The separator the language puts between thousands; "," when it has none to show. */
export function groupingSeparator(lang: string): string {
  try {
    return new Intl.NumberFormat(lang).formatToParts(12345.6).find((p) => p.type === 'group')?.value ?? ',';
  } catch {
    return ',';
  }
}

export const MIN_LIMIT_KBPS = 64;
export const MAX_LIMIT_KBPS = 10_000_000;

/**
 * A typed limit in Mb/s: null for none, the kbit/s, or "invalid". Arabic-Indic digits and separators count; a
 * separator that the language uses for thousands followed by exactly three digits is refused, since "1,500"
 * would otherwise mean 1.5 to one reader and 1500 to another.
 */
export function parse_limit_mbps(input: string, lang: string): number | null | 'invalid' {
  const normal = input
    .trim()
    .normalize('NFKC')
    .replaceAll('\u3002', '.')
    .replace(/[\u0660-\u0669]/g, (c) => String(c.charCodeAt(0) - 0x0660))
    .replace(/[\u06F0-\u06F9]/g, (c) => String(c.charCodeAt(0) - 0x06f0))
    .replaceAll('\u066B', '.')
    .trim();
  if (normal === '') return null;
  const m = /^([0-9]{1,5})(?:([.,])([0-9]{1,3}))?$/.exec(normal);
  if (!m) return 'invalid';
  const [, whole, sep, fraction] = m as unknown as [string, string, string | undefined, string | undefined];
  if (sep !== undefined && sep === groupingSeparator(lang) && fraction!.length === 3 && whole.length <= 3 && !whole.startsWith('0')) {
    return 'invalid';
  }
  const value = Number(whole) * 1000 + Number((fraction ?? '').padEnd(3, '0'));
  if (value < MIN_LIMIT_KBPS || value > MAX_LIMIT_KBPS) return 'invalid';
  return value;
}

// --- line choice --------------------------------------------------------------------------------------------

export interface Option {
  value: string;
  label: string;
}

const STATE_KEYS: Record<string, string> = {
  up: 'devicesLineStateReady',
  down: 'devicesLineStateOffline',
  degraded: 'devicesLineStateDegraded',
};

/** The choices of a line field: automatic, each WAN with its state, each gateway group with the WAN it uses. */
export function lineOptions(doc: Doc, wanState: WanState | null, groupLine: string | null, tr: Tr): Option[] {
  const options: Option[] = [
    { value: '', label: groupLine !== null ? tr('devicesLineAutoFromGroup', { line: groupLine }) : tr('devicesLineAuto') },
  ];
  for (const id of wanIdsOf(doc)) {
    const state = wanState?.wans.find((w) => w.id === id)?.state ?? '';
    options.push({ value: id, label: `${id} (${tr(STATE_KEYS[state] ?? 'devicesLineStateNotMeasured')})` });
  }
  for (const name of gatewayGroupNamesOf(doc)) {
    const wan = wanState?.groups[name] ?? null;
    options.push({ value: name, label: wan !== null ? `${name} (${tr('devicesLineUsing', { wan })})` : name });
  }
  return options;
}

// --- changes ------------------------------------------------------------------------------------------------

/** A change of the document; false says that nothing needs sending. */
export type Edit = (doc: Doc) => boolean | void;

/** Every change first fills in the members that a fresh gateway leaves out. */
export function withDefaults(edit: Edit): Edit {
  return (doc) => edit(fillDefaults(doc));
}

/** Whether anything would limit speeds once speed control is on. */
export function anyLimit(doc: Doc): boolean {
  const traffic = trafficOf(doc);
  if (traffic.default_down_kbps !== null || traffic.default_up_kbps !== null) return true;
  const classes = Array.isArray(traffic.classes) ? traffic.classes : [];
  if (classes.some((c) => isObject(c) && (kbps(c.down_kbps) !== null || kbps(c.up_kbps) !== null))) return true;
  const custom = devicesOf(doc).some(
    (d) => isObject(d.speed) && d.speed.type === 'custom' && (kbps(d.speed.down_kbps) !== null || kbps(d.speed.up_kbps) !== null),
  );
  if (custom) return true;
  return groupsOf(doc).some((g) => kbps(g.down_kbps) !== null || kbps(g.up_kbps) !== null);
}

export function setTrafficEnabled(on: boolean): Edit {
  return (doc) => {
    const traffic = doc.traffic as Record<string, unknown>;
    if ((traffic.enabled === true) === on) return false;
    traffic.enabled = on;
  };
}

/** Stores an address in its plain dotted form; anything that is not an address is kept as it came. */
const storedAddress = (ip: string) => canonicalIPv4(ip) ?? ip;

export function giveFixedIp(mac: string, ip: string): Edit {
  return (doc) => {
    device_entry(doc, mac).fixed_ip = storedAddress(ip);
  };
}

export function removeFixedIp(mac: string): Edit {
  return (doc) => {
    const entry = findEntry(doc, mac);
    if (!entry || textOrNull(entry.fixed_ip) === null) return false;
    entry.fixed_ip = null;
  };
}

export function toggleBlocked(mac: string): Edit {
  return (doc) => {
    const entry = device_entry(doc, mac);
    entry.blocked = entry.blocked !== true;
  };
}

export function toggleAlwaysOnline(mac: string): Edit {
  return (doc) => {
    const entry = device_entry(doc, mac);
    entry.always_online = entry.always_online !== true;
  };
}

export function setForAll(macs: readonly string[], field: 'blocked' | 'always_online', value: boolean): Edit {
  return (doc) => {
    for (const mac of macs) device_entry(doc, mac)[field] = value;
  };
}

export function assignForAll(macs: readonly string[], field: 'group' | 'line', value: string): Edit {
  return (doc) => {
    for (const mac of macs) device_entry(doc, mac)[field] = value === '' ? null : value;
  };
}

// --- the device dialog --------------------------------------------------------------------------------------

/** Splits "192.168.10.1/24" into the gateway's address and prefix; null when the member is missing or malformed. */
export function lanOf(doc: Doc): { address: string; prefix: number } | null {
  const lan = isObject(doc.lan) ? doc.lan : null;
  const value = lan && typeof lan.address === 'string' ? lan.address.trim() : '';
  if (!isCidr(value)) return null;
  const [address, prefix] = value.split('/') as [string, string];
  return { address: canonicalIPv4(address)!, prefix: Number(prefix) };
}

/** Checks a fixed address for `mac`; the error key, or null when the address may be reserved. */
export function checkFixedAddress(input: string, doc: Doc, mac: string): string | null {
  const address = canonicalIPv4(input.trim());
  if (address === null) return 'devicesDialogIpInvalid';
  const lan = lanOf(doc);
  if (!lan) return 'devicesDialogIpInvalid';
  const cidr = `${lan.address}/${lan.prefix}`;
  if (address === lan.address || !cidrContains(cidr, address)) return 'devicesDialogIpOutsideLan';
  if (lan.prefix < 31) {
    const size = 2 ** (32 - lan.prefix);
    const host = ipv4Number(address)! % size;
    if (host === 0 || host === size - 1) return 'devicesDialogIpOutsideLan';
  }
  const taken = devicesOf(doc).some((d) => !sameMac(d.mac, mac) && typeof d.fixed_ip === 'string' && canonicalIPv4(d.fixed_ip) === address);
  return taken ? 'devicesDialogIpTaken' : null;
}

export interface DeviceForm {
  name: string;
  kind: string;
  model: string;
  group: string;
  line: string;
  fixedOn: boolean;
  address: string;
  speedType: SpeedType;
  down: string;
  up: string;
  blocked: boolean;
  alwaysOnline: boolean;
  note: string;
}

export function initialDeviceForm(entry: DeviceEntry | null, currentIp: string, lang: string): DeviceForm {
  const speed = entry && isObject(entry.speed) ? entry.speed : { type: 'from_group' as const };
  const type: SpeedType = speed.type === 'custom' || speed.type === 'unlimited' ? speed.type : 'from_group';
  const fixed = entry ? textOrNull(entry.fixed_ip) : null;
  return {
    name: text(entry?.name),
    kind: text(entry?.kind),
    model: text(entry?.model),
    group: text(entry?.group),
    line: text(entry?.line),
    fixedOn: fixed !== null,
    address: fixed ?? currentIp,
    speedType: type,
    down: type === 'custom' ? format_limit_mbps(kbps(speed.down_kbps), lang) : '',
    up: type === 'custom' ? format_limit_mbps(kbps(speed.up_kbps), lang) : '',
    blocked: entry?.blocked === true,
    alwaysOnline: entry?.always_online === true,
    note: text(entry?.note),
  };
}

export type DeviceSave =
  | { ok: true; fields: Pick<DeviceEntry, 'name' | 'kind' | 'model' | 'group' | 'line' | 'fixed_ip' | 'speed' | 'blocked' | 'always_online' | 'note'> }
  | { ok: false; field: 'address' | 'speed'; error: string };

/** The checked values the dialog writes, or the first error and where it goes. */
export function deviceSave(form: DeviceForm, doc: Doc, mac: string, lang: string): DeviceSave {
  let fixed_ip: string | null = null;
  if (form.fixedOn) {
    const error = checkFixedAddress(form.address, doc, mac);
    if (error) return { ok: false, field: 'address', error };
    fixed_ip = canonicalIPv4(form.address.trim());
  }
  const speed = speedFromForm(form.speedType, form.down, form.up, lang);
  if (speed === 'invalid') return { ok: false, field: 'speed', error: 'devicesValidationLimit' };
  return {
    ok: true,
    fields: {
      name: form.name.trim(),
      kind: form.kind === '' ? null : form.kind,
      model: form.model.trim(),
      group: form.group === '' ? null : form.group,
      line: form.line === '' ? null : form.line,
      fixed_ip,
      speed,
      blocked: form.blocked,
      always_online: form.alwaysOnline,
      note: form.note,
    },
  };
}

function speedFromForm(type: SpeedType, down: string, up: string, lang: string): SpeedSetting | 'invalid' {
  if (type !== 'custom') return { type };
  const d = parse_limit_mbps(down, lang);
  const u = parse_limit_mbps(up, lang);
  if (d === 'invalid' || u === 'invalid') return 'invalid';
  return { type: 'custom', down_kbps: d, up_kbps: u };
}

export function writeDevice(mac: string, fields: Extract<DeviceSave, { ok: true }>['fields']): Edit {
  return (doc) => {
    Object.assign(device_entry(doc, mac), structuredClone(fields));
  };
}

// --- device groups ------------------------------------------------------------------------------------------

/** A new group's id: the name in lower-case letters and digits joined by "-", made unique with "-2", "-3", ... */
export function group_slug(name: string, ids: readonly string[]): string {
  const base =
    name
      .trim()
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '') || 'group';
  if (!ids.includes(base)) return base;
  for (let n = 2; ; n++) {
    const id = `${base}-${n}`;
    if (!ids.includes(id)) return id;
  }
}

export function memberCount(doc: Doc, groupId: string): number {
  return devicesOf(doc).filter((d) => d.group === groupId).length;
}

/** The 1-based places of the firewall rules whose source is the group. */
export function rulesUsingGroup(doc: Doc, groupId: string): number[] {
  const firewall = isObject(doc.firewall) ? doc.firewall : {};
  const rules = Array.isArray(firewall.rules) ? firewall.rules : [];
  const used: number[] = [];
  rules.forEach((rule, i) => {
    const source = isObject(rule) && isObject(rule.source) ? rule.source : null;
    if (source && source.kind === 'device_group' && source.value === groupId) used.push(i + 1);
  });
  return used;
}

export const FILTER_CATEGORIES = [
  ['malware', 'filterCatMalware'],
  ['ads', 'filterCatAds'],
  ['adult', 'filterCatAdult'],
  ['gambling', 'filterCatGambling'],
  ['social', 'filterCatSocial'],
  ['dating', 'filterCatDating'],
  ['piracy', 'filterCatPiracy'],
  ['hacking', 'filterCatHacking'],
  ['fakenews', 'filterCatFakenews'],
  ['vpn_proxy', 'filterCatVpnProxy'],
  ['doh', 'filterCatDoh'],
] as const;

export type FilterChoice = 'default' | 'custom' | 'none';

export interface GroupForm {
  name: string;
  speedType: 'unlimited' | 'custom';
  down: string;
  up: string;
  line: string;
  filter: FilterChoice;
  categories: string[];
  blocked: boolean;
  alwaysOnline: boolean;
  description: string;
}

export function hasFiltering(doc: Doc): boolean {
  return doc.filtering !== undefined;
}

export function initialGroupForm(group: DeviceGroup | null, doc: Doc, lang: string): GroupForm {
  const down = kbps(group?.down_kbps);
  const up = kbps(group?.up_kbps);
  const own = Array.isArray(group?.categories) ? group.categories.filter((c): c is string => typeof c === 'string') : null;
  const filtering = isObject(doc.filtering) ? doc.filtering : {};
  const networkDefault = Array.isArray(filtering.default_categories)
    ? filtering.default_categories.filter((c): c is string => typeof c === 'string')
    : [];
  return {
    name: text(group?.name),
    speedType: down !== null || up !== null ? 'custom' : 'unlimited',
    down: format_limit_mbps(down, lang),
    up: format_limit_mbps(up, lang),
    line: text(group?.line),
    filter: own === null ? 'default' : own.length === 0 ? 'none' : 'custom',
    categories: own && own.length > 0 ? [...own] : [...networkDefault],
    blocked: group?.blocked === true,
    alwaysOnline: group?.always_online === true,
    description: text(group?.description),
  };
}

export function toggleCategory(list: readonly string[], id: string, on: boolean): string[] {
  const rest = list.filter((c) => c !== id);
  return on ? [...rest, id] : rest;
}

export type GroupSave =
  | { ok: true; record: Omit<DeviceGroup, 'id'> }
  | { ok: false; field: 'name' | 'speed'; error: string };

/** Checks the group form; `editingId` is the group being edited (null for a new one). */
export function groupSave(form: GroupForm, doc: Doc, editingId: string | null, original: DeviceGroup | null, lang: string): GroupSave {
  const name = form.name.trim();
  if (name === '') return { ok: false, field: 'name', error: 'devicesGroupDialogNameRequired' };
  if (groupsOf(doc).some((g) => g.name === name && g.id !== editingId)) {
    return { ok: false, field: 'name', error: 'devicesGroupDialogNameTaken' };
  }
  let down: number | null = null;
  let up: number | null = null;
  if (form.speedType === 'custom') {
    const d = parse_limit_mbps(form.down, lang);
    const u = parse_limit_mbps(form.up, lang);
    if (d === 'invalid' || u === 'invalid') return { ok: false, field: 'speed', error: 'devicesValidationLimit' };
    down = d;
    up = u;
  }
  let categories: string[] | null;
  if (!hasFiltering(doc)) {
    const own = original?.categories;
    categories = Array.isArray(own) ? [...own] : null;
  } else if (form.filter === 'default') categories = null;
  else if (form.filter === 'none') categories = [];
  else categories = [...form.categories];
  return {
    ok: true,
    record: {
      name,
      down_kbps: down,
      up_kbps: up,
      blocked: form.blocked,
      always_online: form.alwaysOnline,
      description: form.description,
      categories,
      line: form.line === '' ? null : form.line,
    },
  };
}

/** Writes a group: replaces the one with `id`, or appends a new one whose id is made from its name. */
export function writeGroup(id: string | null, record: Omit<DeviceGroup, 'id'>): Edit {
  return (doc) => {
    const list = doc.device_groups as unknown[];
    const groupId = id ?? group_slug(record.name, groupsOf(doc).map((g) => g.id));
    const full: DeviceGroup = {
      id: groupId,
      name: record.name,
      down_kbps: record.down_kbps,
      up_kbps: record.up_kbps,
      blocked: record.blocked,
      always_online: record.always_online,
      description: record.description,
      categories: record.categories === null ? null : [...record.categories],
      line: record.line,
    };
    const at = list.findIndex((g) => isObject(g) && g.id === groupId);
    if (at >= 0) list[at] = full;
    else list.push(full);
  };
}

/** Removes a group and detaches its devices in the same change. */
export function deleteGroup(id: string): Edit {
  return (doc) => {
    doc.device_groups = (doc.device_groups as unknown[]).filter((g) => !(isObject(g) && g.id === id));
    for (const d of devicesOf(doc)) if (d.group === id) d.group = null;
  };
}

// --- outcomes -----------------------------------------------------------------------------------------------

export type ChangeOutcome =
  | { outcome: 'applied' }
  | { outcome: 'awaitingConfirm' }
  | { outcome: 'invalid'; problems: unknown[] }
  | { outcome: 'conflict' }
  | { outcome: 'failed'; offline: boolean };

/**
 * What a finished change shows: nothing when applied or waiting for the shell's confirmation; the gateway's own
 * message for a refused document (as sent); else a dictionary text.
 */
export function outcomeMessage(result: ChangeOutcome, invalidFallback: string, tr: Tr): string | null {
  switch (result.outcome) {
    case 'applied':
    case 'awaitingConfirm':
      return null;
    case 'invalid': {
      const first = result.problems[0];
      const message = isObject(first) && typeof first.message === 'string' ? first.message : null;
      return message ?? tr(invalidFallback);
    }
    case 'conflict':
      return tr('changeConflict');
    case 'failed':
      return tr(result.offline ? 'changeAutoRolledBack' : 'setupFailed');
  }
}
