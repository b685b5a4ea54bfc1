// The firewall part of the gateway's configuration document: its value formats (addresses, ports, MACs,
// descriptions), the readers every screen uses on it, and the lockout check that tells whether a rule list cuts the
// venue network off the gateway's administration page.
import { cidrContains, isCidr, isIPv4 } from '../i18n/netvalues';

export type Doc = Record<string, unknown>;

export type AddressKind = 'any' | 'ip' | 'cidr' | 'alias' | 'device_group' | 'mac';
export interface AddressValue {
  kind: AddressKind;
  value?: string;
}

export type PortValue =
  | null
  | { kind: 'single'; value: number }
  | { kind: 'range'; value: [number, number] }
  | { kind: 'alias'; value: string };

export type AliasKind = 'host' | 'network' | 'port' | 'url';
export interface Alias {
  name: string;
  kind: AliasKind;
  values: string[];
}

export type RuleInterface = 'lan' | 'wan';
export type RuleAction = 'allow' | 'block' | 'reject';
export type RuleProtocol = 'any' | 'tcp' | 'udp' | 'icmp';

export interface Rule {
  id: string;
  enabled: boolean;
  interface: RuleInterface;
  action: RuleAction;
  protocol: RuleProtocol;
  source: AddressValue;
  destination: AddressValue;
  dest_ports: PortValue;
  description: string;
  gateway: string | null;
}

export const MAX_RULES = 1000;
export const DEFAULT_ADMIN_PORT = 8443;

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

/** A member that should hold a list: the list, or an empty one when it holds anything else. */
export function list_of<T = Record<string, unknown>>(owner: unknown, key: string): T[] {
  if (!isObject(owner)) return [];
  const v = owner[key];
  return Array.isArray(v) ? (v as T[]) : [];
}

/**
 * Fills in what the firewall screens rely on, in place: absent `wans`, `gateway_groups` and `device_groups` become
 * empty lists, an absent `firewall` one with empty `aliases`, `rules` and `block_list`, and each of those lists an
 * empty one when absent. Present members are never replaced.
 */
export function with_firewall_defaults(doc: Doc): Doc {
  for (const key of ['wans', 'gateway_groups', 'device_groups']) if (doc[key] == null) doc[key] = [];
  if (doc.firewall == null) doc.firewall = {};
  const firewall = doc.firewall;
  if (isObject(firewall)) {
    for (const key of ['aliases', 'rules', 'block_list']) if (firewall[key] == null) firewall[key] = [];
  }
  return doc;
}

export function firewall_of(doc: Doc): Record<string, unknown> {
  return isObject(doc.firewall) ? doc.firewall : {};
}

export function rules_of(doc: Doc): Rule[] {
  return list_of<Rule>(firewall_of(doc), 'rules').filter(isObject) as Rule[];
}

export function aliases_of(doc: Doc): Alias[] {
  return list_of<Alias>(firewall_of(doc), 'aliases').filter(
    (a) => isObject(a) && typeof a.name === 'string',
  ) as Alias[];
}

/** The part before "/" of `lan.address`, or null without one. */
export function lan_address_of(doc: Doc): string | null {
  const lan = doc.lan;
  if (!isObject(lan) || typeof lan.address !== 'string') return null;
  const address = lan.address.split('/')[0]!.trim();
  return address === '' ? null : address;
}

export function admin_port_of(doc: Doc): number {
  const system = doc.system;
  if (isObject(system) && typeof system.admin_port === 'number') return system.admin_port;
  return DEFAULT_ADMIN_PORT;
}

export type Parsed<T> = { value: T; error?: undefined } | { value?: undefined; error: string };

/** An IPv4 address, optionally with one "/" and a prefix of one or two digits not above 32. */
function addressOrNetwork(entry: string): 'ip' | 'cidr' | null {
  const parts = entry.split('/');
  if (parts.length === 1) return isIPv4(entry) ? 'ip' : null;
  if (parts.length === 2 && isCidr(entry)) return 'cidr';
  return null;
}

const findAlias = (aliases: readonly Alias[], name: string) => aliases.find((a) => a.name === name);

/** A rule's source ("ip") or destination entry; `allowUrl` for the policy routing dialog. */
export function parse_address_entry(
  text: string,
  aliases: readonly Alias[],
  allowUrl = false,
): Parsed<AddressValue> {
  const entry = text.trim();
  if (entry === '') return { value: { kind: 'any' } };
  const alias = findAlias(aliases, entry);
  if (alias) {
    if (alias.kind === 'host' || alias.kind === 'network' || (allowUrl && alias.kind === 'url')) {
      return { value: { kind: 'alias', value: entry } };
    }
    return { error: 'firewallErrorNotAddressAlias' };
  }
  const kind = /^[\d./]+$/.test(entry) ? addressOrNetwork(entry) : null;
  if (kind) return { value: { kind, value: entry } };
  return { error: 'firewallErrorAddressOrAlias' };
}

