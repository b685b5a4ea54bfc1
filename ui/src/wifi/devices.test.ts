import { describe, expect, it } from 'vitest';
import { deviceFixed, deviceLive, readScale, readView } from './devices';
import { startPoll } from './poll';
import { coalescing } from './WifiSalesView';
import type { LiveSession } from './types';

const store = (value: string | null) => ({ getItem: () => value, setItem: () => undefined, removeItem: () => undefined });
const NOW = 1_000_000;
const live = (s: Partial<LiveSession>, elapsed = 0) => {
  const session = { mac: 'aabbccddeeff', ...s };
  return deviceLive(session, deviceFixed(session), NOW, elapsed);
};

describe('devices', () => {
  it.each([
    ['20', 50],
    ['301', 300],
    ['abc', 100],
    ['0', 100],
    ['-5', 100],
    ['149.6', 150],
    [null, 100],
  ])('reads a stored scale of %s as %i', (raw, scale) => expect(readScale(store(raw))).toBe(scale));

  it('reads an unknown view as the list', () => {
    expect(readView(store('icon'))).toBe('icon');
    expect(readView(store('grid'))).toBe('list');
    const broken = { getItem: () => { throw new Error('denied'); }, setItem: () => undefined, removeItem: () => undefined };
    expect(readView(broken)).toBe('list');
  });

  it('counts down from the answer and warns from 300 seconds', () => {
    const l = live({ remaining_secs: 400, total_secs: 3600 }, 100);
    expect(l.remainingText).toBe('00:05:00');
    expect(l.warning).toBe(true);
    expect(live({ remaining_secs: 301, total_secs: 3600 }).warning).toBe(false);
    expect(live({ remaining_secs: 0, total_secs: 3600 }).warning).toBe(true);
  });

  it.each([
    [100, true],
    [110, false],
    [0, true],
  ])('warns at %i of 1000 bytes left: %s', (left, warns) => {
    expect(live({ total_bytes: 1000, remaining_bytes: left }).warning).toBe(warns);
  });

  it('is live under 60 seconds since last seen', () => {
    expect(live({ last_seen: NOW - 59, online_since: NOW - 600 })).toMatchObject({ live: true, lastSeenText: 'Now', onlineText: '10min' });
    expect(live({ last_seen: NOW - 60 })).toMatchObject({ live: false, lastSeenText: '1min ago' });
  });

  it('shows an always-online device without quota, remaining time or menu code', () => {
    const s = { mac: 'aa', kind: 'always_online', code: 'ABC123456', total_secs: 60, remaining_secs: 10 };
    const f = deviceFixed(s);
    expect(f).toMatchObject({ quota: '', code: null, codeText: 'Always online' });
    expect(deviceLive(s, f, NOW, 0).remainingText).toBeNull();
  });

  it('names a device by its host name as plain text, else by its MAC', () => {
    expect(deviceFixed({ mac: 'aabbccddeeff', hostname: '<img src=x onerror=alert(1)>' }).name).toBe('<img src=x onerror=alert(1)>');
    expect(deviceFixed({ mac: 'aabbccddeeff', hostname: ' ' }).name).toBe('AA:BB:CC:DD:EE:FF');
  });
});

describe('periodic work', () => {
  it('never overlaps its own previous round and stops for good', async () => {
    let tick: () => void = () => undefined;
    let cleared = false;
    let runs = 0;
    let release: () => void = () => undefined;
    const poller = startPoll(
      () => {
        runs++;
        return new Promise<void>((r) => (release = r));
      },
      1000,
      { setInterval: (fn) => ((tick = fn), 1), clearInterval: () => (cleared = true) },
      (fn) => fn,
    );
    tick();
    await Promise.resolve();
    tick();
    await Promise.resolve();
    expect(runs).toBe(1);
    release();
    await new Promise((r) => setTimeout(r, 0));
    tick();
    await Promise.resolve();
    expect(runs).toBe(2);
    poller.stop();
    expect(cleared).toBe(true);
  });

  it('runs one more refresh for any number of change events during one', async () => {
    let runs = 0;
    let release: () => void = () => undefined;
    const refresh = coalescing(() => {
      runs++;
      return new Promise<void>((r) => (release = r));
    }, () => true);
    const first = refresh();
    void refresh();
    void refresh();
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(runs).toBe(2);
    release();
    await first;
    expect(runs).toBe(2);
  });
});
