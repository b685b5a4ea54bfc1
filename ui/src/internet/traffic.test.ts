import { describe, expect, it } from 'vitest';
import { chartModel, historyQuery, nowText, rateText, readHistory, TrafficFeed } from './traffic';

describe('rate texts', () => {
  it.each<[number, string]>([
    [1_250_000, '10 Mb/s'],
    [1_200_000, '9.6 Mb/s'],
    [125_000_000, '1 Gb/s'],
    [0, '0 Mb/s'],
    [130_000_000, '1.04 Gb/s'],
  ])('%d bytes/s reads %s', (bps, text) => {
    expect(rateText(bps)).toBe(text);
  });

  it('isolates each rate left to right inside the sentence', () => {
    expect(nowText(1_250_000, 0)).toBe('Download \u206610 Mb/s\u2069 · Upload \u20660 Mb/s\u2069');
  });
});

describe('history replies', () => {
  it('reads the samples and takes a step of 1 when it is absent or zero', () => {
    expect(readHistory({ samples: [{ down_bytes: 5, up_bytes: 'x' }], step_seconds: 0 })).toEqual({
      samples: [{ down_bytes: 5, up_bytes: 0 }],
      step: 1,
    });
    expect(readHistory(null)).toEqual({ samples: [], step: 1 });
    expect(readHistory({ samples: [], step_seconds: 10 }).step).toBe(10);
  });

  it.each<[string, string | undefined, string]>([
    ['5m', undefined, 'range=5m'],
    ['24h', undefined, 'range=24h'],
    ['5m', '10.0.0.7', 'ip=10.0.0.7'],
    ['5m', 'fe80::1%eth0', 'ip=fe80%3A%3A1%25eth0'],
    ['5m', '1.2.3.4&range=24h', 'ip=1.2.3.4%26range%3D24h'],
  ])('asks for range %s, device %s with %s', (range, ip, query) => {
    expect(historyQuery(range as '5m', ip)).toBe(query);
  });
});

describe('chart drawing', () => {
  it('scales both areas to the largest rate around the middle line', () => {
    const m = chartModel(
      [
        { down_bytes: 0, up_bytes: 0 },
        { down_bytes: 2000, up_bytes: 1000 },
        { down_bytes: 1000, up_bytes: 500 },
      ],
      2,
      120,
    );
    expect(m.scale).toBe(1000);
    expect([m.nowDown, m.nowUp, m.total]).toEqual([500, 250, 4500]);
    expect(m.down).toBe('0.0,60.0 0.0,60.0 300.0,2.0 600.0,31.0 600.0,60.0');
    expect(m.up).toBe('0.0,60.0 0.0,60.0 300.0,89.0 600.0,74.5 600.0,60.0');
  });

  it('keeps a scale of at least 1 for a quiet network', () => {
    const m = chartModel([{ down_bytes: 0, up_bytes: 0 }, { down_bytes: 0, up_bytes: 0 }], 1, 90);
    expect(m.scale).toBe(1);
    expect(m.down).toBe('0.0,45.0 0.0,45.0 600.0,45.0 600.0,45.0');
  });
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('traffic feed', () => {
  const history = (bytes: number) => ({ samples: [{ down_bytes: bytes, up_bytes: 0 }, { down_bytes: bytes, up_bytes: 0 }], step_seconds: 1 });

  it('drops a reply that arrives after a later request was started', async () => {
    const pending = new Map<string, ReturnType<typeof deferred<unknown>>>();
    const feed = new TrafficFeed((query) => {
      const d = deferred<unknown>();
      pending.set(query, d);
      return d.promise;
    });
    const first = feed.fetch('5m');
    const second = feed.fetch('1h');
    pending.get('range=1h')!.resolve(history(100));
    await second;
    pending.get('range=5m')!.resolve(history(999));
    await first;
    expect(feed.state.value.samples[0]?.down_bytes).toBe(100);
    // a late failure is dropped too
    const third = feed.fetch('24h');
    const fourth = feed.fetch('5m');
    pending.get('range=5m')!.resolve(history(7));
    await fourth;
    pending.get('range=24h')!.reject(new Error('late'));
    await third;
    expect(feed.state.value).toMatchObject({ loaded: true, error: false });
  });

  it('keeps its samples on a failure and counts as loaded', async () => {
    let fail = false;
    const feed = new TrafficFeed(async () => {
      if (fail) throw new Error('offline');
      return history(5);
    });
    expect(feed.state.value.loaded).toBe(false);
    await feed.fetch('5m');
    fail = true;
    await feed.fetch('5m');
    expect(feed.state.value).toMatchObject({ loaded: true, error: true });
    expect(feed.state.value.samples).toHaveLength(2);
  });

  it('skips a periodic fetch while one is in flight', async () => {
    const asked: string[] = [];
    const d = deferred<unknown>();
    const feed = new TrafficFeed((q) => {
      asked.push(q);
      return d.promise;
    });
    feed.tick('5m');
    feed.tick('5m');
    expect(asked).toEqual(['range=5m']);
    d.resolve(history(1));
    await Promise.resolve();
    await Promise.resolve();
    feed.tick('1h');
    expect(asked).toEqual(['range=5m', 'range=1h']);
  });
});
