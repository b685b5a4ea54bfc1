// Gateway groups (which internet line traffic prefers): where they are used, renaming them with every reference,
// and the member rows of the group dialog.
import { list_of, rules_of, type Doc } from './rules';

export interface GroupMember {
  wan_id: string;
  tier: number;
}

export interface GatewayGroup {
  name: string;
  description?: string;
  members: GroupMember[];
  [key: string]: unknown;
}

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

export function gateway_groups_of(doc: Doc): GatewayGroup[] {
  return list_of<GatewayGroup>(doc, 'gateway_groups').filter((g) => isObject(g) && typeof g.name === 'string');
}

export function wan_ids_of(doc: Doc): string[] {
  return list_of(doc, 'wans')
    .filter(isObject)
    .map((w) => w.id)
    .filter((id): id is string => typeof id === 'string');
}

/** The places (from 1) of the rules that send traffic over the group. */
export function group_rule_orders(doc: Doc, name: string): number[] {
  const out: number[] = [];
  rules_of(doc).forEach((r, i) => {
    if (r.gateway === name) out.push(i + 1);
  });
  return out;
}

/**
 * Renames every reference to the group `from`, in place: the rules' `gateway` and the `line` of devices and device
 * groups, which may name a group as well as a single line.
 */
export function rename_gateway_group(doc: Doc, from: string, to: string): void {
  for (const r of list_of(doc.firewall, 'rules').filter(isObject)) if (r.gateway === from) r.gateway = to;
  for (const key of ['devices', 'device_groups']) {
    for (const item of list_of(doc, key).filter(isObject)) if (item.line === from) item.line = to;
  }
}

/** A member row of the dialog; an empty line means none chosen. */
export interface MemberRow {
  line: string;
  tier: number;
}

/** The lines a row may choose: its own and those not chosen in another row. */
export function member_line_options(wans: readonly string[], rows: readonly MemberRow[], index: number): string[] {
  const taken = new Set(rows.filter((_, i) => i !== index).map((r) => r.line));
  return wans.filter((w) => !taken.has(w));
}

/** The row that "Add line" adds: the first line not chosen yet with tier 1; null when every line is chosen. */
export function next_member_row(wans: readonly string[], rows: readonly MemberRow[]): MemberRow | null {
  const taken = new Set(rows.map((r) => r.line));
  const free = wans.find((w) => !taken.has(w));
  return free === undefined ? null : { line: free, tier: 1 };
}

export interface GroupFormErrors {
  name?: string;
  members?: string;
}

/** The group dialog's checks; `own` is the edited group's name. */
export function group_form_errors(
  name: string,
  rows: readonly MemberRow[],
  groups: readonly GatewayGroup[],
  wans: readonly string[],
  own: string | null,
): GroupFormErrors {
  const errors: GroupFormErrors = {};
  const trimmed = name.trim();
  if (trimmed === '') errors.name = 'firewallErrorRequired';
  else if (groups.some((g) => g.name !== own && g.name === trimmed)) errors.name = 'firewallErrorNameTaken';
  if (wans.length > 0 && rows.every((r) => r.line === '')) errors.members = 'firewallErrorGroupEmpty';
  return errors;
}

export function members_of_rows(rows: readonly MemberRow[]): GroupMember[] {
  return rows.filter((r) => r.line !== '').map((r) => ({ wan_id: r.line, tier: r.tier }));
}

/** Members for display: sorted by tier, lowest (preferred) first. */
export function members_by_tier(group: GatewayGroup): GroupMember[] {
  return (Array.isArray(group.members) ? group.members.filter(isObject) : []).slice().sort((a, b) => a.tier - b.tier);
}
