// The WAN part of the gateway's configuration document: lines in priority order, the shared group and its split,
// the edits that the WAN lines tab makes (moves, sharing, split, delete, add and edit), and the line dialog's
// checks. Everything here works on plain documents so that the rules are tested without a page.
import type { ConfigChange, ConfigOutcome } from '../gateway/config_transaction';
import { cidrContains, cidrHostIsUsable, cidrsOverlap, isCidr, isInterfaceName, isIPv4 } from '../i18n/netvalues';

export type Doc = Record<string, unknown>;

export type WanKind =
  | { type: 'dhcp'; [key: string]: unknown }
  | { type: 'static'; address: string; gateway: string; [key: string]: unknown }
  | { type: 'pppoe'; username: string; password: string; [key: string]: unknown };

export interface WanLine {
  id: string;
  interface?: string;
  kind?: { type?: string; address?: unknown; gateway?: unknown; username?: unknown; password?: unknown; [key: string]: unknown };
  priority?: number;
  monitor_ip?: string;
  weight?: number | null;
  [key: string]: unknown;
}

export interface InterfaceEntry {
  name: string;
  role?: string;
  os_id?: string | null;
  [key: string]: unknown;
}

export interface Adapter {
  if_index: number;
  name: string;
  ipv4?: unknown[];
  is_virtual?: boolean;
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

/** The document's lines as they stand (entries that are not line objects are left out). */
export function linesOf(doc: Doc): WanLine[] {
  const wans = doc.wans;
  if (!Array.isArray(wans)) return [];
  return wans.filter((w): w is WanLine => isObject(w) && typeof w.id === 'string');
}

export function interfacesOf(doc: Doc): InterfaceEntry[] {
  const list = doc.interfaces;
  if (!Array.isArray(list)) return [];
  return list.filter((e): e is InterfaceEntry => isObject(e) && typeof e.name === 'string');
}

const priorityOf = (line: WanLine) => (typeof line.priority === 'number' && Number.isFinite(line.priority) ? line.priority : 0);

/** Lines by ascending priority; ties keep the document's order. */
export function linesInPriorityOrder(doc: Doc): WanLine[] {
  return linesOf(doc)
    .map((line, index) => ({ line, index }))
    .sort((a, b) => priorityOf(a.line) - priorityOf(b.line) || a.index - b.index)
    .map((x) => x.line);
}

export function loadBalancingOn(doc: Doc): boolean {
  const lb = doc.load_balance;
  return isObject(lb) && lb.mode !== undefined && lb.mode !== null && lb.mode !== 'off';
}

/** How many lines share the traffic: those at the lowest priority, while load balancing is on. */
export function sharedCount(doc: Doc): number {
  if (!loadBalancingOn(doc)) return 0;
  const lines = linesInPriorityOrder(doc);
  if (lines.length === 0) return 0;
  const lowest = priorityOf(lines[0]!);
  return lines.filter((l) => priorityOf(l) === lowest).length;
}

/** Shares of 100 for n lines: the whole part each, the remainder one each to the first lines. */
export function evenSplit(n: number): number[] {
  if (n <= 0) return [];
  const part = Math.floor(100 / n);
  const extra = 100 - n * part;
  return Array.from({ length: n }, (_, i) => part + (i < extra ? 1 : 0));
}

/**
 * Sets the share of line `index` to `value` and spreads the rest over the others by their current weights, so
 * that every line keeps at least 1 and the whole adds up to 100.
 */
export function rebalance(weights: readonly (number | null)[], index: number, value: number): number[] {
  const n = weights.length;
  if (n === 0) return [];
  if (n === 1) return [100];
  const v = Math.min(Math.max(Math.round(value), 1), 100 - (n - 1));
  const anyNull = weights.some((w) => w === null || typeof w !== 'number' || !Number.isFinite(w));
  const others = weights.map((w, i) => ({ i, w: anyNull ? 1 : Math.max(w as number, 1) })).filter((o) => o.i !== index);
  const rest = 100 - v - (n - 1);
  const total = others.reduce((sum, o) => sum + o.w, 0);
  const out = new Array<number>(n).fill(1);
  out[index] = v;
  const shares = others.map((o) => {
    const exact = (rest * o.w) / total;
    const whole = Math.floor(exact);
    out[o.i] = 1 + whole;
    return { i: o.i, w: o.w, fraction: exact - whole };
  });
  let missing = 100 - out.reduce((sum, x) => sum + x, 0);
  shares.sort((a, b) => b.fraction - a.fraction || b.w - a.w || a.i - b.i);
  for (const s of shares) {
    if (missing <= 0) break;
    out[s.i]! += 1;
    missing -= 1;
  }
  return out;
}

const weightOf = (line: WanLine): number | null => (typeof line.weight === 'number' && Number.isFinite(line.weight) ? line.weight : null);

/** The shared lines' shares as shown; null for the automatic split (or no shared line). */
export function splitOf(doc: Doc): number[] | null {
  const shared = linesInPriorityOrder(doc).slice(0, sharedCount(doc));
  if (shared.length === 0) return null;
  const weights = shared.map(weightOf);
  if (weights.some((w) => w === null)) return null;
  const ws = weights as number[];
  const sum = ws.reduce((a, b) => a + b, 0);
  if (sum === 100) return ws;
  if (sum <= 0) return evenSplit(ws.length);
  const scaled = ws.map((w) => (w * 100) / sum);
  return rebalance(scaled, 0, scaled[0]!);
}

export function manualSplit(doc: Doc): boolean {
  return loadBalancingOn(doc) && splitOf(doc) !== null;
}

/**
 * Gives `order` its priorities with the first `shared` lines sharing (while load balancing is on), clears the
 * weights of the rest and makes `order` the document's lines.
 */
export function renumber(doc: Doc, order: WanLine[], shared: number): void {
  const on = loadBalancingOn(doc);
  const s = on ? shared : 0;
  order.forEach((line, i) => {
    line.priority = on ? (i < s ? 1 : i - s + 2) : i + 1;
    if (i >= s) line.weight = null;
  });
  const group = order.slice(0, s);
  const set = group.filter((l) => weightOf(l) !== null).length;
  if (set > 0 && set < group.length) {
    const even = evenSplit(group.length);
    group.forEach((l, i) => (l.weight = even[i]!));
  }
  doc.wans = order;
}

// --- the row menu ---

export type MoveAction = 'share' | 'useBackup' | 'up' | 'down' | 'makeMain';

export interface Move {
  action: MoveAction;
  /** The ids in their new order. */
  order: string[];
  /** The shared count after the move. */
  shared: number;
}

function moved(ids: readonly string[], from: number, to: number): string[] {
  const out = [...ids];
  const [id] = out.splice(from, 1);
  out.splice(to, 0, id!);
  return out;
}

/** The moves that the row menu offers for the line at `index` of the lines in priority order. */
export function menuMoves(
  ids: readonly string[],
  index: number,
  shared: number,
  balancing: boolean,
  routingSupported: boolean,
): Move[] {
  const n = ids.length;
  const out: Move[] = [];
  const add = (action: MoveAction, to: number, s: number) => out.push({ action, order: moved(ids, index, to), shared: s });
  if (balancing) {
    const isShared = index < shared;
    if (!isShared && routingSupported) add('share', shared, shared + 1);
    if (isShared && shared > 2) add('useBackup', n - 1, shared - 1);
    if (!isShared && index > shared) add('up', index - 1, shared);
    if (!isShared && index < n - 1) add('down', index + 1, shared);
  } else {
    if (index > 0) add('makeMain', 0, 0);
    if (index === 0 && n >= 2) add('useBackup', n - 1, 0);
    if (index > 0) add('up', index - 1, 0);
    if (index < n - 1) add('down', index + 1, 0);
  }
  return out;
}

/** Whether a move changes anything at all. */
export function moveChanges(ids: readonly string[], shared: number, move: Move): boolean {
  return move.shared !== shared || move.order.some((id, i) => id !== ids[i]);
}

/** Puts the fetched document's lines in the given order; false (nothing changed) when any line is missing. */
export function applyMove(doc: Doc, order: readonly string[], shared: number): boolean {
  const lines = linesOf(doc);
  const byId = new Map(lines.map((l) => [l.id, l]));
  const picked = order.map((id) => byId.get(id));
  if (picked.some((l) => l === undefined) || picked.length !== lines.length) return false;
  renumber(doc, picked as WanLine[], shared);
  return true;
}

// --- sharing ---

/** Switches sharing on (every line shared) or off; false when the document already has that mode. */
export function applySharing(doc: Doc, on: boolean): boolean {
  const mode = on ? 'per_device' : 'off';
  if (loadBalancingOn(doc) === on) return false;
  const former = isObject(doc.load_balance) ? doc.load_balance : { mode: 'off' };
  doc.load_balance = { ...former, mode };
  const order = linesInPriorityOrder(doc);
  renumber(doc, order, on ? order.length : 0);
  return true;
}

/** Stores the shared lines' weights (null: automatic); false when any of them is gone. */
export function applySplit(doc: Doc, ids: readonly string[], weights: readonly number[] | null): boolean {
  const lines = linesOf(doc);
  const found = ids.map((id) => lines.find((l) => l.id === id));
  if (found.some((l) => l === undefined)) return false;
  found.forEach((l, i) => (l!.weight = weights === null ? null : weights[i]!));
  return true;
}

// --- delete ---

export interface PortForward {
  id?: unknown;
  description?: unknown;
  wan_id?: unknown;
}

export type DeleteWarning =
  | { key: 'internet.confirm.lineInUse' }
  | { key: 'internet.confirm.lastLine' }
  | { key: 'internet.confirm.deleteStopsSharing' }
  | { key: 'internet.confirm.deleteMovesDevices' }
  | { key: 'internet.confirm.usedByPortForward'; description: string };

export function deleteWarnings(doc: Doc, id: string, defaultWan: string | null): DeleteWarning[] {
  const out: DeleteWarning[] = [];
  if (defaultWan !== null && defaultWan === id) out.push({ key: 'internet.confirm.lineInUse' });
  const lines = linesOf(doc);
  if (lines.length === 1 && lines[0]!.id === id) out.push({ key: 'internet.confirm.lastLine' });
  const s = sharedCount(doc);
  const position = linesInPriorityOrder(doc).findIndex((l) => l.id === id);
  if (position >= 0 && position < s) {
    out.push({ key: s <= 2 ? 'internet.confirm.deleteStopsSharing' : 'internet.confirm.deleteMovesDevices' });
  }
  const firewall = doc.firewall;
  const forwards = isObject(firewall) && Array.isArray(firewall.port_forwards) ? firewall.port_forwards : [];
  for (const f of forwards) {
    if (!isObject(f) || f.wan_id !== id) continue;
    const description = typeof f.description === 'string' && f.description !== '' ? f.description : String(f.id ?? '');
    out.push({ key: 'internet.confirm.usedByPortForward', description });
  }
  return out;
}

/**
 * Removes a line: the rest renumbered (sharing stops when fewer than two would share), devices and groups bound
 * to it unbound, its interface entry removed. `interfaceName` names the entry when the line itself is gone.
 */
export function applyDelete(doc: Doc, id: string, interfaceName: string): void {
  const order = linesInPriorityOrder(doc);
  const s = sharedCount(doc);
  const position = order.findIndex((l) => l.id === id);
  let ifName = interfaceName;
  let shared = s;
  if (position >= 0) {
    const [line] = order.splice(position, 1);
    if (typeof line!.interface === 'string') ifName = line!.interface;
    if (position < s) shared = s - 1;
    if (loadBalancingOn(doc) && shared < 2) doc.load_balance = { ...(doc.load_balance as object), mode: 'off' };
    renumber(doc, order, shared);
  }
  for (const key of ['devices', 'device_groups']) {
    const list = doc[key];
    if (!Array.isArray(list)) continue;
    for (const item of list) if (isObject(item) && item.line === id) item.line = null;
  }
  if (Array.isArray(doc.interfaces)) {
    doc.interfaces = doc.interfaces.filter((e) => !(isObject(e) && e.name === ifName));
  }
}

// --- the line dialog ---

export const MONITOR_PROPOSALS = ['8.8.8.8', '1.1.1.1', '9.9.9.9'] as const;

export interface LineForm {
  name: string;
  adapter: string;
  kind: 'dhcp' | 'static' | 'pppoe';
  address: string;
  gateway: string;
  username: string;
  password: string;
  /** Without load balancing: 1 is the main line. */
  priority: number;
  /** With load balancing: 0 joins the shared group, n is the n-th backup. */
  position: number;
  monitor: string;
}

export function lanAddress(doc: Doc): string | null {
  const lan = doc.lan;
  return isObject(lan) && typeof lan.address === 'string' && lan.address !== '' ? lan.address : null;
}

export function interfaceOfLine(line: WanLine): string {
  return typeof line.interface === 'string' && line.interface !== '' ? line.interface : line.id;
}

/** The dialog's starting values for `line` (null: a new line). */
export function startForm(doc: Doc, line: WanLine | null): LineForm {
  const order = linesInPriorityOrder(doc);
  const s = sharedCount(doc);
  const backups = order.length - s;
  const position = line ? order.findIndex((l) => l.id === line.id) : -1;
  const kind = line?.kind;
  const type = kind?.type === 'static' || kind?.type === 'pppoe' ? kind.type : 'dhcp';
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  let adapter = '';
  if (line) {
    const entry = interfacesOf(doc).find((e) => e.name === interfaceOfLine(line));
    if (typeof entry?.os_id === 'string') adapter = entry.os_id;
  }
  const monitored = new Set(linesOf(doc).map((l) => l.monitor_ip));
  const monitor =
    line && typeof line.monitor_ip === 'string' && line.monitor_ip !== ''
      ? line.monitor_ip
      : (MONITOR_PROPOSALS.find((ip) => !monitored.has(ip)) ?? '');
  return {
    name: '',
    adapter,
    kind: type,
    address: type === 'static' ? text(kind?.address) : '',
    gateway: type === 'static' ? text(kind?.gateway) : '',
    username: type === 'pppoe' ? text(kind?.username) : '',
    password: '',
    priority: line ? position + 1 : order.length + 1,
    position: !line ? backups + 1 : position < s ? 0 : Math.max(1, position - s + 1),
    monitor,
  };
}

/** Whether the stored PPPoE password may be kept: the line has one and the user name is unchanged. */
export function canKeepPassword(line: WanLine | null, username: string): boolean {
  const kind = line?.kind;
  return (
    kind?.type === 'pppoe' &&
    typeof kind.password === 'string' &&
    kind.password !== '' &&
    typeof kind.username === 'string' &&
    username.trim() === kind.username
  );
}

/** The priority choices without load balancing: 1 to the number of lines (one more for a new line). */
export function priorityChoices(doc: Doc, isNew: boolean): number[] {
  const n = linesOf(doc).length + (isNew ? 1 : 0);
  return Array.from({ length: Math.max(n, 1) }, (_, i) => i + 1);
}

/** The position choices with load balancing: 0 (shared), then the backup places. */
export function positionChoices(doc: Doc, line: WanLine | null): number[] {
  const order = linesInPriorityOrder(doc);
  const s = sharedCount(doc);
  const index = line ? order.findIndex((l) => l.id === line.id) : -1;
  const backups = order.length - s + (line === null || (index >= 0 && index < s) ? 1 : 0);
  return Array.from({ length: backups + 1 }, (_, i) => i);
}

export interface AdapterChoice {
  value: string;
  name: string;
  address: string | null;
}

/** Adapters that the line may use: not the LAN's, not another line's; physical ones first. */
export function adapterChoices(doc: Doc, adapters: readonly Adapter[], editedInterface: string | null): AdapterChoice[] {
  const entries = interfacesOf(doc);
  const taken = (index: string) =>
    entries.some(
      (e) => e.os_id === index && (e.role === 'lan' || (e.role === 'wan' && e.name !== editedInterface)),
    );
  const usable = adapters.filter((a) => isObject(a) && typeof a.if_index === 'number' && !taken(String(a.if_index)));
  const ordered = [...usable.filter((a) => a.is_virtual !== true), ...usable.filter((a) => a.is_virtual === true)];
  return ordered.map((a) => {
    const first = Array.isArray(a.ipv4) ? a.ipv4[0] : undefined;
    const address = Array.isArray(first) && typeof first[0] === 'string' ? first[0] : null;
    return { value: String(a.if_index), name: typeof a.name === 'string' ? a.name : String(a.if_index), address };
  });
}

export type FieldName = 'name' | 'adapter' | 'address' | 'gateway' | 'username' | 'password' | 'monitor';
export type FormErrors = Partial<Record<FieldName, string>>;

/** The form's errors as dictionary keys; empty when it may be saved. */
export function validateForm(doc: Doc, line: WanLine | null, form: LineForm): FormErrors {
  const errors: FormErrors = {};
  const others = linesOf(doc).filter((l) => l.id !== line?.id);
  const lan = lanAddress(doc);
  if (!line) {
    const name = form.name.trim();
    if (name === '') errors.name = 'internet.validation.required';
    else if (!isInterfaceName(name)) errors.name = 'internet.validation.interfaceName';
    else if (others.some((l) => l.id === name) || interfacesOf(doc).some((e) => e.name === name)) {
      errors.name = 'internet.validation.nameTaken';
    }
  }
  if (form.adapter === '') errors.adapter = 'internet.validation.required';
  if (form.kind === 'static') {
    const address = form.address.trim();
    const gateway = form.gateway.trim();
    if (!isCidr(address) || !cidrHostIsUsable(address)) errors.address = 'internet.validation.staticAddress';
    else if (lan !== null && cidrsOverlap(address, lan)) errors.address = 'internet.validation.staticOverlapsLan';
    if (!isIPv4(gateway)) errors.gateway = 'internet.validation.ipv4';
    else if (isCidr(address) && !cidrContains(address, gateway)) errors.gateway = 'internet.validation.gatewayOutside';
  }
  if (form.kind === 'pppoe') {
    if (form.username.trim() === '') errors.username = 'internet.validation.required';
    if (form.password === '' && !canKeepPassword(line, form.username)) errors.password = 'internet.validation.required';
  }
  const monitor = form.monitor.trim();
  if (monitor === '') errors.monitor = 'internet.validation.required';
  else if (!isIPv4(monitor)) errors.monitor = 'internet.validation.ipv4';
  else if (lan !== null && cidrContains(lan, monitor)) errors.monitor = 'internet.validation.monitorInLan';
  else if (others.some((l) => typeof l.monitor_ip === 'string' && l.monitor_ip.trim() === monitor)) {
    errors.monitor = 'internet.validation.monitorTaken';
  }
  return errors;
}

export function kindOfForm(form: LineForm): WanKind {
  if (form.kind === 'static') return { type: 'static', address: form.address.trim(), gateway: form.gateway.trim() };
  if (form.kind === 'pppoe') return { type: 'pppoe', username: form.username.trim(), password: form.password };
  return { type: 'dhcp' };
}

/** Why a save was given up: the edited line is gone, its id is now taken, or a password is needed after all. */
export type SaveProblem = 'gone' | 'nameTaken' | 'passwordRequired';

/**
 * Writes the dialog's line into the fetched document: its interface entry, the line itself, and its place in
 * the order. Gives a problem (and the caller writes nothing) when the document no longer fits the edit.
 */
export function applyLine(doc: Doc, line: WanLine | null, form: LineForm): SaveProblem | null {
  const s = sharedCount(doc);
  const order = linesInPriorityOrder(doc);
  const kind = kindOfForm(form);
  const monitor = form.monitor.trim();
  let entry: WanLine;
  let ifName: string;
  let wasShared = false;
  if (line) {
    const index = order.findIndex((l) => l.id === line.id);
    if (index < 0) return 'gone';
    const stored = order[index]!;
    if (kind.type === 'pppoe' && kind.password === '') {
      const storedKind = stored.kind;
      const same = storedKind?.type === 'pppoe' && storedKind.username === kind.username && typeof storedKind.password === 'string';
      if (!same || !canKeepPassword(line, form.username)) return 'passwordRequired';
      kind.password = storedKind.password as string;
    }
    ifName = interfaceOfLine(stored);
    entry = { ...stored, interface: ifName, kind, monitor_ip: monitor };
    order.splice(index, 1);
    wasShared = index < s;
  } else {
    const name = form.name.trim();
    if (order.some((l) => l.id === name)) return 'nameTaken';
    ifName = name;
    entry = { id: name, interface: ifName, kind, priority: 0, monitor_ip: monitor };
  }

  const interfaces = Array.isArray(doc.interfaces) ? [...doc.interfaces] : [];
  const written = { name: ifName, role: 'wan', os_id: form.adapter === '' ? null : form.adapter };
  const at = interfaces.findIndex((e) => isObject(e) && e.name === ifName);
  if (at >= 0) interfaces[at] = { ...(interfaces[at] as object), ...written };
  else interfaces.push(written);
  doc.interfaces = interfaces;

  if (loadBalancingOn(doc)) {
    const base = s - (wasShared ? 1 : 0);
    if (form.position === 0) {
      order.splice(base, 0, entry);
      renumber(doc, order, base + 1);
    } else {
      order.splice(Math.min(base + form.position - 1, order.length), 0, entry);
      renumber(doc, order, base);
    }
  } else {
    const at2 = Math.min(Math.max(form.priority - 1, 0), order.length);
    order.splice(at2, 0, entry);
    renumber(doc, order, 0);
  }
  return null;
}

export type SaveResult = { problem: SaveProblem } | { problem: null; outcome: ConfigOutcome };

/** Runs the dialog's save as one change; a problem means that nothing was written. */
export async function saveLine(
  run: (change: ConfigChange) => Promise<ConfigOutcome>,
  line: WanLine | null,
  form: LineForm,
): Promise<SaveResult> {
  let problem: SaveProblem | null = null;
  const outcome = await run((doc) => {
    problem = applyLine(doc, line, form);
    return problem === null;
  });
  const given = problem as SaveProblem | null;
  return given !== null ? { problem: given } : { problem: null, outcome };
}

// --- the table ---

export type RoleKey = 'internet.lines.roleShared' | 'internet.lines.roleMain' | 'internet.lines.roleOff' | 'internet.lines.roleBackup';

/** The role of the row at `index` of the lines in priority order, with the backup's number. */
export function roleOf(
  index: number,
  shared: number,
  balancing: boolean,
  routingUnsupported: boolean,
): { key: RoleKey; n?: number } {
  const sharing = balancing && shared >= 2 && !routingUnsupported;
  if (sharing && index < shared) return { key: 'internet.lines.roleShared' };
  if (index === 0) return { key: 'internet.lines.roleMain' };
  if (routingUnsupported) return { key: 'internet.lines.roleOff' };
  return { key: 'internet.lines.roleBackup', n: sharing ? index - shared + 1 : index };
}
