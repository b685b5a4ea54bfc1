// The web filter's rules without a screen: reading the `filtering` member with its defaults, the switch rule,
// the edits of categories and site lists, site name checks, the state banner and the recent blocks.
import type { ConnectionRecord, DeviceChoice } from '../logs/connections';

export const CATEGORIES: readonly { id: string; label: string }[] = [
  { id: 'malware', label: 'filterCatMalware' },
  { id: 'ads', label: 'filterCatAds' },
  { id: 'adult', label: 'filterCatAdult' },
  { id: 'gambling', label: 'filterCatGambling' },
  { id: 'vpn_proxy', label: 'filterCatVpnProxy' },
  { id: 'doh', label: 'filterCatDoh' },
  { id: 'social', label: 'filterCatSocial' },
  { id: 'dating', label: 'filterCatDating' },
  { id: 'piracy', label: 'filterCatPiracy' },
  { id: 'hacking', label: 'filterCatHacking' },
  { id: 'fakenews', label: 'filterCatFakenews' },
];

export const MAX_SITES = 1000;

export interface Filtering {
  enabled: boolean;
  default_categories: string[];
  block_domains: string[];
  allow_domains: string[];
  force_gateway_dns: boolean;
}

export type SiteList = 'block_domains' | 'allow_domains';

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** The filter as the document holds it; a document without `filtering` reads as the gateway's defaults. */
export function readFiltering(doc: Record<string, unknown> | null | undefined): Filtering {
  const member = doc?.filtering;
  if (member === null || member === undefined || typeof member !== 'object' || Array.isArray(member)) {
    return { enabled: false, default_categories: ['malware'], block_domains: [], allow_domains: [], force_gateway_dns: true };
  }
  const f = member as Record<string, unknown>;
  return {
    enabled: f.enabled === true,
    default_categories: texts(f.default_categories),
    block_domains: texts(f.block_domains),
    allow_domains: texts(f.allow_domains),
    force_gateway_dns: f.force_gateway_dns !== false,
  };
}

/** The device groups of the document (absent: none). */
export function deviceGroups(doc: Record<string, unknown> | null | undefined): Record<string, unknown>[] {
  const groups = doc?.device_groups;
  return Array.isArray(groups) ? groups.filter((g): g is Record<string, unknown> => g !== null && typeof g === 'object') : [];
}

export function hasRules(f: Filtering): boolean {
  return f.default_categories.length > 0 || f.block_domains.length > 0 || f.allow_domains.length > 0;
}

/** On exactly when there is something to filter; a filter that is on makes devices use the gateway's lookups. */
export function syncFilterEnabled(f: Filtering): void {
  f.enabled = hasRules(f);
  if (f.enabled) f.force_gateway_dns = true;
}

/** Whether the document's switch disagrees with its rules, so that opening the screen must set it right. */
export function needsReconcile(f: Filtering): boolean {
  const rules = hasRules(f);
  return f.enabled !== rules || (rules && !f.force_gateway_dns);
}

/**
 * A change of the document's filter: `edit` changes a copy read with the defaults (false: nothing to change);
 * then the switch rule, and the member is written back with any other fields it holds kept.
 */
export function filteringChange(edit: (f: Filtering) => boolean | void) {
  return (doc: Record<string, unknown>): boolean => {
    const f = readFiltering(doc);
    if (edit(f) === false) return false;
    syncFilterEnabled(f);
    const old = doc.filtering !== null && typeof doc.filtering === 'object' && !Array.isArray(doc.filtering) ? doc.filtering : {};
    doc.filtering = { ...(old as Record<string, unknown>), ...f };
    return true;
  };
}

/** The start-up reconciliation's change: only the switch rule, nothing when the switch already agrees. */
export const reconcileChange = filteringChange((f) => needsReconcile(f));

export function toggleCategory(f: Filtering, id: string): void {
  const at = f.default_categories.indexOf(id);
  if (at >= 0) f.default_categories.splice(at, 1);
  else f.default_categories.push(id);
}

