import { describe, expect, it } from 'vitest';
import { GatewayApiError } from '../gateway/api';
import {
  adapterList,
  adapterOfInterface,
  applyAndConfirm,
  ipv4Text,
  needsSetup,
  noAdapterFound,
  otherWanCandidates,
  runAutoSetup,
  wanRows,
  type Adapter,
  type PollClock,
} from './setup';

const adapters: Adapter[] = [
  { if_index: 3, name: 'eth0', connected: true, gateway: '10.1.1.1', ipv4: [['10.1.1.7', 24]] },
  { if_index: 5, name: 'eth1', connected: true, gateway: null, ipv4: [] },
  { if_index: 7, name: 'usb0', connected: true, gateway: '10.2.2.1' },
  { if_index: 8, name: 'vpn0', connected: true, is_virtual: true, gateway: '10.3.3.1' },
  { if_index: 9, name: 'eth2', connected: false, gateway: '10.4.4.1' },
];

const setUp = {
  interfaces: [
    { name: 'wan0', os_id: '3' },
    { name: 'lan0', os_id: '5' },
  ],
  wans: [{ id: 'wan1', interface: 'wan0' }, { id: 'wan2', interface: 'ppp0' }],
  lan: { interface: 'lan0', address: '192.168.10.1/24' },
};

describe('needs setup', () => {
  it.each([
    ['no document', null, true],
    ['no WAN lines', { ...setUp, wans: [] }, true],
    ['a LAN interface without an adapter', { ...setUp, interfaces: [{ name: 'lan0', os_id: '' }] }, true],
    ['a LAN interface that is not listed', { ...setUp, lan: { interface: 'lan9' } }, true],
    ['a set-up gateway', setUp, false],
  ])('%s', (_name, doc, needed) => {
    expect(needsSetup(doc)).toBe(needed);
  });
});

describe('adapters', () => {
  it('keeps only adapters with an index and a name', () => {
    expect(adapterList([{ if_index: 1, name: 'a' }, { name: 'b' }, 'x', { if_index: '2', name: 'c' }])).toHaveLength(1);
    expect(adapterList(null)).toEqual([]);
  });

  it('finds the adapter of an interface through its os_id', () => {
    expect(adapterOfInterface(setUp, adapters, 'lan0')?.name).toBe('eth1');
    expect(adapterOfInterface(setUp, adapters, 'ppp0')).toBeNull();
  });

  it('counts other connected, real adapters with a gateway as WAN candidates', () => {
    expect(otherWanCandidates(adapters, 3)).toBe(1);
    expect(otherWanCandidates(adapters, 7)).toBe(1);
  });

  it('shows addresses with their prefixes, "-" without any', () => {
    expect(ipv4Text({ if_index: 1, name: 'a', ipv4: [['10.0.0.1', 24], ['10.0.1.1', 16]] })).toBe('10.0.0.1/24, 10.0.1.1/16');
    expect(ipv4Text(adapters[1]!)).toBe('-');
    expect(ipv4Text(adapters[2]!)).toBe('-');
  });

  it('has no usable adapter when neither side was found', () => {
    expect(noAdapterFound(adapters, { wan: null, lan: 42, mode: 'router' })).toBe(true);
    expect(noAdapterFound(adapters, { wan: null, lan: 5, mode: 'router' })).toBe(false);
    expect(noAdapterFound(adapters, null)).toBe(true);
  });

  it('names each WAN line by its adapter (else the interface) with its address from the status', () => {
    expect(wanRows(setUp, adapters, { wans: [{ id: 'wan1', address: '10.1.1.7' }] })).toEqual([
      { id: 'wan1', adapter: 'eth0', address: '10.1.1.7' },
      { id: 'wan2', adapter: 'ppp0', address: '-' },
    ]);
  });
});

// --- the automatic setup against a scripted gateway ------------------------------------------------------------

type Step = { status: number; body?: unknown } | 'silent';

