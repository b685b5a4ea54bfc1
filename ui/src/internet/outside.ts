// The rules of the outside-access tab: port forwards to devices on the LAN (with their clash test), UPnP's
// settings and open mappings, and the dynamic DNS names with their update status.
import { addressClass, parsePortSpec, type PortSpec } from '../i18n/netvalues';

type Doc = Record<string, unknown>;
const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** A new item's id: the prefix and the time in milliseconds in base 36. */
export function newId(prefix: 'pf-' | 'ddns-', nowMs: number): string {
  return prefix + Math.floor(nowMs).toString(36);
}

/** The line ids of the document, in document order. */
export function lineIds(doc: Doc): string[] {
  return Array.isArray(doc.wans) ? doc.wans.filter(isObject).map((w) => text(w.id)).filter((id) => id !== '') : [];
}

/**
 * The address of the line that carries the traffic (GET /api/wans: `default_wan` among `wans`), and whether the
 * internet can reach it ("public") or the provider shares it ("shared"); null when unknown.
 */
export function trafficAddress(wansReply: unknown): { reach: 'public' | 'shared'; address: string } | null {
  if (!isObject(wansReply) || !Array.isArray(wansReply.wans)) return null;
  const id = text(wansReply.default_wan);
  if (!id) return null;
  const line = wansReply.wans.find((w) => isObject(w) && w.id === id) as Record<string, unknown> | undefined;
  const address = text(line?.address);
  const kind = addressClass(address);
  if (kind === 'public') return { reach: 'public', address };
  if (kind === 'private' || kind === 'cgnat') return { reach: 'shared', address };
  return null;
}

// ---- Device choices ----

export interface DeviceChoice {
  mac: string;
  address: string;
  name: string;
  fixed: boolean;
}

/** The leases of GET /api/dhcp/leases: a list, or an object holding one in `leases`; anything else is none. */
export function leaseList(reply: unknown): Record<string, unknown>[] {
  const list = Array.isArray(reply) ? reply : isObject(reply) && Array.isArray(reply.leases) ? reply.leases : [];
  return list.filter(isObject);
}

/**
 * The devices a forward can point at: every MAC of the leases and of the document's devices, with the device's
 * fixed IP or else the lease's address (none: left out), named by the device, the lease's host name or the MAC,
 * sorted by name in the language's collation.
 */
export function deviceChoices(leasesReply: unknown, doc: Doc, lang: string): DeviceChoice[] {
  const leases = new Map<string, Record<string, unknown>>();
  for (const lease of leaseList(leasesReply)) {
    const mac = text(lease.mac).toLowerCase();
    if (mac && !leases.has(mac)) leases.set(mac, lease);
  }
  const devices = new Map<string, Record<string, unknown>>();
  for (const device of Array.isArray(doc.devices) ? doc.devices.filter(isObject) : []) {
    const mac = text(device.mac).toLowerCase();
    if (mac && !devices.has(mac)) devices.set(mac, device);
  }
  const choices: DeviceChoice[] = [];
  for (const mac of new Set([...leases.keys(), ...devices.keys()])) {
    const device = devices.get(mac);
    const lease = leases.get(mac);
    const fixed = text(device?.fixed_ip);
    const address = fixed || text(lease?.ip);
    if (!address) continue;
    const name = text(device?.name).trim() || text(lease?.hostname) || mac;
    choices.push({ mac, address, name, fixed: fixed !== '' });
  }
  const collator = new Intl.Collator(lang);
  return choices.sort((a, b) => collator.compare(a.name, b.name));
}

/** Gives the device a fixed IP: its entry found by MAC in lower case, or a new entry for a lease-only device. */
export function giveFixedIp(doc: Doc, mac: string, address: string): void {
  const devices = Array.isArray(doc.devices) ? [...doc.devices] : [];
  const wanted = mac.toLowerCase();
  let entry = devices.find((d) => isObject(d) && text(d.mac).toLowerCase() === wanted) as Record<string, unknown> | undefined;
  if (!entry) {
    entry = { mac, name: '', fixed_ip: null };
    devices.push(entry);
  }
  entry.fixed_ip = address;
  doc.devices = devices;
}

// ---- Port forwards ----

export type ForwardProtocol = 'tcp' | 'udp' | 'any';
export type FormProtocol = 'tcp' | 'udp' | 'both';

export interface PortForward {
  id: string;
  enabled: boolean;
  wan_id: string;
  protocol: ForwardProtocol;
  external_port: PortSpec;
  target_ip: string;
  target_port: number;
  description: string;
}

function firewallOf(doc: Doc): Record<string, unknown> {
  return isObject(doc.firewall) ? doc.firewall : {};
}