/** Removes a site from its list; false when it is no longer there. */
export function removeSite(f: Filtering, list: SiteList, name: string): boolean {
  const at = f[list].indexOf(name);
  if (at < 0) return false;
  f[list].splice(at, 1);
  return true;
}

/** Appends the names not yet in the list; false when every one is there already. */
export function appendSites(f: Filtering, list: SiteList, names: readonly string[]): boolean {
  const add = names.filter((n) => !f[list].includes(n));
  if (add.length === 0) return false;
  f[list].push(...add);
  return true;
}

/** A site name from what was typed (a web address, a wildcard, a name with a port): null when nothing is left. */
export function normalizeSite(text: string): string | null {
  let s = text.trim().toLowerCase();
  s = s.replace(/^[a-z][a-z0-9+.-]*:\/\//, '');
  const cut = s.search(/[/?#]/);
  if (cut >= 0) s = s.slice(0, cut);
  const colon = s.indexOf(':');
  if (colon >= 0) s = s.slice(0, colon);
  if (s.startsWith('*.')) s = s.slice(2);
  s = s.replace(/\.+$/, '');
  return s === '' ? null : s;
}

const LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;

export function isValidSite(name: string): boolean {
  return name.length <= 253 && name.includes('.') && name.split('.').every((part) => LABEL.test(part));
}

export type ParsedSites = { error: 'required' } | { error: 'invalid'; list: string[] } | { names: string[] };

/** The typed lines as site names: one per line, blank lines dropped, repeats dropped; invalid lines as typed. */
export function parseSiteLines(text: string): ParsedSites {
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
  if (lines.length === 0) return { error: 'required' };
  const invalid: string[] = [];
  const names: string[] = [];
  for (const line of lines) {
    const name = normalizeSite(line);
    if (name === null || !isValidSite(name)) invalid.push(line);
    else if (!names.includes(name)) names.push(name);
  }
  if (invalid.length > 0) return { error: 'invalid', list: invalid };
  return { names };
}

export type AddCheck = { error: 'otherList'; list: string[] } | { error: 'limit' } | { add: string[] };

/** What adding the names to a list would do, against the document just read. */
export function checkAdd(f: Filtering, list: SiteList, names: readonly string[]): AddCheck {
  const other = f[list === 'block_domains' ? 'allow_domains' : 'block_domains'];
  const clash = names.filter((n) => other.includes(n));
  if (clash.length > 0) return { error: 'otherList', list: clash };
  const add = names.filter((n) => !f[list].includes(n));
  if (f[list].length + add.length > MAX_SITES) return { error: 'limit' };
  return { add };
}

// --- the filter's status -------------------------------------------------------------------------------------

export interface FilterStatus {
  dns?: { state?: string; queries?: number; blocked?: number; blocked_by_category?: [string, number][] };
  lists?: {
    state?: string;
    categories?: { id: string; domains?: number; loaded?: boolean }[];
    last_check_unix?: number | null;
    last_error?: string | null;
    generated_at?: string | null;
  };
}

function listCategory(status: FilterStatus | null, id: string) {
  return status?.lists?.categories?.find((c) => c?.id === id);
}

const sitesOf = (status: FilterStatus | null, id: string) => {
  const n = listCategory(status, id)?.domains;
  return typeof n === 'number' ? n : 0;
};

/** The tiles' order: adult first and the rest by the size of their lists once any list has sites. */
export function categoryOrder(status: FilterStatus | null): string[] {
  const base = CATEGORIES.map((c) => c.id);
  const any = (status?.lists?.categories ?? []).some((c) => typeof c?.domains === 'number' && c.domains > 0);
  if (!any) return base;
  const rest = base.filter((id) => id !== 'adult');
  // Array sort is stable: equal sizes keep the base order.
  rest.sort((a, b) => sitesOf(status, b) - sitesOf(status, a));
  return ['adult', ...rest];
}

export function blockedOf(status: FilterStatus | null, id: string): number {
  const pair = status?.dns?.blocked_by_category?.find((p) => Array.isArray(p) && p[0] === id);
  return pair && typeof pair[1] === 'number' ? pair[1] : 0;
}

/** The line under a tile's label. */
export function tileNote(status: FilterStatus | null, id: string): { key: string; domains?: number; blocked?: number } | null {
  if (!status) return null;
  const state = status.lists?.state;
  if (state === 'ok' && sitesOf(status, id) > 0) {
    return { key: 'filterCategoriesStats', domains: sitesOf(status, id), blocked: blockedOf(status, id) };
  }
  if (state !== 'ok') return { key: 'filterCategoriesInactive' };
  return null;
}

/** A date-time text read as Unix seconds; null when it does not read. */
export function stampOf(text: unknown): number | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

/** The caption below the tiles: whether the chosen categories' lists are there, and when they were made. */
export function categoriesCaption(status: FilterStatus | null, f: Filtering): { key: string; stamp?: number } | null {
  if (!status) return null;
  const missing = f.default_categories.some((id) => listCategory(status, id)?.loaded !== true);
  if (status.lists?.state !== 'ok' || missing) return { key: 'filterCategoriesInactive' };
  const stamp = stampOf(status.lists?.generated_at);
  return stamp === null ? null : { key: 'filterCategoriesUpdated', stamp };
}

export function groupsOverriding(doc: Record<string, unknown> | null | undefined): number {
  return deviceGroups(doc).filter((g) => g.categories !== null && g.categories !== undefined).length;
}

export interface StateBanner {
  kind: 'muted' | 'danger' | 'warning' | 'success';
  key: string;
  /** The key of a detail text, or the gateway's own text. */
  detailKey?: string;
  detailText?: string;
  tip?: string;
  /** `{time}` of the text: a moment to show relative to now. */
  time?: number | null;
}

/** The banner over the screen; the first case that matches wins. */
export function stateBanner(f: Filtering, status: FilterStatus): StateBanner {
  const dns = status.dns?.state ?? 'off';
  const lists = status.lists?.state;
  const last = status.lists?.last_check_unix;
  const time = typeof last === 'number' ? last : null;
  if (!hasRules(f)) return { kind: 'muted', key: 'filterStateOff' };
  if (dns === 'failed') return { kind: 'danger', key: 'gateway.internet.strip.filterBroken', detailKey: 'gateway.internet.blocking.error' };
  if (dns === 'off') return { kind: 'warning', key: 'filterNotApplied' };
  if (lists === 'waiting_for_server') return { kind: 'warning', key: 'filterStateWaiting', tip: 'filterStateWaitingAbout' };
  if (lists === 'inactive') return { kind: 'warning', key: 'filterListsLoading' };
  if (lists === 'error') {
    const error = status.lists?.last_error;
    return { kind: 'danger', key: 'filterStateError', time, ...(typeof error === 'string' && error ? { detailText: error } : {}) };
  }
  return { kind: 'success', key: 'filterStateOk', time };
}

/** The pills after the banner's text when there are rules. */
export function statePills(f: Filtering, status: FilterStatus): { key: string; params: Record<string, unknown>; stamp?: number }[] {
  if (!hasRules(f)) return [];
  const pills: { key: string; params: Record<string, unknown>; stamp?: number }[] = [
    { key: 'filterPillLookups', params: { queries: status.dns?.queries ?? 0, blocked: status.dns?.blocked ?? 0 } },
  ];
  const stamp = stampOf(status.lists?.generated_at);
  if (stamp !== null) {
    pills.push({ key: status.lists?.state === 'ok' ? 'filterPillListsUpdated' : 'filterPillListsStale', params: {}, stamp });
  }
  return pills;
}

// --- recent blocks ---------------------------------------------------------------------------------------------

export type RecentKind = 'all' | 'dns' | 'connection';
export type RecentView = 'grouped' | 'everyHost';

export interface RecentBlockRow {
  key: string;
  at: number;
  mac: string;
  ip: string;
  site: string;
  hosts: number;
  category: string | null;
  dns: boolean;
  attempts: number;
}

export const RECENT_LIMIT = 1000;
export const RECENT_SHOWN = 500;

/** The records the card shows of a reply: the web filter's blocks of the chosen kind, at most 500. */
export function recentRecords(records: readonly ConnectionRecord[] | null | undefined, kind: RecentKind): ConnectionRecord[] {
  return (records ?? [])
    .filter((r) => r?.block_reason === 'web_filter')
    .filter((r) => (kind === 'dns' ? r.dst_port === 53 : kind === 'connection' ? r.dst_port !== 53 : true))
    .slice(0, RECENT_SHOWN);
}

const SECOND_LEVEL = new Set([
  'com.tr', 'net.tr', 'org.tr', 'gov.tr', 'edu.tr', 'co.uk', 'org.uk', 'ac.uk', 'com.br', 'com.au', 'co.jp',
  'com.cn', 'co.kr', 'com.mx', 'com.ar', 'co.in', 'com.pl', 'com.ua',
]);

/** The part of a site name that its owner registered: the last two labels, three under a country's second level. */
export function registrableSite(name: string): string {
  const labels = name.split('.');
  if (labels.length <= 2) return name;
  const lastTwo = labels.slice(-2).join('.');
  return SECOND_LEVEL.has(lastTwo) ? labels.slice(-3).join('.') : lastTwo;
}

function rowOf(r: ConnectionRecord): RecentBlockRow {
  const site = r.domain ? r.domain : '-';
  return {
    key: [r.started_at, r.ip ?? '', r.lan_port ?? '', r.protocol ?? '', site].join('|'),
    at: r.started_at,
    mac: (r.mac ?? '').toLowerCase(),
    ip: r.ip ?? '',
    site,
    hosts: 1,
    category: r.category ?? null,
    dns: r.dst_port === 53,
    attempts: typeof r.attempts === 'number' ? r.attempts : 1,
  };
}

/** The rows of a view: every record in the reply's order, or folded by device address and registrable site. */
export function recentRows(records: readonly ConnectionRecord[], view: RecentView): RecentBlockRow[] {
  const rows = records.map(rowOf);
  if (view === 'everyHost') return rows;
  const folded = new Map<string, { row: RecentBlockRow; names: Set<string> }>();
  for (const row of rows) {
    const site = row.site === '-' ? '-' : registrableSite(row.site);
    const key = [row.ip, site, row.dns ? 'dns' : 'conn', row.category ?? ''].join('|');
    const seen = folded.get(key);
    if (!seen) {
      folded.set(key, { row: { ...row, key, site, hosts: 1 }, names: new Set([row.site]) });
      continue;
    }
    seen.names.add(row.site);
    seen.row.attempts += row.attempts;
    seen.row.hosts = seen.names.size;
    if (row.at > seen.row.at) {
      seen.row.at = row.at;
      if (row.mac) seen.row.mac = row.mac;
    }
  }
  return [...folded.values()].map((v) => v.row).sort((a, b) => b.at - a.at);
}

/** The device column: the name of the device choice with the row's MAC, else the row's address. */
export function deviceName(row: RecentBlockRow, choices: readonly DeviceChoice[]): string {
  return choices.find((c) => row.mac !== '' && c.mac === row.mac)?.name ?? row.ip;
}

/** The reason column's dictionary key, or the category id itself when it is not one of ours. */
export function reasonText(category: string | null, t: (key: string) => string): string {
  if (!category) return '-';
  const key = categoryLabelKey(category);
  return key ? t(key) : category;
}

/** A blocking reason's label key ("custom" is the venue's own block list), or null for an id outside the table. */
export function categoryLabelKey(id: string): string | null {
  if (id === 'custom') return 'filterRecentCustomReason';
  return CATEGORIES.find((c) => c.id === id)?.label ?? null;
}
