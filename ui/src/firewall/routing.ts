// The policy routing dialog's checks, worked out on every edit: whether the entries select anything, whether the
// destination takes in the local network (which must never leave over an internet line), whether an alias named is
// empty, and whether an enabled routing rule already sends the same traffic over a line.
import { cidrContains, isCidr } from '../i18n/netvalues';
import {
  address_text,
  aliases_of,
  lan_address_of,
  port_text,
  rules_of,
  type AddressValue,
  type Doc,
  type PortValue,
  type RuleProtocol,
} from './rules';

export interface RoutingForm {
  ports: string;
  destination: string;
  /** The source picker's kind; `sourceEntry` is its "ip" entry. */
  sourceKind: 'any' | 'group' | 'device' | 'ip';
  sourceEntry: string;
  protocol: RuleProtocol;
  line: string;
}

/** The parsed values, each null when its entry has an error. */
export interface RoutingValues {
  source: AddressValue | null;
  destination: AddressValue | null;
  ports: PortValue | undefined;
}

export type RoutingStatus =
  | { kind: 'coversLan' }
  | { kind: 'duplicate'; line: string }
  | { kind: 'selectsNothing' }
  | { kind: 'emptyAlias'; name: string }
  | { kind: 'summary' }
  | { kind: 'pickLine' };

export function selects_nothing(form: RoutingForm): boolean {
  return form.ports.trim() === '' && form.destination.trim() === '' && form.sourceKind === 'any' && form.protocol === 'any';
}

export function routing_covers_lan(form: RoutingForm, doc: Doc): boolean {
  const entry = form.destination.trim();
  if (aliases_of(doc).some((a) => a.name === entry)) return false;
  if (entry === '0.0.0.0/0') return true;
  const lan = lan_address_of(doc);
  return lan !== null && isCidr(entry) && cidrContains(entry, lan);
}

export function empty_alias(form: RoutingForm, doc: Doc): string | null {
  const aliases = aliases_of(doc);
  const entries = [form.ports, form.destination, ...(form.sourceKind === 'ip' ? [form.sourceEntry] : [])];
  for (const raw of entries) {
    const alias = aliases.find((a) => a.name === raw.trim());
    if (alias && (!Array.isArray(alias.values) || alias.values.length === 0)) return alias.name;
  }
  return null;
}

/** The protocols a rule's protocol stands for: "any" is TCP and UDP, so it never overlaps ICMP. */
function protocolSet(p: string): string[] {
  return p === 'any' ? ['tcp', 'udp'] : [p];
}

export function protocols_overlap(a: string, b: string): boolean {
  const bs = protocolSet(b);
  return protocolSet(a).some((p) => bs.includes(p));
}

/** The line of an enabled routing rule that already sends this traffic; null when there is none. */
export function routing_duplicate(form: RoutingForm, values: RoutingValues, doc: Doc): string | null {
  if (form.line === '' || !values.source || !values.destination || values.ports === undefined) return null;
  const source = address_text(values.source);
  const destination = address_text(values.destination);
  const ports = port_text(values.ports);
  for (const r of rules_of(doc)) {
    if (r.enabled === false || typeof r.gateway !== 'string' || r.gateway === '') continue;
    if (address_text(r.source) !== source || address_text(r.destination) !== destination) continue;
    if (port_text(r.dest_ports) !== ports) continue;
    if (protocols_overlap(r.protocol, form.protocol)) return r.gateway;
  }
  return null;
}

/** The status line: the first that applies of covers-LAN, duplicate, selects-nothing, empty alias, summary. */
export function routing_status(form: RoutingForm, values: RoutingValues, doc: Doc): RoutingStatus {
  if (routing_covers_lan(form, doc)) return { kind: 'coversLan' };
  const duplicate = routing_duplicate(form, values, doc);
  if (duplicate !== null) return { kind: 'duplicate', line: duplicate };
  if (selects_nothing(form)) return { kind: 'selectsNothing' };
  if (form.line === '') return { kind: 'pickLine' };
  const empty = empty_alias(form, doc);
  return empty !== null ? { kind: 'emptyAlias', name: empty } : { kind: 'summary' };
}

/** Save is offered when a line is chosen and the entries neither select nothing, cover the LAN nor duplicate. */
export function routing_can_save(form: RoutingForm, values: RoutingValues, doc: Doc): boolean {
  return (
    form.line !== '' &&
    !selects_nothing(form) &&
    !routing_covers_lan(form, doc) &&
    routing_duplicate(form, values, doc) === null
  );
}