/** The stored forwards, as stored (each an object). */
export function readForwards(doc: Doc): Record<string, unknown>[] {
  const list = firewallOf(doc).port_forwards;
  return Array.isArray(list) ? list.filter(isObject) : [];
}

function writeForwards(doc: Doc, list: unknown[]): void {
  doc.firewall = { ...firewallOf(doc), port_forwards: list };
}

/** The name shown for a forward: its description, or its id when that is empty. */
export function forwardName(f: Record<string, unknown>): string {
  return text(f.description) || text(f.id);
}

/** How a stored protocol shows in the dialog: "any" as both, everything else but UDP as TCP. */
export function formProtocol(stored: unknown): FormProtocol {
  if (stored === 'any') return 'both';
  if (stored === 'udp') return 'udp';
  return 'tcp';
}

function protocolsOf(protocol: unknown): Set<string> {
  if (protocol === 'tcp') return new Set(['tcp']);
  if (protocol === 'udp') return new Set(['udp']);
  if (protocol === 'any' || protocol === 'both') return new Set(['tcp', 'udp']);
  return new Set();
}

function samePort(a: unknown, b: PortSpec): boolean {
  if (!isObject(a) || a.kind !== b.kind) return false;
  if (b.kind === 'single') return a.value === b.value;
  return Array.isArray(a.value) && a.value[0] === b.value[0] && a.value[1] === b.value[1];
}

/**
 * Whether another enabled forward on the same line takes the same single port or the same range for a protocol
 * this one uses. Overlapping but different ranges are left to the gateway.
 */
export function forwardClashes(
  candidate: { id: string | null; wan_id: string; protocol: FormProtocol | ForwardProtocol; external_port: PortSpec },
  forwards: readonly Record<string, unknown>[],
): boolean {
  const mine = protocolsOf(candidate.protocol);
  return forwards.some(
    (f) =>
      f.enabled === true &&
      (candidate.id === null || f.id !== candidate.id) &&
      f.wan_id === candidate.wan_id &&
      samePort(f.external_port, candidate.external_port) &&
      [...protocolsOf(f.protocol)].some((p) => mine.has(p)),
  );
}

export interface ForwardForm {
  name: string;
  wan: string;
  protocol: FormProtocol;
  external: string;
  /** The chosen device's MAC, or the extra address offered for a target no longer known; empty for none. */
  target: string;
  targetPort: string;
  enabled: boolean;
}

export type ForwardField = 'name' | 'wan' | 'external' | 'target' | 'targetPort';

/** The address the target choice stands for, or null. */
export function targetAddress(target: string, choices: readonly DeviceChoice[], extraAddress: string | null): string | null {
  if (target === '') return null;
  const choice = choices.find((c) => c.mac === target);
  if (choice) return choice.address || null;
  return extraAddress !== null && target === extraAddress ? extraAddress : null;
}

/** Checks the dialog's fields and the clash test; gives every error, or the forward to store. */
export function validateForward(
  form: ForwardForm,
  ctx: {
    id: string | null;
    choices: readonly DeviceChoice[];
    extraAddress: string | null;
    forwards: readonly Record<string, unknown>[];
    newId: () => string;
  },
): { errors: Partial<Record<ForwardField, string>>; forward: PortForward | null; clashWan?: string } {
  const errors: Partial<Record<ForwardField, string>> = {};
  const name = form.name.trim();
  if (name === '') errors.name = 'internet.portForwards.nameRequired';
  if (form.wan === '') errors.wan = 'internet.validation.required';
  const external = parsePortSpec(form.external);
  if (!external) errors.external = 'internet.portForwards.portInvalid';
  const address = targetAddress(form.target, ctx.choices, ctx.extraAddress);
  if (address === null) errors.target = 'internet.portForwards.targetRequired';
  const portText = form.targetPort.trim();
  const targetPort = /^\d{1,5}$/.test(portText) ? Number(portText) : 0;
  if (targetPort < 1 || targetPort > 65535) errors.targetPort = 'internet.portForwards.portInvalid';
  if (Object.keys(errors).length > 0 || !external || address === null) return { errors, forward: null };
  if (forwardClashes({ id: ctx.id, wan_id: form.wan, protocol: form.protocol, external_port: external }, ctx.forwards)) {
    return { errors: { external: 'internet.portForwards.portTaken' }, forward: null, clashWan: form.wan };
  }
  return {
    errors,
    forward: {
      id: ctx.id ?? ctx.newId(),
      enabled: form.enabled,
      wan_id: form.wan,
      protocol: form.protocol === 'both' ? 'any' : form.protocol,
      external_port: external,
      target_ip: address,
      target_port: targetPort,
      description: name,
    },
  };
}

