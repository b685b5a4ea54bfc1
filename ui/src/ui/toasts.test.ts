import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Toasts, toasts, withBusy } from './toasts';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const texts = (t: Toasts) => t.list.value.map((x) => x.text);

describe('toasts', () => {
  it('keeps the order of quick succession, newest last, with increasing ids', () => {
    const t = new Toasts();
    const ids = [t.add('success', 'a'), t.add('error', 'b'), t.add('info', 'c')];
    expect(texts(t)).toEqual(['a', 'b', 'c']);
    expect(ids).toEqual([1, 2, 3]);
  });

  it('removes an error after 6000 ms and anything else after 3500 ms', () => {
    const t = new Toasts();
    t.add('error', 'broken');
    t.add('warning', 'careful');
    t.add('success', 'done');
    vi.advanceTimersByTime(3499);
    expect(texts(t)).toEqual(['broken', 'careful', 'done']);
    vi.advanceTimersByTime(1);
    expect(texts(t)).toEqual(['broken']);
    vi.advanceTimersByTime(2499);
    expect(texts(t)).toEqual(['broken']);
    vi.advanceTimersByTime(1);
    expect(texts(t)).toEqual([]);
  });

  it('counts each toast from when it was added', () => {
    const t = new Toasts();
    t.add('info', 'first');
    vi.advanceTimersByTime(2000);
    t.add('info', 'second');
    vi.advanceTimersByTime(1500);
    expect(texts(t)).toEqual(['second']);
    vi.advanceTimersByTime(2000);
    expect(texts(t)).toEqual([]);
  });

  it('never reuses an id after toasts went away', () => {
    const t = new Toasts();
    t.add('info', 'a');
    vi.advanceTimersByTime(4000);
    expect(t.add('info', 'b')).toBe(2);
  });
});

describe('an action holding a busy flag', () => {
  it('clears the flag after a success and after a failure, and shows only the failure', async () => {
    for (const fails of [false, true]) {
      toasts.list.value = [];
      const flags: boolean[] = [];
      await withBusy((b) => flags.push(b), (e) => `failed: ${String(e)}`, async () => {
        if (fails) throw 'boom';
      });
      expect(flags).toEqual([true, false]);
      expect(texts(toasts)).toEqual(fails ? ['failed: boom'] : []);
    }
  });
});
