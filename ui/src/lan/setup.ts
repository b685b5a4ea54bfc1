// The rules of the network setup screen: which adapters the gateway found, whether its network still needs
// setting up, and the automatic setup with its apply-and-confirm poll.
import { GatewayApiError, type GatewayApi } from '../gateway/api';

type Doc = Record<string, unknown>;

export interface Adapter {
  if_index: number;
  name: string;
  description?: string;
  is_virtual?: boolean;
  connected?: boolean;
  gateway?: string | null;
  ipv4?: [string, number][];
}

export interface Detection {
  wan: number | null;
  lan: number | null;
  mode: string;
}

export interface DetectAnswer {
  detection?: Detection;
  proposed?: { lan?: { address?: string }; dhcp?: { range_start?: string; range_end?: string }; dns?: { forwarders?: string[] } };
}

export type SetupOutcome = 'confirmed' | 'rolledBack' | 'unreachable' | 'degraded' | 'failed' | 'notCompleted';
export type PollResult = 'confirmed' | 'rolled_back' | 'refused' | 'failed' | 'degraded' | 'unreachable';

const isObject = (v: unknown): v is Doc => v !== null && typeof v === 'object' && !Array.isArray(v);
const obj = (v: unknown): Doc => (isObject(v) ? v : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Only the adapters that carry an index and a name; the rest cannot be told apart. */
export function adapterList(value: unknown): Adapter[] {
  return list(value).filter(
    (a): a is Adapter => isObject(a) && typeof a.if_index === 'number' && typeof a.name === 'string',
  );
}

/** Setup is needed without a document in force, without WAN lines, or without a LAN interface tied to an adapter. */
export function needsSetup(current: unknown): boolean {
  if (!isObject(current)) return true;
  if (list(current.wans).length === 0) return true;
  const lanInterface = text(obj(current.lan).interface);
  return !list(current.interfaces).some((i) => text(obj(i).name) === lanInterface && text(obj(i).os_id) !== '');
}

/** The adapter behind an interface name of the document, through the interface's `os_id`. */
export function adapterOfInterface(doc: unknown, adapters: readonly Adapter[], name: string): Adapter | null {
  const entry = list(obj(doc).interfaces).find((i) => text(obj(i).name) === name);
  const osId = text(obj(entry).os_id);
  if (osId === '') return null;
  return adapters.find((a) => String(a.if_index) === osId) ?? null;
}

export function adapterByIndex(adapters: readonly Adapter[], index: number | null | undefined): Adapter | null {
  if (typeof index !== 'number') return null;
  return adapters.find((a) => a.if_index === index) ?? null;
}

/** Adapters that could also reach the internet: connected, real, with a default gateway, not the chosen one. */
export function otherWanCandidates(adapters: readonly Adapter[], wan: number): number {
  return adapters.filter((a) => a.connected === true && a.is_virtual !== true && typeof a.gateway === 'string' && a.if_index !== wan)
    .length;
}

/** An adapter's addresses as "address/prefix" items joined by ", "; "-" when it has none. */
export function ipv4Text(adapter: Adapter): string {
  const items = list(adapter.ipv4)
    .filter((p): p is [string, number] => Array.isArray(p) && p.length >= 2)
    .map(([address, prefix]) => `${address}/${prefix}`);
  return items.length > 0 ? items.join(', ') : '-';
}

/** No usable adapter: neither an internet side nor a venue side was found. */
export function noAdapterFound(adapters: readonly Adapter[], detection: Detection | null | undefined): boolean {
  return adapterByIndex(adapters, detection?.wan) === null && adapterByIndex(adapters, detection?.lan) === null;
}

/** The WAN lines of the overview: line id, the adapter's name (else the interface name), the line's address. */
export function wanRows(
  doc: unknown,
  adapters: readonly Adapter[],
  wanStatus: unknown,
): { id: string; adapter: string; address: string }[] {
  const statuses = list(obj(wanStatus).wans);
  return list(obj(doc).wans).map((w) => {
    const id = text(obj(w).id);
    const iface = text(obj(w).interface);
    const status = statuses.find((s) => text(obj(s).id) === id);
    const address = text(obj(status).address);
    return { id, adapter: adapterOfInterface(doc, adapters, iface)?.name ?? iface, address: address === '' ? '-' : address };
  });
}

// --- the automatic setup -------------------------------------------------------------------------------------

export const POLL_DEADLINE_MS = 11_000;
export const POLL_PAUSE_MS = 500;
export const STATUS_TIMEOUT_MS = 5_000;

export interface PollClock {
  now: () => number;
  /** Resolves after `ms`; once `cancel` is aborted it never resolves. */
  sleep: (ms: number, cancel?: AbortSignal) => Promise<void>;
}

export const realClock: PollClock = {
  now: () => Date.now(),
  sleep: (ms, cancel) =>
    new Promise((resolve) => {
      const timer = setTimeout(resolve, ms);
      cancel?.addEventListener('abort', () => clearTimeout(timer));
    }),
};

type SetupApi = Pick<GatewayApi, 'request' | 'status'>;

/** A status read that gives up after the time-out; null when it failed or took too long. */
async function statusWithin(api: SetupApi, clock: PollClock): Promise<Doc | null> {
  const done = new AbortController();
  const read = api
    .status()
    .then(
      (s) => (isObject(s) ? s : {}),
      () => null,
    )
    .finally(() => done.abort());
  const timer = clock.sleep(STATUS_TIMEOUT_MS, done.signal).then(() => null);
  return Promise.race([read, timer]);
}

/**
 * Applies (when asked) and confirms a change, after waiting for the gateway to report back. A failure of the
 * apply step is thrown to the caller; every later failure is a result.
 */
export async function applyAndConfirm(
  api: SetupApi,
  options: { apply: boolean; revision: number | null },
  clock: PollClock = realClock,
): Promise<PollResult> {
  let revision = options.revision;
  if (options.apply) {
    const path = revision === null ? '/api/apply' : '/api/apply?revision=' + encodeURIComponent(String(revision));
    const answer = await api.request('POST', path);
    const applied = obj(answer).revision;
    if (typeof applied === 'number') revision = applied;
  }
  const deadline = clock.now() + POLL_DEADLINE_MS;
  let status: Doc | null = null;
  for (;;) {
    status = await statusWithin(api, clock);
    if (status !== null || clock.now() >= deadline) break;
    await clock.sleep(POLL_PAUSE_MS);
  }
  if (status === null) return 'unreachable';
  if (status.state === 'degraded') return 'degraded';
  if (status.state !== 'awaiting_confirm') return 'rolled_back';
  const path = revision === null ? '/api/confirm' : '/api/confirm?revision=' + encodeURIComponent(String(revision));
  try {
    await api.request('POST', path);
    return 'confirmed';
  } catch (e) {
    if (e instanceof GatewayApiError && e.status !== 0) return e.status === 409 ? 'refused' : 'failed';
    return 'unreachable';
  }
}

export function outcomeOfPoll(result: PollResult): SetupOutcome {
  switch (result) {
    case 'confirmed':
      return 'confirmed';
    case 'rolled_back':
      return 'rolledBack';
    case 'refused':
    case 'failed':
      return 'failed';
    case 'degraded':
      return 'degraded';
    default:
      return 'unreachable';
  }
}

export interface SetupRun {
  /** The detection the gateway answered with, when it answered. */
  detection: Detection | null;
  outcome: SetupOutcome | null;
  noUsableAdapter: boolean;
}

/** "Set up now": the automatic setup, then (unless it is already in force) the apply-and-confirm poll. */
export async function runAutoSetup(api: SetupApi, onChecking: () => void, clock: PollClock = realClock): Promise<SetupRun> {
  const run: SetupRun = { detection: null, outcome: null, noUsableAdapter: false };
  try {
    const answer = obj(await api.request('POST', '/api/setup/auto'));
    if (isObject(answer.detection)) run.detection = answer.detection as unknown as Detection;
    const status = obj(answer.status);
    const awaiting = status.state === 'awaiting_confirm';
    const pending = status.has_pending === true;
    if (!awaiting && !pending) {
      run.outcome = 'confirmed';
      return run;
    }
    onChecking();
    const revision = typeof status.revision === 'number' ? status.revision : null;
    run.outcome = outcomeOfPoll(await applyAndConfirm(api, { apply: !awaiting, revision }, clock));
  } catch (e) {
    if (e instanceof GatewayApiError && e.status === 422) run.noUsableAdapter = true;
    else if (e instanceof GatewayApiError && e.status === 500 && obj(e.body).rolled_back === false) run.outcome = 'degraded';
    else run.outcome = 'notCompleted';
  }
  return run;
}