/** A gateway whose answers are scripted per path; the clock is moved by the poll's own pauses. */
function scripted(script: Record<string, Step[]>) {
  let now = 0;
  const calls: string[] = [];
  const clock: PollClock = {
    now: () => now,
    // Time passes only for a pause that is still wanted once everything else has run.
    sleep: async (ms, cancel) => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (cancel?.aborted) return new Promise<void>(() => undefined);
      now += ms;
    },
  };
  const answer = (key: string): Promise<unknown> => {
    calls.push(key);
    const queue = script[key.split('?')[0]!] ?? [];
    const step = queue.length > 1 ? queue.shift()! : queue[0];
    if (step === undefined) return Promise.reject(new GatewayApiError(404, 'not_found', null));
    // A silent gateway never answers; the read's own time-out ends the wait.
    if (step === 'silent') return new Promise(() => undefined);
    if (step.status === 0) return Promise.reject(new GatewayApiError(0, 'offline', null));
    if (step.status >= 400) return Promise.reject(new GatewayApiError(step.status, null, step.body ?? null));
    return Promise.resolve(step.body ?? {});
  };
  const api = {
    request: (method: string, path: string) => answer(`${method} ${path}`),
    status: () => answer('GET /api/status') as Promise<Record<string, unknown>>,
  } as unknown as Parameters<typeof applyAndConfirm>[0];
  return { api, clock, calls, now: () => now };
}

const detection = { wan: 3, lan: 5, mode: 'router' };
const auto = (status: Record<string, unknown>): Step[] => [{ status: 200, body: { detection, status } }];
const awaitingStatus: Step[] = [{ status: 200, body: { state: 'awaiting_confirm' } }];

describe('automatic setup', () => {
  it('is confirmed at once, without apply or confirm, when nothing waits', async () => {
    const g = scripted({ 'POST /api/setup/auto': auto({ state: 'running', has_pending: false, revision: 4 }) });
    let checking = false;
    const run = await runAutoSetup(g.api, () => (checking = true), g.clock);
    expect(run).toEqual({ detection, outcome: 'confirmed', noUsableAdapter: false });
    expect(checking).toBe(false);
    expect(g.calls).toEqual(['POST /api/setup/auto']);
  });

  it('skips apply when awaiting, and confirms with the revision of its status', async () => {
    const g = scripted({
      'POST /api/setup/auto': auto({ state: 'awaiting_confirm', has_pending: true, revision: 4 }),
      'GET /api/status': awaitingStatus,
      'POST /api/confirm': [{ status: 200 }],
    });
    const run = await runAutoSetup(g.api, () => undefined, g.clock);
    expect(run.outcome).toBe('confirmed');
    expect(g.calls).toEqual(['POST /api/setup/auto', 'GET /api/status', 'POST /api/confirm?revision=4']);
  });

  it('applies a pending change first and confirms with the revision the apply answered', async () => {
    const g = scripted({
      'POST /api/setup/auto': auto({ state: 'running', has_pending: true, revision: 4 }),
      'POST /api/apply': [{ status: 200, body: { revision: 5 } }],
      'GET /api/status': awaitingStatus,
      'POST /api/confirm': [{ status: 200 }],
    });
    let checking = false;
    const run = await runAutoSetup(g.api, () => (checking = true), g.clock);
    expect(run.outcome).toBe('confirmed');
    expect(checking).toBe(true);
    expect(g.calls).toEqual(['POST /api/setup/auto', 'POST /api/apply?revision=4', 'GET /api/status', 'POST /api/confirm?revision=5']);
  });

  it.each<[string, Record<string, Step[]>, string | null, boolean]>([
    ['422 from the setup: no usable adapter', { 'POST /api/setup/auto': [{ status: 422 }] }, null, true],
    ['500 not rolled back: degraded', { 'POST /api/setup/auto': [{ status: 500, body: { rolled_back: false } }] }, 'degraded', false],
    ['500 rolled back: not completed', { 'POST /api/setup/auto': [{ status: 500, body: { rolled_back: true } }] }, 'notCompleted', false],
    ['no answer to the setup: not completed', { 'POST /api/setup/auto': [{ status: 0 }] }, 'notCompleted', false],
    [
      'apply refused with 422: no usable adapter',
      { 'POST /api/setup/auto': auto({ has_pending: true, revision: 1 }), 'POST /api/apply': [{ status: 422 }] },
      null,
      true,
    ],
    [
      'status no longer awaiting: rolled back',
      { 'POST /api/setup/auto': auto({ state: 'awaiting_confirm', revision: 1 }), 'GET /api/status': [{ status: 200, body: { state: 'running' } }] },
      'rolledBack',
      false,
    ],
    [
      'status degraded',
      { 'POST /api/setup/auto': auto({ state: 'awaiting_confirm', revision: 1 }), 'GET /api/status': [{ status: 200, body: { state: 'degraded' } }] },
      'degraded',
      false,
    ],
    [
      'confirm answered 409: failed',
      { 'POST /api/setup/auto': auto({ state: 'awaiting_confirm', revision: 1 }), 'GET /api/status': awaitingStatus, 'POST /api/confirm': [{ status: 409 }] },
      'failed',
      false,
    ],
    [
      'confirm answered 500: failed',
      { 'POST /api/setup/auto': auto({ state: 'awaiting_confirm', revision: 1 }), 'GET /api/status': awaitingStatus, 'POST /api/confirm': [{ status: 500 }] },
      'failed',
      false,
    ],
    [
      'confirm not answered: unreachable',
      { 'POST /api/setup/auto': auto({ state: 'awaiting_confirm', revision: 1 }), 'GET /api/status': awaitingStatus, 'POST /api/confirm': [{ status: 0 }] },
      'unreachable',
      false,
    ],
  ])('%s', async (_name, script, outcome, noUsable) => {
    const g = scripted(script);
    const run = await runAutoSetup(g.api, () => undefined, g.clock);
    expect(run.outcome).toBe(outcome);
    expect(run.noUsableAdapter).toBe(noUsable);
  });
});

