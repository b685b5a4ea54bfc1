import { describe, expect, it } from 'vitest';
import { ConnLogList, listParams, type ConnLogFilters } from './connlog_store';
import { connectionsPath, type ConnectionRecord, type ConnectionsParams, type ConnectionsReply } from './connections';

const NOW = new Date(Date.UTC(2024, 2, 5, 12, 0, 0));
const filters: ConnLogFilters = { search: '', device: 'all', protocol: 'all', range: 'lastHour' };
const since = NOW.getTime() / 1000 - 3600;

function rec(started: number, ended: number | null, port = 1): ConnectionRecord {
  return { protocol: 'tcp', ip: '10.0.0.2', lan_port: port, started_at: started, ended_at: ended, dst_ip: '1.1.1.1', dst_port: 443 };
}
function page(n: number, make: (i: number) => ConnectionRecord, dropped = 0): ConnectionsReply {
  return { records: Array.from({ length: n }, (_, i) => make(i)), dropped_total: dropped };
}

// A query that answers from a script and records the paths asked for; an answer may be held until released.
function scripted(answers: (ConnectionsReply | Error | Promise<ConnectionsReply>)[]) {
  const paths: string[] = [];
  const query = async (params: ConnectionsParams) => {
    paths.push(connectionsPath(params));
    const next = answers.shift();
    if (next === undefined) throw new Error('no answer scripted');
    if (next instanceof Error) throw next;
    return next;
  };
  return { query, paths };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('list query', () => {
  it('sends the range start, the chosen device and protocol, the trimmed search and 200', () => {
    expect(connectionsPath(listParams({ search: '  a&b ', device: 'aa:bb', protocol: 'udp', range: 'lastHour' }, NOW))).toBe(
      `/api/connections?since=${since}&mac=aa%3Abb&protocol=udp&q=a%26b&limit=200`,
    );
    expect(connectionsPath(listParams(filters, NOW))).toBe(`/api/connections?since=${since}&limit=200`);
  });
});

describe('reading the list', () => {
  it('replaces the records, keeps the dropped count, and knows a short page is the last', async () => {
    const { query } = scripted([page(3, (i) => rec(100 - i, 100 - i), 1)]);
    const list = new ConnLogList(query, () => NOW);
    await list.read(filters);
    expect(list.records.value).toHaveLength(3);
    expect([list.droppedTotal.value, list.noOlder.value, list.loading.value, list.failed.value]).toEqual([1, true, false, false]);
  });

  it('a failed read empties the list and sets failed', async () => {
    const { query } = scripted([page(2, (i) => rec(i, i)), new Error('offline')]);
    const list = new ConnLogList(query, () => NOW);
    await list.read(filters);
    await list.read(filters);
    expect([list.records.value.length, list.failed.value]).toEqual([0, true]);
  });

  it('only the latest read is applied when an earlier answer arrives late', async () => {
    const slow = deferred<ConnectionsReply>();
    const { query, paths } = scripted([slow.promise, page(1, () => rec(7, 8))]);
    const list = new ConnLogList(query, () => NOW);
    const first = list.read(filters);
    const second = list.read({ ...filters, range: 'today' });
    await second;
    slow.resolve(page(2, (i) => rec(i, i)));
    await first;
    expect(paths).toHaveLength(2);
    expect(list.records.value).toEqual([rec(7, 8)]);
    expect(list.loading.value).toBe(false);
  });
});

describe('loading older records', () => {
  it('asks before the last record end plus one and appends only new records', async () => {
    const first = page(200, (i) => rec(1000 - i, 1000 - i));
    const older = { records: [rec(801, 801), rec(790, 795), rec(780, 781)], dropped_total: 4 };
    const { query, paths } = scripted([first, older]);
    const list = new ConnLogList(query, () => NOW);
    await list.read(filters);
    expect(list.noOlder.value).toBe(false);
    await list.loadMore();
    expect(paths[1]).toBe(`/api/connections?since=${since}&limit=200&before=802`);
    expect(list.records.value).toHaveLength(202);
    expect([list.droppedTotal.value, list.noOlder.value, list.loadingMoreFailed.value]).toEqual([4, true, false]);
  });

  it('a full page of equal end times lowers the cursor second by second, then finds the older ones', async () => {
    const same = page(200, (i) => rec(400, 500, i));
    const { query, paths } = scripted([same, same, same, page(1, () => rec(300, 450, 9))]);
    const list = new ConnLogList(query, () => NOW);
    await list.read(filters);
    await list.loadMore();
    expect(paths.slice(1).map((p) => /before=(\d+)/.exec(p)![1])).toEqual(['501', '500', '499']);
    expect(list.records.value).toHaveLength(201);
    expect(list.loadingMoreFailed.value).toBe(false);
  });

  it('gives up after five extra reads without a new record', async () => {
    const same = page(200, (i) => rec(400, 500, i));
    const { query, paths } = scripted([same, same, same, same, same, same, same, same]);
    const list = new ConnLogList(query, () => NOW);
    await list.read(filters);
    await list.loadMore();
    expect(paths).toHaveLength(1 + 1 + 5);
    expect(paths.slice(1).map((p) => /before=(\d+)/.exec(p)![1])).toEqual(['501', '500', '499', '498', '497', '496']);
    expect([list.records.value.length, list.loadingMoreFailed.value, list.loadingMore.value]).toEqual([200, true, false]);
  });

  it('a short page with nothing new ends the paging without retrying', async () => {
    const first = page(200, (i) => rec(1000 - i, 1000 - i));
    const { query, paths } = scripted([first, { records: [first.records[199]!], dropped_total: 0 }]);
    const list = new ConnLogList(query, () => NOW);
    await list.read(filters);
    await list.loadMore();
    expect(paths).toHaveLength(2);
    expect([list.noOlder.value, list.loadingMoreFailed.value]).toEqual([true, false]);
  });

  it('a failure keeps the list and sets loading-more-failed', async () => {
    const { query } = scripted([page(200, (i) => rec(1000 - i, 1000 - i)), new Error('offline')]);
    const list = new ConnLogList(query, () => NOW);
    await list.read(filters);
    await list.loadMore();
    expect([list.records.value.length, list.loadingMoreFailed.value]).toEqual([200, true]);
  });

  it('is ignored with no records, and its answer is dropped when a new read started meanwhile', async () => {
    const { query, paths } = scripted([page(0, () => rec(0, 0))]);
    const list = new ConnLogList(query, () => NOW);
    await list.read(filters);
    await list.loadMore();
    expect(paths).toHaveLength(1);

    const slow = deferred<ConnectionsReply>();
    const s = scripted([page(200, (i) => rec(1000 - i, 1000 - i)), slow.promise, page(1, () => rec(5, 6))]);
    const list2 = new ConnLogList(s.query, () => NOW);
    await list2.read(filters);
    const more = list2.loadMore();
    await list2.read(filters);
    slow.resolve(page(3, (i) => rec(10 + i, 10 + i)));
    await more;
    expect(list2.records.value).toEqual([rec(5, 6)]);
  });
});
