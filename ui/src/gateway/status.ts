// The rules of the internet status screen: what the gateway's replies say about the lines, the one-line summary,
// the banners, the ranked alerts and the detector of slow lines. Pure: the view feeds them the replies it holds.
import { translate as t } from '../i18n/language';
import { addressClass, isolate, parseIPv4, safeGatewayText } from '../i18n/netvalues';

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);
const obj = (v: unknown): Obj => (isObj(v) ? v : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// --- the replies ------------------------------------------------------------------------------------------

export interface StatusReply {
  setup_needed: boolean;
  natState: string;
  natMessage: unknown;
  degraded: unknown;
  shaperState: string;
  version: string | null;
  uptime: number | null;
}

export function readStatus(body: unknown): StatusReply {
  const b = obj(body);
  return {
    setup_needed: b.setup_needed === true,
    natState: text(obj(b.nat).state),
    natMessage: obj(b.nat).message ?? null,
    degraded: b.degraded ?? null,
    shaperState: text(obj(b.shaper).state),
    version: typeof b.version === 'string' ? b.version : null,
    uptime: num(b.uptime_seconds),
  };
}

export interface WanLine {
  id: string;
  state: string;
  rtt_ms: number | null;
  loss_pct: number | null;
  target: string;
  address: string;
}

export interface LineTraffic {
  down_bps: number;
  up_bps: number;
  peak_down_bps: number | null;
  peak_up_bps: number | null;
}

export interface RouteNote {
  code: string;
  wan_id: string;
}

export interface WansReply {
  wans: WanLine[];
  default_wan: string;
  routing_unsupported: boolean;
  route_notes: RouteNote[];
  traffic: Record<string, LineTraffic>;
}

export function readWans(body: unknown): WansReply {
  const b = obj(body);
  const traffic: Record<string, LineTraffic> = {};
  for (const [id, entry] of Object.entries(obj(b.traffic))) {
    if (!isObj(entry)) continue;
    traffic[id] = {
      down_bps: num(entry.down_bps) ?? 0,
      up_bps: num(entry.up_bps) ?? 0,
      peak_down_bps: num(entry.peak_down_bps),
      peak_up_bps: num(entry.peak_up_bps),
    };
  }
  return {
    wans: list(b.wans)
      .filter(isObj)
      .map((w) => ({
        id: text(w.id),
        state: text(w.state),
        rtt_ms: num(w.rtt_ms),
        loss_pct: num(w.loss_pct),
        target: text(w.target),
        address: text(w.address),
      })),
    default_wan: text(b.default_wan),
    routing_unsupported: b.routing_unsupported === true,
    route_notes: list(b.route_notes)
      .filter(isObj)
      .map((n) => ({ code: text(n.code), wan_id: typeof n.wan_id === 'string' ? n.wan_id : '' })),
    traffic,
  };
}

export interface FilteringStatus {
  dnsState: string;
  listsState: string;
}

export function readFiltering(body: unknown): FilteringStatus {
  const b = obj(body);
  return { dnsState: text(obj(b.dns).state), listsState: text(obj(b.lists).state) };
}

export interface Lease {
  mac: string;
  ip: string;
  detected_kind: string;
}

export function readLeases(body: unknown): Lease[] {
  return list(body)
    .filter(isObj)
    .map((l) => ({ mac: text(l.mac), ip: text(l.ip), detected_kind: text(l.detected_kind) }));
}

/** The document a screen reads: the pending one when a change waits, else the one in force. */
export function documentOf(answer: unknown): Obj | null {
  const a = obj(answer);
  const doc = a.pending ?? a.current;
  return isObj(doc) ? doc : null;
}

// --- lines, states and roles ------------------------------------------------------------------------------

export type Tone = 'success' | 'warning' | 'danger' | 'neutral';
export type DisplayState = 'working' | 'trouble' | 'down' | 'checking';

export const STATE_SHOWN: Record<DisplayState, { key: string; tone: Tone }> = {
  working: { key: 'wanUp', tone: 'success' },
  trouble: { key: 'internet.lines.stateTrouble', tone: 'warning' },
  down: { key: 'internet.lines.stateDown', tone: 'danger' },
  checking: { key: 'setupStatusChecking', tone: 'neutral' },
};

export function displayState(line: WanLine | undefined): DisplayState {
  switch (line?.state) {
    case 'up':
      return 'working';
    case 'degraded':
      return 'trouble';
    case 'down':
      return 'down';
    default:
      return 'checking';
  }
}

export interface DocLine {
  id: string;
  priority: number;
  monitor_ip: string;
}

function docLine(w: Obj): DocLine {
  return { id: text(w.id), priority: num(w.priority) ?? 0, monitor_ip: text(w.monitor_ip) };
}

/** The document's lines in its own order. */
export function documentLines(doc: Obj | null): DocLine[] {
  return list(doc?.wans).filter(isObj).map(docLine);
}

/** The document's lines by ascending priority; lines of equal priority keep their order. */
export function linesInPriorityOrder(doc: Obj | null): DocLine[] {
  return documentLines(doc)
    .map((line, index) => ({ line, index }))
    .sort((a, b) => a.line.priority - b.line.priority || a.index - b.index)
    .map((e) => e.line);
}

export type Role = 'main' | 'backup' | 'shared' | 'off';

export const ROLE_KEY: Record<Role, string> = {
  main: 'internet.lines.roleMain',
  backup: 'internet.overview.roleBackup',
  shared: 'internet.lines.roleShared',
  off: 'internet.lines.roleOff',
};

export function loadBalanceOn(doc: Obj | null): boolean {
  const mode = obj(doc?.load_balance).mode;
  return mode !== undefined && mode !== null && mode !== 'off';
}

/** How many lines share the traffic: those at the lowest priority, when load balancing is on. */
export function sharedCount(doc: Obj | null): number {
  const lines = documentLines(doc);
  if (!loadBalanceOn(doc) || lines.length === 0) return 0;
  const lowest = Math.min(...lines.map((l) => l.priority));
  return lines.filter((l) => l.priority === lowest).length;
}

/** The role of the line at `position` of the priority order; -1 for a line that the document does not hold. */
export function roleAt(position: number, doc: Obj | null, routingUnsupported: boolean): Role {
  const shared = sharedCount(doc);
  const sharing = loadBalanceOn(doc) && shared >= 2 && !routingUnsupported;
  if (sharing && (position === -1 || position < shared)) return 'shared';
  if (position === 0) return 'main';
  if (routingUnsupported) return 'off';
  return 'backup';
}

// --- the summary ------------------------------------------------------------------------------------------

export interface Summary {
  tone: Tone;
  text: string;
}

export interface SummaryInput {
  loading: boolean;
  status: StatusReply | null;
  statusError: string | null;
  linesSilent: boolean;
  wans: WansReply | null;
  doc: Obj | null;
}

export function summary(s: SummaryInput): Summary {
  if (s.loading) return { tone: 'neutral', text: t('setupStatusChecking') };
  if (!s.status) return { tone: 'danger', text: t(s.statusError ?? 'genericError') };
  if (s.status.setup_needed) return { tone: 'warning', text: t('statusNeedsSetup') };
  if (s.status.natState !== 'running') return { tone: 'danger', text: t('internet.overview.summaryStopped') };
  if (s.linesSilent) return { tone: 'danger', text: t('internet.strip.gatewaySilent') };
  const lines = s.wans?.wans ?? [];
  if (lines.length === 0) return { tone: 'warning', text: t('wanNone') };
  if (lines.every((l) => l.state === 'down')) return { tone: 'danger', text: t('internet.overview.summaryAllDown') };
  if (lines.every((l) => l.state === 'up')) return { tone: 'success', text: t('internet.overview.summaryOk') };
  const order = linesInPriorityOrder(s.doc).map((l) => l.id);
  const unsupported = s.wans?.routing_unsupported ?? false;
  const roles = lines.filter((l) => l.state !== 'up').map((l) => roleAt(order.indexOf(l.id), s.doc, unsupported));
  if (roles.every((r) => r === roles[0])) {
    return { tone: 'warning', text: t('internet.overview.summaryLineTrouble', { role: t(ROLE_KEY[roles[0]!]) }) };
  }
  return { tone: 'warning', text: t('internet.overview.summaryLinesTrouble', { count: roles.length }) };
}

/**
 * What "What to look at" says when no rule raised a row: "No alerts." only while the summary says all is well;
 * otherwise the summary's own words (a backup line in trouble, a gateway that does not answer), which no row
 * covers, rather than an all-clear beside a warning.
 */
export function noAlertsLine(sum: Summary): Summary {
  return sum.tone === 'success' ? { tone: 'success', text: t('internet.att.allGood') } : sum;
}

export const DOT_OF_TONE: Record<Tone, string> = { success: 'ok', warning: 'warn', danger: 'error', neutral: 'idle' };

// --- banners and cards ------------------------------------------------------------------------------------

/** The reason line of a banner: the gateway's text when it is fit to show, else "no reason given". */
export function reasonDetail(detailKey: string, value: unknown): string {
  const message = value === null || value === undefined ? null : safeGatewayText(value);
  return t(detailKey, { message: message ?? t('internet.nat.detailUnknown') });
}

export function isDegraded(status: StatusReply | null): boolean {
  return Boolean(status?.degraded);
}

export function routeNoteText(note: RouteNote): string {
  if (note.code === 'line_no_gateway') return t('internet.routingNotes.lineNoGateway', { wan: note.wan_id });
  if (note.code === 'route_cap') return t('internet.routingNotes.routeCap');
  return t('internet.routingNotes.generic');
}

/** The DHCP range as shown: "192.168.10.100 – .199" when both ends share the first three octets. */
export function dhcpRangeText(start: unknown, end: unknown): string {
  const a = text(start);
  const b = text(end);
  if (!a || !b) return t('internet.common.none');
  const pa = parseIPv4(a);
  const pb = parseIPv4(b);
  if (pa && pb && pa[0] === pb[0] && pa[1] === pb[1] && pa[2] === pb[2]) return `${a} \u2013 .${pb[3]}`;
  return `${a} \u2013 ${b}`;
}

// --- the slow-line detector -------------------------------------------------------------------------------

export const SLOW_WINDOW_MS = 60_000;
export const SLOW_LOSS = 2;
export const SLOW_RTT_MS = 150;
export const SLOW_MIN_SAMPLES = 5;
const FULL_FLOOR_BPS = 256_000;

interface Sample {
  at: number;
  loss: number;
  rtt: number | null;
  full: boolean;
}

export interface WorstLine {
  id: string;
  meanLoss: number;
  rttMs: number;
  full: boolean;
}

/** Watches the lines' loss and round-trip times over the last minute and names the worst line. */
export class SlowLineDetector {
  private readonly samples = new Map<string, Sample[]>();

  push(reply: WansReply, now: number): void {
    for (const line of reply.wans) {
      if (line.state !== 'up' && line.state !== 'degraded') {
        this.samples.delete(line.id);
        continue;
      }
      const traffic = reply.traffic[line.id];
      const full =
        traffic !== undefined && traffic.down_bps >= Math.max(FULL_FLOOR_BPS, 0.7 * (traffic.peak_down_bps ?? 0));
      let kept = this.samples.get(line.id);
      if (!kept) {
        kept = [];
        this.samples.set(line.id, kept);
      }
      kept.push({ at: now, loss: line.loss_pct ?? 0, rtt: line.rtt_ms, full });
      while (kept.length > 0 && now - kept[0]!.at > SLOW_WINDOW_MS) kept.shift();
    }
  }

  worst(): WorstLine | null {
    let worst: WorstLine | null = null;
    for (const [id, samples] of this.samples) {
      if (samples.length < SLOW_MIN_SAMPLES) continue;
      const bad = samples.filter((s) => s.loss > SLOW_LOSS || (s.rtt ?? 0) > SLOW_RTT_MS);
      // at least 70 per cent, counted in whole numbers
      if (bad.length * 10 < samples.length * 7) continue;
      const meanLoss = bad.reduce((sum, s) => sum + s.loss, 0) / bad.length;
      const meanRtt = bad.reduce((sum, s) => sum + (s.rtt ?? 0), 0) / bad.length;
      const full = 2 * bad.filter((s) => s.full).length >= bad.length;
      if (!worst || meanLoss > worst.meanLoss) worst = { id, meanLoss, rttMs: Math.round(meanRtt), full };
    }
    return worst;
  }
}

// --- consoles that cannot open ports ----------------------------------------------------------------------

/** The name of the first games console that needs automatic port opening and does not get it; null for none. */
export function blockedConsole(doc: Obj, leases: readonly Lease[]): string | null {
  const targets = new Set(
    list(obj(doc.firewall).port_forwards)
      .filter(isObj)
      .filter((f) => f.enabled === true)
      .map((f) => text(f.target_ip))
      .filter(Boolean),
  );
  const upnp = obj(doc.upnp);
  const upnpOn = upnp.enabled === true;
  const allowed = Array.isArray(upnp.allowed_groups) ? upnp.allowed_groups : null;
  const denied = list(upnp.denied_groups);
  for (const device of list(doc.devices).filter(isObj)) {
    const mac = text(device.mac).toLowerCase();
    const lease = leases.find((l) => l.mac.toLowerCase() === mac);
    const kind = text(device.kind) || lease?.detected_kind || 'unknown';
    if (kind !== 'console' || !lease) continue;
    const fixed = text(device.fixed_ip);
    if ((fixed && targets.has(fixed)) || (lease.ip && targets.has(lease.ip))) continue;
    const group = typeof device.group === 'string' && device.group !== '' ? device.group : null;
    const blocked = !upnpOn || denied.includes(group) || (allowed !== null && (group === null || !allowed.includes(group)));
    if (blocked) return text(device.name) || text(device.mac);
  }
  return null;
}

// --- alerts ---------------------------------------------------------------------------------------------

const DAY_MS = 24 * 3600 * 1000;

export type AlertAction =
  | 'openWan'
  | 'openDevices'
  | 'openOutsideAccess'
  | 'enableUpnp'
  | 'openOptions'
  | 'turnOffSni'
  | 'dismissSni'
  | 'checkAgain';

/** Where an alert's button leads: an internet tab, the devices screen, or null for what the screen does itself. */
export function alertTarget(id: AlertAction): 'wan' | 'outsideAccess' | 'options' | 'devices' | null {
  switch (id) {
    case 'openWan':
      return 'wan';
    case 'openDevices':
      return 'devices';
    case 'openOutsideAccess':
    case 'enableUpnp':
      return 'outsideAccess';
    case 'openOptions':
    case 'turnOffSni':
      return 'options';
    default:
      return null;
  }
}

export interface AlertButton {
  label: string;
  id: AlertAction;
}

export interface AlertRow {
  key: string;
  group: 'action' | 'worth';
  tone: 'bad' | 'warn';
  title: string;
  cause: string;
  action?: AlertButton;
  secondary?: AlertButton;
}

export interface AlertInput {
  doc: Obj | null;
  wans: WansReply | null;
  status: StatusReply | null;
  filtering: FilteringStatus | null;
  leases: readonly Lease[];
  upnpMissing: boolean;
  worst: WorstLine | null;
  sniEnabledAt: number | null;
  now: number;
}

const button = (label: string, id: AlertAction): AlertButton => ({ label: t(label), id });

export function buildAlerts(a: AlertInput): AlertRow[] {
  const doc = a.doc;
  if (!doc) return [];
  const rows: AlertRow[] = [];
  const add = (
    key: string,
    group: AlertRow['group'],
    tone: AlertRow['tone'],
    title: string,
    action?: AlertButton,
    secondary?: AlertButton,
  ) => {
    rows.push({ key, group, tone, title, cause: t('internet.att.' + key + 'Cause'), action, secondary });
  };
  const replied = a.wans?.wans ?? [];
  const byId = (id: string) => replied.find((l) => l.id === id);
  const openWan = button('internet.action.openWan', 'openWan');
  const seeWhoUses = button('internet.action.seeWhoUses', 'openDevices');
  const checkAgain = button('internet.action.checkAgain', 'checkAgain');
  const filteringOn = obj(doc.filtering).enabled === true;

  const noLineUp = replied.length > 0 && replied.every((l) => l.state === 'down');
  if (noLineUp) {
    add('noLineUp', 'action', 'bad', t('internet.att.noLineUp'), openWan);
  } else if (a.wans) {
    const first = linesInPriorityOrder(doc)[0];
    const fallback = a.wans.default_wan;
    if (first && fallback && fallback !== first.id && byId(first.id)?.state === 'down') {
      add('lineDown', 'action', 'bad', t('internet.att.lineDown', { name: isolate(first.id), backup: isolate(fallback) }), openWan);
    }
  }
  const console_ = blockedConsole(doc, a.leases);
  if (console_ !== null) {
    rows.push({
      key: 'console',
      group: 'worth',
      tone: 'warn',
      title: t('internet.att.consoleMaybe', { name: isolate(console_) }),
      cause: t('internet.att.consoleCause'),
      action: button('internet.action.enableUpnp', 'enableUpnp'),
    });
  }
  if (filteringOn && a.filtering?.dnsState === 'failed') {
    add('filterFailed', 'action', 'bad', t('internet.att.filterFailed'), button('internet.action.openOptions', 'openOptions'));
  }
  if (a.status?.shaperState === 'failed') {
    add('shaperFailed', 'action', 'bad', t('internet.att.shaperFailed'), button('internet.action.openDevices', 'openDevices'));
  }
  if (a.worst?.full) {
    add('lineFull', 'action', 'warn', t('internet.att.lineFull', { name: isolate(a.worst.id) }), seeWhoUses);
  } else if (a.worst) {
    const bad = a.worst.meanLoss >= 10;
    const title = t('internet.att.slowLine', { name: isolate(a.worst.id), pct: Math.round(a.worst.meanLoss) });
    add('slowLine', bad ? 'action' : 'worth', bad ? 'bad' : 'warn', title, seeWhoUses);
  }
  if (a.wans && replied.length > 0) {
    const main = a.wans.default_wan ? byId(a.wans.default_wan) : undefined;
    if (addressClass(main?.address) === 'unknown') {
      add('addressUnknown', 'worth', 'warn', t('internet.att.addressUnknown'), checkAgain);
    }
  }
  if (a.upnpMissing) {
    add(
      'portsUnknown',
      'worth',
      'warn',
      t('internet.att.portsUnknown'),
      checkAgain,
      button('internet.action.openOutsideAccess', 'openOutsideAccess'),
    );
  }
  if (obj(doc.sni_split).full === true && a.sniEnabledAt !== null && a.now - a.sniEnabledAt < DAY_MS) {
    add(
      'sniFollowUp',
      'worth',
      'warn',
      t('internet.att.sniFollowUp'),
      button('internet.action.turnItOff', 'turnOffSni'),
      button('internet.action.sitesLoadFine', 'dismissSni'),
    );
  }
  const untested = documentLines(doc).find((l) => !l.monitor_ip);
  if (untested) {
    add('noTestAddress', 'worth', 'warn', t('internet.att.noTestAddress', { name: isolate(untested.id) }), openWan);
  }
  if (filteringOn && a.filtering?.listsState === 'error') {
    add('listsError', 'worth', 'warn', t('internet.att.listsError'));
  }
  return rows;
}

/** The rows grouped for showing: "action" first, then "worth", each in the order the rules added them. */
export function groupedAlerts(rows: readonly AlertRow[]): { group: AlertRow['group']; rows: AlertRow[] }[] {
  return (['action', 'worth'] as const)
    .map((group) => ({ group, rows: rows.filter((r) => r.group === group) }))
    .filter((g) => g.rows.length > 0);
}

/** The row whose action button is the primary one: the first "action" row, else the first row. */
export function primaryAlert(rows: readonly AlertRow[]): AlertRow | undefined {
  return rows.find((r) => r.group === 'action') ?? rows[0];
}
