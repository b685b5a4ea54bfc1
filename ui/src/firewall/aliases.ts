// Firewall aliases: where the document refers to an alias by name (rules, traffic classes, port forwards, manual
// outbound NAT entries and block-list targets), counting and renaming those references, and the alias dialog's
// checks of names and values.
import { isCidr, isIPv4 } from '../i18n/netvalues';
import { aliases_of, firewall_of, list_of, parse_port_range, rules_of, type Alias, type AliasKind, type Doc } from './rules';

export type AliasReference =
  | { kind: 'rule'; order: number }
  | { kind: 'limiter'; name: string }
  | { kind: 'port_forward'; description: string }
  | { kind: 'outbound_nat'; id: string }
  | { kind: 'block'; name: string };

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

/** Whether a value ({kind, value}) names the alias. */
const names = (v: unknown, name: string) => isObject(v) && v.kind === 'alias' && v.value === name;

/** Points a value that names `from` at `to`. */
function renameValue(v: unknown, from: string, to: string): void {
  if (isObject(v) && v.kind === 'alias' && v.value === from) v.value = to;
}

const trafficClasses = (doc: Doc) => list_of(doc.traffic, 'classes').filter(isObject);
const portForwards = (doc: Doc) => list_of(firewall_of(doc), 'port_forwards').filter(isObject);
const blockEntries = (doc: Doc) => list_of(firewall_of(doc), 'block_list').filter(isObject);
function natEntries(doc: Doc): Obj[] {
  const nat = firewall_of(doc).outbound_nat;
  if (!isObject(nat) || nat.type !== 'manual') return [];
  return list_of(nat, 'entries').filter(isObject);
}

const textOf = (v: unknown) => (typeof v === 'string' || typeof v === 'number' ? String(v) : '');

/** Every place that refers to the alias, in the order rules, traffic classes, port forwards, NAT entries, block list. */
export function alias_references(doc: Doc, name: string): AliasReference[] {
  const out: AliasReference[] = [];
  rules_of(doc).forEach((r, i) => {
    if (names(r.source, name) || names(r.destination, name) || names(r.dest_ports, name)) out.push({ kind: 'rule', order: i + 1 });
  });
  for (const c of trafficClasses(doc)) {
    if (names(c.remote, name) || names(c.remote_ports, name)) out.push({ kind: 'limiter', name: textOf(c.name) });
  }
  for (const f of portForwards(doc)) {
    if (names(f.external_port, name)) out.push({ kind: 'port_forward', description: textOf(f.description) || textOf(f.id) });
  }
  for (const e of natEntries(doc)) {
    if (names(e.source, name)) out.push({ kind: 'outbound_nat', id: textOf(e.id) });
  }
  // A block entry that targets the alias blocks its addresses: it is a use like any other.
  for (const b of blockEntries(doc)) {
    if (names(b.target, name)) out.push({ kind: 'block', name: textOf(b.note).trim() || textOf(b.id) });
  }
  return out;
}

/** The use count of every alias of the document, by name. */
export function alias_use_counts(doc: Doc): Map<string, number> {
  const counts = new Map<string, number>();
  for (const a of aliases_of(doc)) counts.set(a.name, alias_references(doc, a.name).length);
  return counts;
}

/** Renames every reference to the alias `from` in the document, in place. */
export function rename_alias(doc: Doc, from: string, to: string): void {
  for (const r of list_of(firewall_of(doc), 'rules').filter(isObject)) {
    renameValue(r.source, from, to);
    renameValue(r.destination, from, to);
    renameValue(r.dest_ports, from, to);
  }
  for (const c of trafficClasses(doc)) {
    renameValue(c.remote, from, to);
    renameValue(c.remote_ports, from, to);
  }
  for (const f of portForwards(doc)) renameValue(f.external_port, from, to);
  for (const e of natEntries(doc)) renameValue(e.source, from, to);
  for (const b of blockEntries(doc)) renameValue(b.target, from, to);
}

export const ALIAS_NAME = /^[A-Za-z_][A-Za-z0-9_-]{0,63}$/;

/** The name error of the alias dialog, or null; `own` is the edited alias's name. */
export function alias_name_error(name: string, aliases: readonly Alias[], own: string | null): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'firewallErrorRequired';
  if (!ALIAS_NAME.test(trimmed)) return 'firewallErrorAliasName';
  const fold = (s: string) => s.replace(/-/g, '_');
  if (aliases.some((a) => a.name !== own && fold(a.name) === fold(trimmed))) return 'firewallErrorNameTaken';
  return null;
}

export function valid_url_value(value: string): boolean {
  if (value.length > 512 || !value.startsWith('https://') || value.includes('@') || value.includes('#')) return false;
  const rest = value.slice('https://'.length);
  const host = rest.split(/[/?]/)[0]!;
  return host !== '' && host.includes('.') && !/\s/.test(host);
}

export function valid_alias_value(kind: AliasKind, value: string): boolean {
  switch (kind) {
    case 'port':
      return parse_port_range(value) !== null;
    case 'url':
      return valid_url_value(value);
    default:
      return !/\s/.test(value) && (value.includes('/') ? isCidr(value) : isIPv4(value));
  }
}

export type AliasValuesCheck =
  | { values: string[]; error?: undefined }
  | { values?: undefined; error: { key: string; params?: { line: number; value: string } } };

/** The values text, one per line: trimmed, empty lines skipped (but counted for line numbers). */
export function parse_alias_values(kind: AliasKind, text: string): AliasValuesCheck {
  const values: string[] = [];
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const value = lines[i]!.trim();
    if (value === '') continue;
    if (!valid_alias_value(kind, value)) {
      return {
        error: { key: kind === 'url' ? 'firewallErrorAliasUrlLine' : 'firewallErrorAliasValueLine', params: { line: i + 1, value } },
      };
    }
    values.push(value);
  }
  if (values.length === 0) return { error: { key: 'firewallErrorAliasEmpty' } };
  return { values };
}

/** The count shown under the values: non-empty trimmed lines. */
export function alias_value_count(text: string): number {
  return text.split('\n').filter((l) => l.trim() !== '').length;
}

/** The alias filters of the aliases tab. */
export type AliasFilter = 'all' | 'addresses' | 'ports' | 'url';
export function alias_in_filter(alias: Alias, filter: AliasFilter): boolean {
  switch (filter) {
    case 'addresses':
      return alias.kind === 'host' || alias.kind === 'network';
    case 'ports':
      return alias.kind === 'port';
    case 'url':
      return alias.kind === 'url';
    default:
      return true;
  }
}