/** "a:b" or "a-b" (blanks around the separator) or one number; ports 1-65535, low not above high. */
export function parse_port_range(entry: string): [number, number] | null {
  const range = /^(\d{1,5})\s*[:-]\s*(\d{1,5})$/.exec(entry);
  if (range) {
    const low = Number(range[1]);
    const high = Number(range[2]);
    return low >= 1 && low <= high && high <= 65535 ? [low, high] : null;
  }
  if (/^\d{1,5}$/.test(entry)) {
    const n = Number(entry);
    return n >= 1 && n <= 65535 ? [n, n] : null;
  }
  return null;
}

export function parse_port_entry(text: string, aliases: readonly Alias[]): Parsed<PortValue> {
  const entry = text.trim();
  if (entry === '') return { value: null };
  const alias = findAlias(aliases, entry);
  if (alias) {
    return alias.kind === 'port' ? { value: { kind: 'alias', value: entry } } : { error: 'firewallErrorNotPortAlias' };
  }
  const range = parse_port_range(entry);
  if (!range) return { error: 'firewallErrorPortRange' };
  if (/^\d+$/.test(entry)) return { value: { kind: 'single', value: range[0] } };
  return { value: { kind: 'range', value: range } };
}

/** A MAC entry in lower case with ":" separators, or null when it is not one. */
export function normalize_mac(text: string): string | null {
  const mac = text.trim().replace(/-/g, ':');
  return /^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$/.test(mac) ? mac.toLowerCase() : null;
}

export function valid_description(text: string): boolean {
  if (new TextEncoder().encode(text).length > 90) return false;
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    if (c < 32 || (c >= 127 && c <= 159) || ch === '"' || ch === '\\') return false;
  }
  return true;
}

/** A port value as text: the number, "low:high", the alias name; empty for any. */
export function port_text(ports: PortValue | undefined): string {
  if (!ports) return '';
  if (ports.kind === 'range' && Array.isArray(ports.value)) return ports.value[0] + ':' + ports.value[1];
  return String(ports.value ?? '');
}

/** An address value as text: its value, empty for any. */
export function address_text(address: AddressValue | null | undefined): string {
  if (!address || address.kind === 'any' || address.value == null) return '';
  return String(address.value);
}

/** Whether an address value (a rule's destination, a block target) covers the LAN address. */
export function covers_address(address: AddressValue | null | undefined, aliases: readonly Alias[], lan: string): boolean {
  if (!address || address.kind === 'any') return true;
  const values = address.kind === 'alias' ? (findAlias(aliases, String(address.value))?.values ?? []) : [String(address.value ?? '')];
  return values.some((raw) => {
    const v = String(raw).trim();
    if (v.includes('/')) return isCidr(v) && cidrContains(v, lan);
    return v === lan;
  });
}

function portsMatch(ports: PortValue | undefined, aliases: readonly Alias[], port: number): boolean {
  if (!ports) return true;
  let entries: string[];
  if (ports.kind === 'alias') entries = findAlias(aliases, String(ports.value))?.values ?? [];
  else entries = [port_text(ports)];
  return entries.some((raw) => {
    const range = parse_port_range(String(raw).trim());
    return range !== null && range[0] <= port && port <= range[1];
  });
}

/**
 * Whether the rules, in order, block the venue network from the administration page: the first enabled rule on the
 * LAN for TCP (or any protocol) whose destination and ports take in the LAN address and the administration port
 * decides; a block or reject there means risk. The source is not considered.
 */
export function lockout_check(
  rules: readonly Rule[],
  aliases: readonly Alias[],
  lanAddress: string | null,
  adminPort: number,
): boolean {
  if (!lanAddress) return false;
  for (const rule of rules) {
    if (!rule || rule.enabled === false) continue;
    if (rule.interface !== 'lan') continue;
    if (rule.protocol !== 'any' && rule.protocol !== 'tcp') continue;
    if (!covers_address(rule.destination, aliases, lanAddress)) continue;
    if (!portsMatch(rule.dest_ports, aliases, adminPort)) continue;
    return rule.action === 'block' || rule.action === 'reject';
  }
  return false;
}

/** The lockout check of a whole document with another rule list in place of its own. */
export function document_lockout(doc: Doc, rules: readonly Rule[]): boolean {
  return lockout_check(rules, aliases_of(doc), lan_address_of(doc), admin_port_of(doc));
}

export function new_rule_id(nowMs: number = Date.now()): string {
  return 'rule-' + nowMs.toString(36);
}

