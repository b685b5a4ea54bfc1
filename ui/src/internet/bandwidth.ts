// The rules of the bandwidth tab: reading and writing the gateway's `traffic` settings, the ordered traffic
// classes (first match wins), and reading the class dialog's fields.
import { parse_limit_mbps } from '../devices/model';
import { isCidr, isIPv4, parsePortSpec, portSpecText } from '../i18n/netvalues';

export const MAX_CLASSES = 32;

export type Protocol = 'any' | 'tcp' | 'udp' | 'icmp';
export const PROTOCOLS: readonly Protocol[] = ['any', 'tcp', 'udp', 'icmp'];

export type Remote = { kind: 'any' } | { kind: 'alias' | 'ip' | 'cidr'; value: string };
export type RemotePorts =
  | { kind: 'alias'; value: string }
  | { kind: 'single'; value: number }
  | { kind: 'range'; value: [number, number] };

export interface TrafficClass {
  name: string;
  protocol: Protocol;
  remote: Remote;
  remote_ports: RemotePorts | null;
  down_kbps: number | null;
  up_kbps: number | null;
}

export interface Traffic {
  enabled: boolean;
  default_down_kbps: number | null;
  default_up_kbps: number | null;
  classes: TrafficClass[];
}

export interface Alias {
  name: string;
  kind: string;
}

type Doc = Record<string, unknown>;

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const limitOf = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function readRemote(v: unknown): Remote {
  if (isObject(v) && (v.kind === 'alias' || v.kind === 'ip' || v.kind === 'cidr') && typeof v.value === 'string') {
    return { kind: v.kind, value: v.value };
  }
  return { kind: 'any' };
}

function readPorts(v: unknown): RemotePorts | null {
  if (!isObject(v)) return null;
  if (v.kind === 'alias' && typeof v.value === 'string') return { kind: 'alias', value: v.value };
  if (v.kind === 'single' && typeof v.value === 'number') return { kind: 'single', value: v.value };
  if (v.kind === 'range' && Array.isArray(v.value) && v.value.length === 2 && v.value.every((n) => typeof n === 'number')) {
    return { kind: 'range', value: [v.value[0] as number, v.value[1] as number] };
  }
  return null;
}

function readClass(v: unknown): TrafficClass {
  const c = isObject(v) ? v : {};
  return {
    name: typeof c.name === 'string' ? c.name : '',
    protocol: PROTOCOLS.includes(c.protocol as Protocol) ? (c.protocol as Protocol) : 'any',
    remote: readRemote(c.remote),
    remote_ports: readPorts(c.remote_ports),
    down_kbps: limitOf(c.down_kbps),
    up_kbps: limitOf(c.up_kbps),
  };
}

/** The document's `traffic` as the tab shows it; missing parts read as off, no limits and no classes. */
export function readTraffic(doc: Doc): Traffic {
  const t = isObject(doc.traffic) ? doc.traffic : {};
  return {
    enabled: t.enabled === true,
    default_down_kbps: limitOf(t.default_down_kbps),
    default_up_kbps: limitOf(t.default_up_kbps),
    classes: Array.isArray(t.classes) ? t.classes.map(readClass) : [],
  };
}

// Every change writes back exactly the four fields; the classes go back as they were stored.
function rawClasses(doc: Doc): unknown[] {
  const t = isObject(doc.traffic) ? doc.traffic : {};
  return Array.isArray(t.classes) ? [...t.classes] : [];
}

function writeTraffic(doc: Doc, changes: Partial<Omit<Traffic, 'classes'>> & { classes?: unknown[] }): void {
  const now = readTraffic(doc);
  doc.traffic = {
    enabled: changes.enabled ?? now.enabled,
    default_down_kbps: changes.default_down_kbps !== undefined ? changes.default_down_kbps : now.default_down_kbps,
    default_up_kbps: changes.default_up_kbps !== undefined ? changes.default_up_kbps : now.default_up_kbps,
    classes: changes.classes ?? rawClasses(doc),
  };
}

const nameOf = (c: unknown) => (isObject(c) && typeof c.name === 'string' ? c.name : null);

/** Sets one of the switch or the default limits. */
export function setTrafficField(
  doc: Doc,
  field: 'enabled' | 'default_down_kbps' | 'default_up_kbps',
  value: boolean | number | null,
): void {
  writeTraffic(doc, { [field]: value });
}

/** Swaps the named class with its neighbour; false (nothing to send) when the class or the neighbour is gone. */
export function moveClass(doc: Doc, name: string, step: -1 | 1): boolean {
  const classes = rawClasses(doc);
  const at = classes.findIndex((c) => nameOf(c) === name);
  const to = at + step;
  if (at < 0 || to < 0 || to >= classes.length) return false;
  [classes[at], classes[to]] = [classes[to], classes[at]];
  writeTraffic(doc, { classes });
  return true;
}

/** Removes every class of that name; false when there is none. */
export function deleteClass(doc: Doc, name: string): boolean {
  const classes = rawClasses(doc);
  const kept = classes.filter((c) => nameOf(c) !== name);
  if (kept.length === classes.length) return false;
  writeTraffic(doc, { classes: kept });
  return true;
}

