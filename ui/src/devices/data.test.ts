import { describe, expect, it } from 'vitest';
import { GatewayApiError } from '../gateway/api';
import { DevicesData, type DevicesApi } from './data';

// An API whose every call waits until the test answers it; the calls are recorded in order.
function heldApi() {
  const calls: { name: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const held = (name: string) => () =>
    new Promise<never>((resolve, reject) => calls.push({ name, resolve: resolve as (v: unknown) => void, reject }));
  const api: DevicesApi = {
    config: held('config'),
    status: held('status'),
    leases: held('leases'),
    seenDevices: held('seen'),
    wans: held('wans'),
  };
  const answer = async (name: string, value: unknown) => {
    const i = calls.findIndex((c) => c.name === name);
    if (i < 0) throw new Error(`no ${name} call waits`);
    const [call] = calls.splice(i, 1);
    call!.resolve(value);
    await new Promise((r) => setTimeout(r, 0));
  };
  const fail = async (name: string, e: unknown) => {
    const i = calls.findIndex((c) => c.name === name);
    const [call] = calls.splice(i, 1);
    call!.reject(e);
    await new Promise((r) => setTimeout(r, 0));
  };
  return { api, calls, answer, fail, names: () => calls.map((c) => c.name) };
}

describe('reads of the devices screen', () => {
  it('opens with the configuration, then the status, then the rest side by side', async () => {
    const h = heldApi();
    const data = new DevicesData(h.api);
    const done = data.load();
    expect(h.names()).toEqual(['config']);
    expect(data.loading.value).toBe(true);
    await h.answer('config', { current: { devices: [{ mac: 'a' }] }, pending: { lan: { address: '10.0.0.1/24' } }, revision: 3 });
    expect(h.names()).toEqual(['status']);
    // The pending document wins, with the missing members filled in.
    expect(data.doc.value).toMatchObject({ lan: { address: '10.0.0.1/24' }, devices: [], traffic: { enabled: false } });
    await h.answer('status', { setup_needed: true });
    expect(data.loading.value).toBe(false);
    expect(h.names().sort()).toEqual(['leases', 'seen', 'wans']);
    await h.answer('leases', [{ mac: 'aa', ip: '10.0.0.5' }]);
    await h.answer('seen', [{ mac: 'bb', hostname: 'tv' }]);
    await h.answer('wans', { wans: [{ id: 'wan1', state: 'up' }], groups: {}, default_wan: 'wan1' });
    await done;
    expect(data.leases.value?.map((l) => l.ip)).toEqual(['10.0.0.5']);
    expect(data.seen.value.map((s) => s.hostname)).toEqual(['tv']);
    expect(data.wanState.value?.default_wan).toBe('wan1');
  });

  it('shows the mapped error of a failed opening read and reads nothing else', async () => {
    const h = heldApi();
    const data = new DevicesData(h.api);
    const done = data.load();
    await h.fail('config', new GatewayApiError(403, 'access.denied', null));
    await done;
    expect(data.loadError.value).toBe('accessDenied');
    expect(h.names()).toEqual([]);
    const again = data.load();
    expect(data.loadError.value).toBeNull();
    await h.fail('config', new GatewayApiError(0, 'offline', null));
    await again;
    expect(data.loadError.value).toBe('offline');
  });

  it('skips a periodic read while the same read is still running', async () => {
    const h = heldApi();
    const data = new DevicesData(h.api);
    const first = data.fastTick();
    expect(h.names().sort()).toEqual(['config', 'leases', 'wans']);
    const second = data.fastTick();
    void data.slowTick();
    expect(h.names().sort()).toEqual(['config', 'leases', 'seen', 'status', 'wans']);
    await second;
    await h.answer('leases', []);
    await h.answer('wans', null);
    await h.answer('config', { current: {}, revision: 1 });
    await first;
    void data.fastTick();
    expect(h.names().filter((n) => n === 'leases')).toHaveLength(1);
  });

  it('keeps the last leases on a failed read and flags it; a later success clears the flag', async () => {
    const h = heldApi();
    const data = new DevicesData(h.api);
    let tick = data.fastTick();
    await h.answer('leases', [{ mac: 'aa' }]);
    await h.answer('wans', null);
    await h.answer('config', { current: {}, revision: 1 });
    await tick;
    tick = data.fastTick();
    await h.fail('leases', new GatewayApiError(0, 'offline', null));
    await h.fail('wans', new GatewayApiError(0, 'offline', null));
    await h.fail('config', new GatewayApiError(0, 'offline', null));
    await tick;
    expect(data.leasesFailed.value).toBe(true);
    expect(data.leases.value).toHaveLength(1);
    expect(data.doc.value).toMatchObject({ devices: [] });
    tick = data.fastTick();
    await h.answer('leases', []);
    await h.answer('wans', null);
    await h.answer('config', { current: {}, revision: 1 });
    await tick;
    expect(data.leasesFailed.value).toBe(false);
  });
});