/**
 * Moves a rule past its neighbour in the shown list (every rule, or only the routing rules): it is taken out and put
 * at the neighbour's former place in the whole list, so it jumps over rules that are not shown. Null when the rule
 * is gone or has no such neighbour.
 */
export function move_rule(rules: readonly Rule[], id: string, up: boolean, shown: (r: Rule) => boolean): Rule[] | null {
  const from = rules.findIndex((r) => r.id === id);
  if (from < 0) return null;
  const visible = rules.map((r, i) => ({ r, i })).filter(({ r }) => shown(r));
  const at = visible.findIndex(({ i }) => i === from);
  const neighbour = visible[at + (up ? -1 : 1)];
  if (at < 0 || !neighbour) return null;
  const out = rules.slice();
  const [rule] = out.splice(from, 1);
  out.splice(neighbour.i, 0, rule!);
  return out;
}

/** Under the routing filter only rules that send traffic over a line group are shown. */
export const is_routing_rule = (r: Rule) => typeof r.gateway === 'string' && r.gateway !== '';

export interface DeviceChoice {
  mac: string;
  label: string;
}

/**
 * The devices offered by the source picker: configured devices and DHCP leases merged by lower-case MAC, each
 * named by the device's name, else the lease's host name, else the MAC, sorted by label in the locale's order.
 */
export function device_choices(devices: readonly unknown[], leases: readonly unknown[], locale: string): DeviceChoice[] {
  const byMac = new Map<string, { name: string; hostname: string }>();
  const entry = (mac: string) => {
    let e = byMac.get(mac);
    if (!e) byMac.set(mac, (e = { name: '', hostname: '' }));
    return e;
  };
  for (const d of devices) {
    if (!isObject(d) || typeof d.mac !== 'string') continue;
    const e = entry(d.mac.toLowerCase());
    if (typeof d.name === 'string' && d.name.trim() !== '') e.name = d.name.trim();
  }
  for (const l of leases) {
    if (!isObject(l) || typeof l.mac !== 'string') continue;
    const e = entry(l.mac.toLowerCase());
    if (typeof l.hostname === 'string' && l.hostname.trim() !== '' && e.hostname === '') e.hostname = l.hostname.trim();
  }
  const out = [...byMac].map(([mac, e]) => ({ mac, label: (e.name || e.hostname || mac) + ' (' + mac + ')' }));
  out.sort((a, b) => a.label.localeCompare(b.label, locale));
  return out;
}

/**
 * How the rules list names a source or destination: null for any (the caller shows "anywhere"), a device group's
 * name (its id when unknown), a configured device's trimmed name (else the MAC), otherwise the value.
 */
export function address_label(address: AddressValue | null | undefined, doc: Doc): string | null {
  if (!address || address.kind === 'any') return null;
  const value = String(address.value ?? '');
  if (address.kind === 'device_group') {
    const group = list_of(doc, 'device_groups').find((g) => isObject(g) && g.id === value);
    return group && typeof group.name === 'string' ? group.name : value;
  }
  if (address.kind === 'mac') {
    const device = list_of(doc, 'devices').find((d) => isObject(d) && typeof d.mac === 'string' && d.mac.toLowerCase() === value);
    const name = device && typeof device.name === 'string' ? device.name.trim() : '';
    return name || value;
  }
  return value;
}

export type SourceKind = 'any' | 'group' | 'device' | 'ip';
export interface SourceEntry {
  kind: SourceKind;
  group: string;
  device: string;
  ip: string;
}

/** The source picker's state for a rule's source. */
export function source_entry_of(source: AddressValue | null | undefined): SourceEntry {
  const entry: SourceEntry = { kind: 'any', group: '', device: '', ip: '' };
  const value = String(source?.value ?? '');
  if (source?.kind === 'device_group') return { ...entry, kind: 'group', group: value };
  if (source?.kind === 'mac') return { ...entry, kind: 'device', device: value };
  if (source?.kind === 'ip' || source?.kind === 'cidr' || source?.kind === 'alias') return { ...entry, kind: 'ip', ip: value };
  return entry;
}

/** The source picker's value: any, a chosen group, a device's MAC, or an address entry. */
export function parse_source(entry: SourceEntry, aliases: readonly Alias[], allowUrl = false): Parsed<AddressValue> {
  switch (entry.kind) {
    case 'group':
      return entry.group === '' ? { error: 'firewallErrorRequired' } : { value: { kind: 'device_group', value: entry.group } };
    case 'device': {
      if (entry.device.trim() === '') return { error: 'firewallErrorRequired' };
      const mac = normalize_mac(entry.device);
      return mac ? { value: { kind: 'mac', value: mac } } : { error: 'firewallErrorMacInvalid' };
    }
    case 'ip':
      return parse_address_entry(entry.ip, aliases, allowUrl);
    default:
      return { value: { kind: 'any' } };
  }
}