/** Puts the class in place of the one stored as `storedName`, or at the end (new, or gone meanwhile). */
export function saveClass(doc: Doc, storedName: string | null, cls: TrafficClass): void {
  const classes = rawClasses(doc);
  const at = storedName === null ? -1 : classes.findIndex((c) => nameOf(c) === storedName);
  if (at >= 0) classes[at] = cls;
  else classes.push(cls);
  writeTraffic(doc, { classes });
}

/** Whether any limit is set: a default or a class with a download or upload limit. */
export function anyLimitSet(traffic: Traffic): boolean {
  return (
    traffic.default_down_kbps !== null ||
    traffic.default_up_kbps !== null ||
    traffic.classes.some((c) => c.down_kbps !== null || c.up_kbps !== null)
  );
}

/** The aliases of the firewall, by name and kind. */
export function readAliases(doc: Doc): Alias[] {
  const fw = isObject(doc.firewall) ? doc.firewall : {};
  if (!Array.isArray(fw.aliases)) return [];
  return fw.aliases
    .filter((a): a is Record<string, unknown> => isObject(a) && typeof a.name === 'string')
    .map((a) => ({ name: a.name as string, kind: typeof a.kind === 'string' ? a.kind : '' }));
}

export const isAddressAlias = (a: Alias) => a.kind === 'host' || a.kind === 'network';
export const isPortAlias = (a: Alias) => a.kind === 'port';

/** The dialog's text of a remote: empty for any, else its value. */
export function remoteText(remote: Remote): string {
  return remote.kind === 'any' ? '' : remote.value;
}

/** The dialog's (and the table's) text of the ports: empty for any, a range with ":". */
export function portsText(ports: RemotePorts | null): string {
  if (ports === null) return '';
  if (ports.kind === 'alias') return ports.value;
  return portSpecText(ports, ':');
}

export type Parsed<T> = { ok: true; value: T } | { ok: false; error: string };

export function parseRemote(text: string, aliases: readonly Alias[]): Parsed<Remote> {
  const plain = text.trim();
  if (plain === '') return { ok: true, value: { kind: 'any' } };
  const alias = aliases.find((a) => a.name === plain);
  if (alias) {
    return isPortAlias(alias)
      ? { ok: false, error: 'internet.validation.notAddressAlias' }
      : { ok: true, value: { kind: 'alias', value: plain } };
  }
  if (isIPv4(plain)) return { ok: true, value: { kind: 'ip', value: plain } };
  if (isCidr(plain)) return { ok: true, value: { kind: 'cidr', value: plain } };
  return { ok: false, error: 'internet.validation.addressOrAlias' };
}

export function parseClassPorts(text: string, aliases: readonly Alias[]): Parsed<RemotePorts | null> {
  const plain = text.trim();
  if (plain === '') return { ok: true, value: null };
  const alias = aliases.find((a) => a.name === plain);
  if (alias) {
    return isPortAlias(alias)
      ? { ok: true, value: { kind: 'alias', value: plain } }
      : { ok: false, error: 'internet.validation.notPortAlias' };
  }
  const spec = parsePortSpec(plain);
  return spec ? { ok: true, value: spec } : { ok: false, error: 'internet.validation.portRange' };
}

export interface ClassForm {
  name: string;
  protocol: Protocol;
  remote: string;
  ports: string;
  down: string;
  up: string;
}

export type ClassField = 'name' | 'remote' | 'ports' | 'down' | 'up' | 'limits';

export function classForm(cls: TrafficClass | null, formatLimit: (kbps: number | null) => string): ClassForm {
  return {
    name: cls?.name ?? '',
    protocol: cls?.protocol ?? 'any',
    remote: cls ? remoteText(cls.remote) : '',
    ports: cls && cls.protocol !== 'icmp' ? portsText(cls.remote_ports) : '',
    down: formatLimit(cls?.down_kbps ?? null),
    up: formatLimit(cls?.up_kbps ?? null),
  };
}

/**
 * Checks the dialog's fields; gives every error at once, or the class to store. `otherNames` are the names of
 * the classes other than the one edited.
 */
export function validateClass(
  form: ClassForm,
  otherNames: readonly string[],
  aliases: readonly Alias[],
  lang: string,
): { errors: Partial<Record<ClassField, string>>; cls: TrafficClass | null } {
  const errors: Partial<Record<ClassField, string>> = {};
  const name = form.name.trim();
  if (name === '') errors.name = 'internet.validation.required';
  else if (otherNames.includes(name)) errors.name = 'internet.validation.nameTaken';
  const remote = parseRemote(form.remote, aliases);
  if (!remote.ok) errors.remote = remote.error;
  const ports: Parsed<RemotePorts | null> =
    form.protocol === 'icmp' ? { ok: true, value: null } : parseClassPorts(form.ports, aliases);
  if (!ports.ok) errors.ports = ports.error;
  const down = parse_limit_mbps(form.down, lang);
  const up = parse_limit_mbps(form.up, lang);
  if (down === 'invalid') errors.down = 'internet.validation.limit';
  if (up === 'invalid') errors.up = 'internet.validation.limit';
  if (down === null && up === null) errors.limits = 'internet.validation.limitNeeded';
  if (Object.keys(errors).length > 0 || !remote.ok || !ports.ok || down === 'invalid' || up === 'invalid') {
    return { errors, cls: null };
  }
  return {
    errors,
    cls: { name, protocol: form.protocol, remote: remote.value, remote_ports: ports.value, down_kbps: down, up_kbps: up },
  };
}
