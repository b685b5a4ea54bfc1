import { describe, expect, it } from 'vitest';
import { Visibility } from '../shell/visibility';
import { GatewayApiError } from './api';
import { LINE_POLL_MS, STATUS_REFRESH_MS, StatusModel, type StatusApi, type Timers } from './status_model';

type Answer = unknown | Error;

// An api whose every path answers from a table (an Error rejects); it records the requests in order.
function fakeApi(answers: Record<string, Answer>) {
  const table = { ...answers };
  const asked: string[] = [];
  const answer = (path: string) => async () => {
    asked.push(path);
    const a = table[path];
    if (a instanceof Error) throw a;
    return a;
  };
  const api: StatusApi = {
    status: answer('status') as StatusApi['status'],
    config: answer('config'),
    wans: answer('wans'),
    filteringStatus: answer('filtering'),
    leases: answer('leases'),
    upnpMappings: answer('upnp'),
  };
  return { api, asked, table };
}

function manualTimers() {
  const intervals: { fn: () => void; ms: number }[] = [];
  const timers: Timers = {
    setInterval: (fn, ms) => intervals.push({ fn, ms }) - 1,
    clearInterval: (h) => {
      intervals[h as number] = { fn: () => undefined, ms: 0 };
    },
  };
  const fire = (ms: number) => intervals.filter((i) => i.ms === ms).forEach((i) => i.fn());
  return { timers, fire };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const offline = new GatewayApiError(0, 'offline', null);
const fullDoc = { current: { filtering: { enabled: true }, upnp: { enabled: true }, wans: [{ id: 'wan1', priority: 1 }] }, revision: 3 };
const base = {
  status: { nat: { state: 'running' }, version: '2.0' },
  config: fullDoc,
  wans: { wans: [{ id: 'wan1', state: 'up', loss_pct: 5 }] },
  filtering: { dns: { state: 'failed' } },
  leases: [{ mac: 'aa', ip: '10.0.0.2' }],
  upnp: [],
};

describe('status refresh', () => {
  it('reads status and document, then filtering and leases, then the UPnP list', async () => {
    const { api, asked } = fakeApi(base);
    const model = new StatusModel({ api });
    expect(model.loading).toBe(true);
    await model.refresh();
    expect(asked).toEqual(['status', 'config', 'filtering', 'leases', 'upnp']);
    expect(model.filtering.value?.dnsState).toBe('failed');
    expect(model.leases.value).toHaveLength(1);
    expect(model.loading).toBe(true); // the line poll has not finished yet
    await model.poll();
    expect(model.loading).toBe(false);
  });

  it('asks for no filtering status and no UPnP list while they are off', async () => {
    const { api, asked } = fakeApi({ ...base, config: { current: { filtering: { enabled: false } }, pending: { upnp: { enabled: false } }, revision: 1 } });
    const model = new StatusModel({ api });
    await model.refresh();
    expect(asked).toEqual(['status', 'config', 'leases']);
    expect(model.doc.value).toEqual({ upnp: { enabled: false } }); // the pending document wins
  });

  it('takes failed side requests as empty, and a failed UPnP list as missing', async () => {
    const { api } = fakeApi({ ...base, filtering: offline, leases: offline, upnp: offline });
    const model = new StatusModel({ api });
    await model.refresh();
    expect([model.filtering.value, model.leases.value, model.upnpMissing.value]).toEqual([null, [], true]);
  });

  it('keeps the last good values when a refresh fails and records the error text', async () => {
    const { api, table } = fakeApi(base);
    const model = new StatusModel({ api });
    await model.refresh();
    table.status = new GatewayApiError(403, 'access.denied', null);
    await model.refresh();
    expect(model.status.value?.version).toBe('2.0');
    expect(model.statusError.value).toBe('accessDenied');
    table.status = offline;
    const fresh = new StatusModel({ api });
    await fresh.refresh();
    expect([fresh.status.value, fresh.statusError.value, fresh.statusDone.value]).toEqual([null, 'offline', true]);
  });
});

describe('line poll', () => {
  it('marks the lines silent on a failure, keeps the last reply and still feeds it to the detector', async () => {
    const { api, table } = fakeApi(base);
    let now = 0;
    const model = new StatusModel({ api, now: () => now });
    for (let i = 0; i < 4; i++, now += 3000) await model.poll();
    expect(model.worst.value).toBeNull();
    table.wans = offline;
    await model.poll();
    expect(model.linesSilent.value).toBe(true);
    expect(model.wans.value?.wans[0]?.id).toBe('wan1');
    expect(model.worst.value?.id).toBe('wan1'); // the fifth sample came from the kept reply
    expect(model.lastCheck.value).toBe(now);
    table.wans = base.wans;
    await model.poll();
    expect(model.linesSilent.value).toBe(false);
  });
});

describe('loops', () => {
  it('runs each loop on its own timer and skips a tick while its round still runs', async () => {
    const { api, asked } = fakeApi(base);
    const { timers, fire } = manualTimers();
    const model = new StatusModel({ api, timers });
    model.start();
    fire(LINE_POLL_MS); // the first poll is still running
    await settle();
    expect(asked.filter((p) => p === 'wans')).toHaveLength(1);
    fire(LINE_POLL_MS);
    fire(STATUS_REFRESH_MS);
    await settle();
    expect(asked.filter((p) => p === 'wans')).toHaveLength(2);
    expect(asked.filter((p) => p === 'status')).toHaveLength(2);
    model.stop();
    fire(LINE_POLL_MS);
    await settle();
    expect(asked.filter((p) => p === 'wans')).toHaveLength(2);
  });

  it('makes no request while the window is hidden and runs each held tick once when shown', async () => {
    const { api, asked } = fakeApi(base);
    const { timers, fire } = manualTimers();
    const visibility = new Visibility();
    const model = new StatusModel({ api, timers, gate: (w) => visibility.whenVisible(w) });
    model.start();
    await settle();
    const before = asked.length;
    visibility.set(false);
    for (let i = 0; i < 5; i++) {
      fire(LINE_POLL_MS);
      fire(STATUS_REFRESH_MS);
    }
    await settle();
    expect(asked.length).toBe(before);
    visibility.set(true);
    await settle();
    await settle();
    expect(asked.slice(before).sort()).toEqual(['config', 'filtering', 'leases', 'status', 'upnp', 'wans']);
  });

  it('"Check again" starts a refresh beside a running one and stays busy until both end', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const { api } = fakeApi(base);
    const slow: StatusApi = { ...api, status: async () => (await held, base.status) as never };
    const model = new StatusModel({ api: slow });
    const first = model.refresh();
    model.checkAgain();
    expect(model.refreshing.value).toBe(2);
    release();
    await first;
    await settle();
    expect(model.refreshing.value).toBe(0);
  });
});
