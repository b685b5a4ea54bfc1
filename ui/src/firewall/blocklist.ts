// The firewall's IP block list: reading it, the id of a new entry, the target entry's parsing and the duplicate
// and lockout tests of the entry dialog. Other screens add entries with `next_block_id` too.
import { isIPv4 } from '../i18n/netvalues';
import { covers_address, firewall_of, list_of, type AddressValue, type Alias, type Doc, type Parsed } from './rules';

export interface BlockEntry {
  id: string;
  enabled: boolean;
  target: AddressValue;
  ports: null;
  protocol: 'any';
  note: string;
}

export function block_list_of(doc: Doc): BlockEntry[] {
  return list_of<BlockEntry>(firewall_of(doc), 'block_list').filter(
    (e) => e !== null && typeof e === 'object' && !Array.isArray(e),
  );
}

/** "block-" and the smallest whole number from 1 that no entry's id uses. */
export function next_block_id(entries: readonly unknown[]): string {
  const used = new Set<string>();
  for (const e of entries) {
    if (e !== null && typeof e === 'object' && typeof (e as { id?: unknown }).id === 'string') used.add((e as { id: string }).id);
  }
  let n = 1;
  while (used.has('block-' + n)) n++;
  return 'block-' + n;
}

/** The target entry of the block entry dialog: an address, a network, or a host or network alias. */
export function parse_block_target(text: string, aliases: readonly Alias[]): Parsed<AddressValue> {
  const entry = text.trim();
  if (entry === '') return { error: 'firewallErrorBlockTargetRequired' };
  const alias = aliases.find((a) => a.name === entry);
  if (alias) {
    return alias.kind === 'host' || alias.kind === 'network'
      ? { value: { kind: 'alias', value: entry } }
      : { error: 'firewallErrorBlockTargetInvalid' };
  }
  const parts = entry.split('/');
  // The address part must be exact: no blanks inside the entry.
  if (/\s/.test(entry) || !isIPv4(parts[0]!)) return { error: 'firewallErrorBlockTargetInvalid' };
  if (parts.length === 1) return { value: { kind: 'ip', value: entry } };
  if (parts.length === 2 && /^\d{1,2}$/.test(parts[1]!) && Number(parts[1]) <= 32) {
    return { value: { kind: 'cidr', value: entry } };
  }
  return { error: 'firewallErrorBlockTargetInvalid' };
}

const sameTarget = (a: AddressValue | null | undefined, b: AddressValue) =>
  !!a && a.kind === b.kind && String(a.value ?? '') === String(b.value ?? '');

/** Whether another entry (another id) already has this target, enabled or not. */
export function block_duplicate(entries: readonly BlockEntry[], target: AddressValue, ownId: string | null): boolean {
  return entries.some((e) => e.id !== ownId && sameTarget(e.target, target));
}

/** Whether blocking the target would take in the LAN address (the lockout check's destination test). */
export function block_covers_lan(target: AddressValue | null | undefined, aliases: readonly Alias[], lan: string | null): boolean {
  if (!lan || !target) return false;
  return covers_address(target, aliases, lan);
}