describe('apply-and-confirm poll', () => {
  it('keeps asking every 500 ms while status reads fail, then gives up as unreachable after 11 s', async () => {
    const g = scripted({ 'GET /api/status': [{ status: 0 }] });
    expect(await applyAndConfirm(g.api, { apply: false, revision: 2 }, g.clock)).toBe('unreachable');
    const reads = g.calls.filter((c) => c === 'GET /api/status').length;
    expect(reads).toBe(23);
    expect(g.now()).toBe(11_000);
    expect(g.calls).not.toContain('POST /api/confirm?revision=2');
  });

  it('gives each status read at most 5 s: a silent gateway is unreachable, never failed', async () => {
    const g = scripted({ 'GET /api/status': ['silent'] });
    expect(await applyAndConfirm(g.api, { apply: false, revision: 2 }, g.clock)).toBe('unreachable');
    expect(g.calls.filter((c) => c === 'GET /api/status')).toHaveLength(3);
  });

  it('stops at the first status that arrives', async () => {
    const g = scripted({ 'GET /api/status': [{ status: 0 }, { status: 0 }, ...awaitingStatus], 'POST /api/confirm': [{ status: 200 }] });
    expect(await applyAndConfirm(g.api, { apply: false, revision: null }, g.clock)).toBe('confirmed');
    expect(g.calls).toEqual(['GET /api/status', 'GET /api/status', 'GET /api/status', 'POST /api/confirm']);
  });

  it('applies without a revision when none is known', async () => {
    const g = scripted({ 'POST /api/apply': [{ status: 200, body: {} }], 'GET /api/status': awaitingStatus, 'POST /api/confirm': [{ status: 200 }] });
    await applyAndConfirm(g.api, { apply: true, revision: null }, g.clock);
    expect(g.calls).toEqual(['POST /api/apply', 'GET /api/status', 'POST /api/confirm']);
  });

  it('throws a failed apply to the caller', async () => {
    const g = scripted({ 'POST /api/apply': [{ status: 500 }] });
    await expect(applyAndConfirm(g.api, { apply: true, revision: 1 }, g.clock)).rejects.toBeInstanceOf(GatewayApiError);
  });
});