/** Puts the forward in place of the one with its id, or at the end; the other firewall fields stay. */
export function saveForward(doc: Doc, forward: PortForward): void {
  const list: unknown[] = readForwards(doc);
  const at = list.findIndex((f) => isObject(f) && f.id === forward.id);
  if (at >= 0) list[at] = forward;
  else list.push(forward);
  writeForwards(doc, list);
}

export function deleteForward(doc: Doc, id: string): boolean {
  const list = readForwards(doc);
  const kept = list.filter((f) => f.id !== id);
  if (kept.length === list.length) return false;
  writeForwards(doc, kept);
  return true;
}

// ---- UPnP ----

export interface Upnp {
  enabled: boolean;
  allowed_groups: unknown[] | null;
  denied_groups: unknown[];
  port_start: number;
  port_end: number;
  max_lease_seconds: number;
  max_per_device: number;
}

const numberOr = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** The UPnP settings with the defaults filled in. */
export function readUpnp(doc: Doc): Upnp {
  const u = isObject(doc.upnp) ? doc.upnp : {};
  return {
    enabled: u.enabled === true,
    allowed_groups: Array.isArray(u.allowed_groups) ? [...u.allowed_groups] : null,
    denied_groups: Array.isArray(u.denied_groups) ? [...u.denied_groups] : [],
    port_start: numberOr(u.port_start, 1024),
    port_end: numberOr(u.port_end, 65535),
    max_lease_seconds: numberOr(u.max_lease_seconds, 86_400),
    max_per_device: numberOr(u.max_per_device, 16),
  };
}

/** Changes one UPnP field and writes the whole settings object. */
export function setUpnpField<K extends keyof Upnp>(doc: Doc, field: K, value: Upnp[K]): void {
  doc.upnp = { ...readUpnp(doc), [field]: value };
}

/** The list with the group added, or removed when it was there. */
export function toggleGroup(list: readonly unknown[], id: unknown): unknown[] {
  return list.includes(id) ? list.filter((g) => g !== id) : [...list, id];
}

/** A port or count field's text: empty reads as 0, a finite number is cut to a whole one; null otherwise. */
export function wholeNumberOf(fieldText: string): number | null {
  const n = Number(fieldText.trim());
  return Number.isFinite(n) ? Math.trunc(n) : null;
}

/** The lease field's hours as seconds, when finite and above 0; null (nothing to write) otherwise. */
export function leaseSecondsOf(hoursText: string): number | null {
  if (hoursText.trim() === '') return null;
  const hours = Number(hoursText.trim());
  if (!Number.isFinite(hours) || hours <= 0) return null;
  return Math.trunc(hours * 3600);
}

/** Seconds as hours with one decimal at most, for the lease field. */
export function leaseHoursText(seconds: number): string {
  return String(Math.round(seconds / 360) / 10);
}

/** A mapping's time left: hours to one decimal from an hour on, else whole minutes, at least one. */
export function timeLeft(seconds: number): { unit: 'hours'; hours: number } | { unit: 'minutes'; minutes: number } {
  if (seconds >= 3600) return { unit: 'hours', hours: Math.round(seconds / 360) / 10 };
  return { unit: 'minutes', minutes: Math.max(1, Math.round(seconds / 60)) };
}

export interface Mapping {
  protocol: string;
  external_port: number | string;
  client: string;
  description: string;
  expires_in: number;
}

/** The list reply of GET /api/upnp/mappings. */
export function readMappings(reply: unknown): { state: string; message: string; mappings: Mapping[] } {
  const r = isObject(reply) ? reply : {};
  const list = Array.isArray(r.mappings) ? r.mappings.filter(isObject) : [];
  return {
    state: text(r.state),
    message: text(r.message),
    mappings: list.map((m) => ({
      protocol: text(m.protocol),
      external_port: typeof m.external_port === 'number' ? m.external_port : text(m.external_port),
      client: text(m.client),
      description: text(m.description),
      expires_in: numberOr(m.expires_in, 0),
    })),
  };
}

/** The body that closes one mapping. */
export function closeBody(m: Mapping): { protocol: string; external_port: number | string } {
  return { protocol: m.protocol, external_port: m.external_port };
}

// ---- Dynamic DNS ----

export const PROVIDERS = ['dyn_dns', 'no_ip', 'cloudflare', 'duck_dns'] as const;
export type Provider = (typeof PROVIDERS)[number];
export const takesUsername = (p: Provider) => p === 'dyn_dns' || p === 'no_ip';

export interface DdnsEntry {
  id: string;
  enabled: boolean;
  provider: Provider;
  hostname: string;
  username: string;
  secret: string;
  wan_id: string;
}

