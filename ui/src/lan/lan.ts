// The rules of the local network screen: the form read from the gateway's document, the choices offered, the
// range that follows a new network, the checks, what makes a change risky, and the edit written back.
import { broadcastOf, ipv4Number, ipv4Text, networkBase } from '../i18n/netvalues';

export interface LanForm {
  address: string;
  prefix: number;
  dhcp: boolean;
  start: string;
  end: string;
  /** Seconds. */
  lease: number;
  dnsServers: string;
  forwarders: string;
}

type Doc = Record<string, unknown>;

const isObject = (v: unknown): v is Doc => v !== null && typeof v === 'object' && !Array.isArray(v);
const obj = (v: unknown): Doc => (isObject(v) ? v : {});
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export const DEFAULT_LEASE = 86400;

/** The form of a document; null when the gateway's network is not set up (no LAN address or interface). */
export function formFromDoc(doc: unknown, setupNeeded: boolean): LanForm | null {
  const lan = obj(obj(doc).lan);
  const address = text(lan.address);
  if (setupNeeded || address === '' || text(lan.interface) === '') return null;
  const slash = address.indexOf('/');
  const prefixText = slash >= 0 ? address.slice(slash + 1).trim() : '';
  const prefix = /^\d{1,2}$/.test(prefixText) && Number(prefixText) <= 32 ? Number(prefixText) : 32;
  const dhcp = obj(obj(doc).dhcp);
  const lease = typeof dhcp.lease_seconds === 'number' && Number.isFinite(dhcp.lease_seconds) ? dhcp.lease_seconds : DEFAULT_LEASE;
  return {
    address: slash >= 0 ? address.slice(0, slash) : address,
    prefix,
    dhcp: dhcp.enabled === true,
    start: text(dhcp.range_start),
    end: text(dhcp.range_end),
    lease,
    dnsServers: texts(dhcp.dns_servers).join(', '),
    forwarders: texts(obj(obj(doc).dns).forwarders).join(', '),
  };
}

/** Addresses held for particular devices: devices' fixed addresses, static DHCP maps, port-forward targets. */
export function fixedAddresses(doc: unknown): string[] {
  const d = obj(doc);
  const out: string[] = [];
  for (const device of Array.isArray(d.devices) ? d.devices : []) {
    const ip = text(obj(device).fixed_ip);
    if (ip !== '') out.push(ip);
  }
  for (const map of Array.isArray(obj(d.dhcp).static_maps) ? (obj(d.dhcp).static_maps as unknown[]) : []) {
    const ip = text(obj(map).ip);
    if (ip !== '') out.push(ip);
  }
  for (const fwd of Array.isArray(obj(d.firewall).port_forwards) ? (obj(d.firewall).port_forwards as unknown[]) : []) {
    const ip = text(obj(fwd).target_ip);
    if (ip !== '') out.push(ip);
  }
  return out;
}

export const SIZE_PREFIXES = [24, 23, 22, 21, 20, 16] as const;

/** The network sizes offered: the usual ones, then the current one when it is not among them. */
export function sizeOptions(current: number): { prefix: number; count: number }[] {
  const prefixes: number[] = [...SIZE_PREFIXES];
  if (!prefixes.includes(current)) prefixes.push(current);
  return prefixes.map((prefix) => ({ prefix, count: Math.max(2 ** (32 - prefix) - 2, 1) }));
}

export const LEASE_CHOICES = [3600, 14400, 43200, 86400, 604800] as const;

export function leaseOptions(current: number): number[] {
  const values: number[] = [...LEASE_CHOICES];
  if (!values.includes(current)) values.push(current);
  return values.sort((a, b) => a - b);
}

/** A lease in its largest whole unit. */
export function leaseUnit(seconds: number): { value: number; unit: 'week' | 'day' | 'hour' | 'minute' } {
  if (seconds > 0 && seconds % 604800 === 0) return { value: seconds / 604800, unit: 'week' };
  if (seconds > 0 && seconds % 86400 === 0) return { value: seconds / 86400, unit: 'day' };
  if (seconds > 0 && seconds % 3600 === 0) return { value: seconds / 3600, unit: 'hour' };
  return { value: Math.round(seconds / 60), unit: 'minute' };
}

/** How many addresses the range holds; null unless both ends are valid and in order. */
export function rangeCount(form: Pick<LanForm, 'start' | 'end'>): number | null {
  const start = ipv4Number(form.start);
  const end = ipv4Number(form.end);
  if (start === null || end === null || end < start) return null;
  return end - start + 1;
}

/**
 * Moves the DHCP range into a new network when the address or the size changed it and the range's start is not
 * already inside. Gives the form to show and whether the range moved.
 */
export function followNetwork(saved: LanForm, form: LanForm): { form: LanForm; moved: boolean } {
  const oldAddress = ipv4Number(saved.address);
  const newAddress = ipv4Number(form.address);
  const start = ipv4Number(form.start);
  const end = ipv4Number(form.end);
  if (oldAddress === null || newAddress === null || start === null || end === null) return { form, moved: false };
  const oldNet = networkBase(oldAddress, saved.prefix);
  const newNet = networkBase(newAddress, form.prefix);
  if (oldNet === newNet || networkBase(start, form.prefix) === newNet) return { form, moved: false };
  const moved = {
    ...form,
    start: ipv4Text(newNet + (start - oldNet)),
    end: ipv4Text(newNet + (end - oldNet)),
  };
  return { form: moved, moved: true };
}

