// Checks and display helpers for network values: IPv4 addresses and blocks, address classes, rates, and texts
// that arrive from the gateway to be shown.

/** The four octets of a dotted IPv4 address, or null. */
export function parseIPv4(text: string): [number, number, number, number] | null {
  const parts = text.trim().split('.');
  if (parts.length !== 4) return null;
  const octets: number[] = [];
  for (const p of parts) {
    if (!/^\d{1,3}$/.test(p)) return null;
    const n = Number(p);
    if (n > 255) return null;
    octets.push(n);
  }
  return octets as [number, number, number, number];
}

/**
 * The address in its one written form: each octet as a plain decimal number, so "192.168.10.050" becomes
 * "192.168.10.50" (some readers take a leading zero as octal). Null when the text is not a dotted address.
 */
export function canonicalIPv4(text: string): string | null {
  const octets = parseIPv4(text);
  return octets ? octets.join('.') : null;
}

export function isIPv4(text: string): boolean {
  return parseIPv4(text) !== null;
}

export function isCidr(text: string): boolean {
  const parts = text.trim().split('/');
  if (parts.length !== 2) return false;
  const [address, prefix] = parts as [string, string];
  if (!/^\d{1,2}$/.test(prefix) || Number(prefix) > 32) return false;
  return isIPv4(address);
}

export function isInterfaceName(text: string): boolean {
  return /^[A-Za-z0-9._:-]{1,15}$/.test(text);
}

/** The address as one unsigned 32-bit number, first octet highest; null when it does not parse. */
export function ipv4Number(text: string): number | null {
  const o = parseIPv4(text);
  if (!o) return null;
  return ((o[0] * 256 + o[1]) * 256 + o[2]) * 256 + o[3];
}

/** A 32-bit address number as its dotted text. */
export function ipv4Text(value: number): string {
  const n = Math.floor(value) >>> 0;
  return [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255].join('.');
}

/** The first address of the block of `prefix` bits that holds `value`. */
export function networkBase(value: number, prefix: number): number {
  const size = 2 ** (32 - prefix);
  return Math.floor(value / size) * size;
}

/** The last address of the block of `prefix` bits that holds `value`. */
export function broadcastOf(value: number, prefix: number): number {
  return networkBase(value, prefix) + 2 ** (32 - prefix) - 1;
}

function splitCidr(cidr: string): { address: number; prefix: number } | null {
  if (!isCidr(cidr)) return null;
  const [address, prefix] = cidr.trim().split('/') as [string, string];
  return { address: ipv4Number(address)!, prefix: Number(prefix) };
}

function blockOf(address: number, prefix: number): { start: number; size: number } {
  const size = 2 ** (32 - prefix);
  return { start: Math.floor(address / size) * size, size };
}

export function cidrContains(cidr: string, address: string): boolean {
  const c = splitCidr(cidr);
  const a = ipv4Number(address);
  if (!c || a === null) return false;
  const { start, size } = blockOf(c.address, c.prefix);
  return start <= a && a < start + size;
}

/** Whether the block's own address may be given to a host: not its network or broadcast address. */
export function cidrHostIsUsable(cidr: string): boolean {
  const c = splitCidr(cidr);
  if (!c) return false;
  if (c.prefix >= 31) return true;
  const { start, size } = blockOf(c.address, c.prefix);
  return c.address !== start && c.address !== start + size - 1;
}

export function cidrsOverlap(a: string, b: string): boolean {
  const addressOf = (cidr: string) => cidr.trim().split('/')[0] ?? '';
  return cidrContains(a, addressOf(b)) || cidrContains(b, addressOf(a));
}

export type AddressClass = 'private' | 'public' | 'cgnat' | 'unknown';

export function addressClass(text: string | null | undefined): AddressClass {
  if (!text) return 'unknown';
  if (text.includes(':')) {
    const lower = text.trim().toLowerCase();
    if (lower === '::' || lower === '::1') return 'unknown';
    if (lower.startsWith('fe80') || lower.startsWith('fc') || lower.startsWith('fd')) return 'private';
    return 'public';
  }
  const o = parseIPv4(text);
  if (!o || o[0] === 0 || o[0] === 127) return 'unknown';
  if (o[0] === 100 && o[1] >= 64 && o[1] <= 127) return 'cgnat';
  if (o[0] === 10 || (o[0] === 172 && o[1] >= 16 && o[1] <= 31) || (o[0] === 192 && o[1] === 168)) return 'private';
  if (o[0] === 169 && o[1] === 254) return 'unknown';
  return 'public';
}

/** Bytes per second as a rate in megabits or gigabits per second, with the fraction digits to show. */
export function rate(bytesPerSecond: number): { value: number; unit: 'mbps' | 'gbps'; fractionDigits: number } {
  const megabits = (bytesPerSecond * 8) / 1_000_000;
  if (megabits >= 1000) return { value: megabits / 1000, unit: 'gbps', fractionDigits: 2 };
  return { value: megabits, unit: 'mbps', fractionDigits: megabits < 10 ? 1 : 0 };
}

/** Keeps an address or a name in its own order inside a sentence of the other direction. */
export function isolate(text: string): string {
  return '\u2068' + text + '\u2069';
}

// Control characters other than tab, line feed and carriage return.
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;
const ESCAPED_CHAR = /_x[0-9A-Fa-f]{4}_/;

/** A text the gateway sent for showing, cleaned; null when it is not fit to show as it is. */
export function safeGatewayText(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  if (CONTROL.test(value)) return null;
  const cleaned = value.replace(/\s+/g, ' ').trim();
  if (cleaned === '' || cleaned.length > 240) return null;
  if (cleaned.includes('<') || cleaned.includes('>') || ESCAPED_CHAR.test(cleaned)) return null;
  return cleaned;
}

export type PortSpec = { kind: 'single'; value: number } | { kind: 'range'; value: [number, number] };

/**
 * A typed port or port range: one number of one to five digits from 1 to 65535, or two joined by ":" or "-"
 * (blanks allowed around the sign) with 1 <= first <= last <= 65535. Null for anything else.
 */
export function parsePortSpec(text: string): PortSpec | null {
  const plain = text.trim();
  const range = /^(\d{1,5})\s*[:-]\s*(\d{1,5})$/.exec(plain);
  if (range) {
    const first = Number(range[1]);
    const last = Number(range[2]);
    return first >= 1 && first <= last && last <= 65535 ? { kind: 'range', value: [first, last] } : null;
  }
  if (!/^\d{1,5}$/.test(plain)) return null;
  const port = Number(plain);
  return port >= 1 && port <= 65535 ? { kind: 'single', value: port } : null;
}

/** A stored port or range as text: the port's number, or first, the separator and last. */
export function portSpecText(spec: unknown, separator: string): string {
  if (spec === null || typeof spec !== 'object') return '';
  const { kind, value } = spec as { kind?: unknown; value?: unknown };
  if (kind === 'single' && typeof value === 'number') return String(value);
  if (kind === 'range' && Array.isArray(value) && value.length === 2) return `${value[0]}${separator}${value[1]}`;
  return '';
}