export function readDdns(doc: Doc): DdnsEntry[] {
  const list = Array.isArray(doc.ddns) ? doc.ddns.filter(isObject) : [];
  return list.map((e) => ({
    id: text(e.id),
    enabled: e.enabled === true,
    provider: PROVIDERS.includes(e.provider as Provider) ? (e.provider as Provider) : 'dyn_dns',
    hostname: text(e.hostname),
    username: text(e.username),
    secret: text(e.secret),
    wan_id: text(e.wan_id),
  }));
}

export interface DdnsStatus {
  id: string;
  current_ip: string | null;
  last_update_unix: number | null;
  refused: boolean;
}

export function readDdnsStatus(reply: unknown): DdnsStatus[] {
  const list = Array.isArray(reply) ? reply.filter(isObject) : [];
  return list.map((s) => ({
    id: text(s.id),
    current_ip: typeof s.current_ip === 'string' && s.current_ip !== '' ? s.current_ip : null,
    last_update_unix: typeof s.last_update_unix === 'number' ? s.last_update_unix : null,
    refused: isObject(s.last_result) && s.last_result.status === 'error',
  }));
}

export type DdnsWord = 'upToDate' | 'notUpdating' | 'never' | 'refused';

/** The state shown for an entry, from its status entry and whether the last status request failed. */
export function ddnsWord(entry: { id: string; enabled: boolean }, statuses: readonly DdnsStatus[], lastFailed: boolean): DdnsWord {
  if (!entry.enabled) return 'notUpdating';
  const status = statuses.find((s) => s.id === entry.id);
  if (!status && lastFailed) return 'notUpdating';
  if (status?.refused) return 'refused';
  if (status?.last_update_unix != null) return 'upToDate';
  return 'never';
}

export const DDNS_TONE: Record<DdnsWord, 'ok' | 'warn' | 'error'> = {
  upToDate: 'ok',
  notUpdating: 'warn',
  never: 'warn',
  refused: 'error',
};

/** The path that asks the gateway to update one name now. */
export function ddnsUpdatePath(id: string): string {
  return '/api/ddns/update?id=' + encodeURIComponent(id);
}

const LABEL = /^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/;

/** The error key of a hostname, or null when it is fine. */
export function hostnameError(hostname: string): string | null {
  const plain = hostname.trim();
  if (plain === '') return 'internet.ddns.hostnameRequired';
  if (plain.length > 253 || !plain.split('.').every((label) => LABEL.test(label))) return 'internet.ddns.hostnameInvalid';
  return null;
}

export interface DdnsForm {
  provider: Provider;
  hostname: string;
  username: string;
  secret: string;
  wan: string;
  enabled: boolean;
}

export type DdnsField = 'hostname' | 'username' | 'secret' | 'wan';

/** Checks the dialog; `hasSecret` says that the edited entry already has a stored secret. */
export function validateDdns(form: DdnsForm, hasSecret: boolean): Partial<Record<DdnsField, string>> {
  const errors: Partial<Record<DdnsField, string>> = {};
  const host = hostnameError(form.hostname);
  if (host) errors.hostname = host;
  if (takesUsername(form.provider) && form.username.trim() === '') errors.username = 'internet.ddns.usernameRequired';
  if (form.secret.trim() === '' && !hasSecret) errors.secret = 'internet.ddns.secretRequired';
  if (form.wan === '') errors.wan = 'internet.validation.required';
  return errors;
}

/**
 * Stores the dialog's entry in the fetched document. An edit left with an empty secret keeps the secret stored
 * in the document for that id (or the one the dialog was opened with): the dialog never shows it.
 */
export function saveDdns(doc: Doc, form: DdnsForm, edited: DdnsEntry | null, newIdOf: () => string): DdnsEntry {
  const list: unknown[] = Array.isArray(doc.ddns) ? [...doc.ddns] : [];
  const typed = form.secret.trim();
  let secret = typed;
  if (edited && typed === '') {
    const stored = list.find((e) => isObject(e) && e.id === edited.id) as Record<string, unknown> | undefined;
    secret = typeof stored?.secret === 'string' && stored.secret !== '' ? stored.secret : edited.secret;
  }
  const entry: DdnsEntry = {
    id: edited?.id ?? newIdOf(),
    enabled: form.enabled,
    provider: form.provider,
    hostname: form.hostname.trim(),
    username: takesUsername(form.provider) ? form.username.trim() : '',
    secret,
    wan_id: form.wan,
  };
  const at = edited ? list.findIndex((e) => isObject(e) && e.id === edited.id) : -1;
  if (at >= 0) list[at] = entry;
  else list.push(entry);
  doc.ddns = list;
  return entry;
}

export function deleteDdns(doc: Doc, id: string): boolean {
  const list = Array.isArray(doc.ddns) ? doc.ddns : [];
  const kept = list.filter((e) => !(isObject(e) && e.id === id));
  if (kept.length === list.length) return false;
  doc.ddns = kept;
  return true;
}