export type AddressProblem = { key: 'internet.validation.ipv4' } | { key: 'lanOutsideNetworkError'; count: number } | null;
export type RangeProblem =
  | { key: 'internet.validation.ipv4' }
  | { key: 'lanRangeOrderError' }
  | { key: 'lanRangeOutsideError'; network: string }
  | { key: 'lanRangeGatewayError' }
  | null;

export interface LanChecks {
  address: AddressProblem;
  range: RangeProblem;
  /** Fixed addresses inside the DHCP range: a warning only. */
  fixedInside: number;
  /** Whether a check stops the change from being applied. */
  blocking: boolean;
}

export function validate(saved: LanForm, form: LanForm, fixed: readonly string[]): LanChecks {
  const address = form.address.trim();
  const addressNumber = ipv4Number(address);
  let addressOk = addressNumber !== null;
  if (addressNumber !== null && form.prefix < 31) {
    addressOk = addressNumber !== networkBase(addressNumber, form.prefix) && addressNumber !== broadcastOf(addressNumber, form.prefix);
  }
  let addressProblem: AddressProblem = null;
  if (!addressOk) {
    addressProblem = { key: 'internet.validation.ipv4' };
  } else if (address !== saved.address.trim() || form.prefix !== saved.prefix) {
    const net = networkBase(addressNumber!, form.prefix);
    const count = fixed.filter((ip) => {
      const n = ipv4Number(ip);
      return n !== null && networkBase(n, form.prefix) !== net;
    }).length;
    if (count > 0) addressProblem = { key: 'lanOutsideNetworkError', count };
  }

  let range: RangeProblem = null;
  let fixedInside = 0;
  if (form.dhcp) {
    const start = ipv4Number(form.start);
    const end = ipv4Number(form.end);
    if (start === null || end === null) {
      range = { key: 'internet.validation.ipv4' };
    } else if (start > end) {
      range = { key: 'lanRangeOrderError' };
    } else if (addressOk) {
      const base = networkBase(addressNumber!, form.prefix);
      const broadcast = broadcastOf(addressNumber!, form.prefix);
      const inside = (n: number) => n > base && n < broadcast;
      if (!inside(start) || !inside(end)) range = { key: 'lanRangeOutsideError', network: `${address}/${form.prefix}` };
      else if (start <= addressNumber! && addressNumber! <= end) range = { key: 'lanRangeGatewayError' };
    }
    if (range === null) {
      fixedInside = fixed.filter((ip) => {
        const n = ipv4Number(ip);
        return n !== null && n >= start! && n <= end!;
      }).length;
    }
  }
  return { address: addressProblem, range, fixedInside, blocking: addressProblem !== null || range !== null };
}

/** Whether the working copy differs from the saved one, compared as whole values. */
export function isEdited(saved: LanForm, form: LanForm): boolean {
  return JSON.stringify(saved) !== JSON.stringify(form);
}

/** A change that may cut devices (or this computer) off: new address, size or range, or DHCP switched off. */
export function isRisky(saved: LanForm, form: LanForm): boolean {
  return (
    form.address.trim() !== saved.address.trim() ||
    form.prefix !== saved.prefix ||
    form.start.trim() !== saved.start.trim() ||
    form.end.trim() !== saved.end.trim() ||
    (saved.dhcp && !form.dhcp)
  );
}

export interface RiskRow {
  label: 'setupLocalAddress' | 'lanRiskRange' | 'lanDhcpSection';
  before: string;
  after: string;
}

/** The rows of the risk dialog; the DHCP row holds the dictionary keys of its two states. */
export function riskRows(saved: LanForm, form: LanForm): RiskRow[] {
  const rows: RiskRow[] = [];
  const address = form.address.trim();
  if (address !== saved.address.trim() || form.prefix !== saved.prefix) {
    rows.push({ label: 'setupLocalAddress', before: `${saved.address}/${saved.prefix}`, after: `${address}/${form.prefix}` });
  }
  if (form.start.trim() !== saved.start.trim() || form.end.trim() !== saved.end.trim()) {
    rows.push({ label: 'lanRiskRange', before: `${saved.start} - ${saved.end}`, after: `${form.start.trim()} - ${form.end.trim()}` });
  }
  if (saved.dhcp && !form.dhcp) rows.push({ label: 'lanDhcpSection', before: 'lanRiskOn', after: 'lanRiskOff' });
  return rows;
}

/** The new address when this computer reaches the gateway at the address being changed, else null. */
export function thisComputerMoves(saved: LanForm, form: LanForm, host: string | null): string | null {
  const address = form.address.trim();
  if (host === null || address === saved.address.trim() || host !== saved.address.trim()) return null;
  return address;
}

/** The host part of a connection address ("host:port"): everything before the last ":". */
export function connectionHost(address: string | null | undefined): string | null {
  if (!address) return null;
  const colon = address.lastIndexOf(':');
  return colon >= 0 ? address.slice(0, colon) : address;
}

/** A list field's entries: split at commas and white space, empty parts dropped. */
export function splitList(value: string): string[] {
  return value
    .split(/[\s,]+/)
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

function child(doc: Doc, name: string): Doc {
  if (!isObject(doc[name])) doc[name] = {};
  return doc[name] as Doc;
}

/** Writes the form into a working copy of the document; every other member is left as it was. */
export function applyForm(doc: Doc, form: LanForm): void {
  child(doc, 'lan').address = `${form.address.trim()}/${form.prefix}`;
  const dhcp = child(doc, 'dhcp');
  dhcp.enabled = form.dhcp;
  dhcp.range_start = form.start.trim();
  dhcp.range_end = form.end.trim();
  dhcp.lease_seconds = form.lease;
  dhcp.dns_servers = splitList(form.dnsServers);
  child(doc, 'dns').forwarders = splitList(form.forwarders);
}
