import { describe, expect, it } from 'vitest';
import { dateKey, dateLabel, timeOfStamp } from '../i18n/format';
import {
  EXPORT_MAX,
  accessLogPath,
  exportHeader,
  exportName,
  exportRow,
  fetchAllRecords,
  pairNotes,
  presetRange,
  shiftDay,
  sortedIssues,
  verifyVerdict,
  type AccessLogQuery,
  type AccessRecord,
} from './access_log';

const query = (over: Partial<AccessLogQuery> = {}): AccessLogQuery => ({
  from: '2026-12-17',
  to: '2026-12-17',
  query: '',
  kind: 'Sessions',
  event: 'all',
  protocol: 'all',
  ...over,
});

const paramsOf = (path: string) => new URLSearchParams(path.slice(path.indexOf('?') + 1));

describe('the access log search', () => {
  it.each<[string, Partial<AccessLogQuery>, number, string]>([
    ['sessions send neither event "all" nor a protocol', { protocol: 'TCP' }, 0, 'date_from=2026-12-17&date_to=2026-12-17&kind=Sessions&offset=0&limit=100'],
    [
      'every parameter in its order',
      { kind: 'Connections', event: 'Connection', protocol: 'UDP', query: '10.0.0.5' },
      200,
      'date_from=2026-12-17&date_to=2026-12-17&kind=Connections&event=Connection&protocol=UDP&query=10.0.0.5&offset=200&limit=100',
    ],
    ['"All" with protocol "all" sends no protocol', { kind: 'All', event: 'DeviceUp' }, 100, 'date_from=2026-12-17&date_to=2026-12-17&kind=All&event=DeviceUp&offset=100&limit=100'],
  ])('%s', (_name, over, offset, expected) => {
    expect(accessLogPath(query(over), offset)).toBe('/api/access-log?' + expected);
  });

  it.each(['&', '#', '%', '+', '=', ' ', 'x&limit=100000', 'a b#c%d+e=f&g'])('keeps %j inside the search text', (typed) => {
    const path = accessLogPath(query({ kind: 'All', query: typed }), 0);
    const params = paramsOf(path);
    expect([...params.keys()]).toEqual(['date_from', 'date_to', 'kind', 'query', 'offset', 'limit']);
    expect(params.get('query')).toBe(typed);
    expect(params.get('limit')).toBe('100');
    expect(path).not.toMatch(/[# ]/);
  });
});

describe('dates', () => {
  const now = new Date(2026, 2, 10, 14, 0);
  it.each<[Parameters<typeof presetRange>[0], string, string]>([
    ['today', '2026-03-10', '2026-03-10'],
    ['yesterday', '2026-03-09', '2026-03-09'],
    ['last7Days', '2026-03-04', '2026-03-10'],
    ['last30Days', '2026-02-09', '2026-03-10'],
    ['thisMonth', '2026-03-01', '2026-03-10'],
    ['lastMonth', '2026-02-01', '2026-02-28'],
  ])('%s', (preset, from, to) => {
    expect(presetRange(preset, now)).toEqual({ from, to });
  });

  it('last month from January is December of the year before', () => {
    expect(presetRange('lastMonth', new Date(2026, 0, 5))).toEqual({ from: '2025-12-01', to: '2025-12-31' });
  });

  it('the previous day of today to today gives yesterday to today; days cross months and years', () => {
    expect(shiftDay('2026-03-10', -1)).toBe('2026-03-09');
    expect(shiftDay('2026-03-01', -1)).toBe('2026-02-28');
    expect(shiftDay('2025-12-31', 1)).toBe('2026-01-01');
    expect(shiftDay('not a day', 1)).toBe('not a day');
  });
});

describe('the chain check', () => {
  it.each<[string, string[], string]>([
    ['no issue', [], 'ok'],
    ['only unsealed days', ['unsealed', 'unsealed'], 'warn'],
    ['an unsigned seal', ['unsigned'], 'warn'],
    ['one broken link', ['unsealed', 'broken_link'], 'bad'],
    ['a tampered day', ['tampered'], 'bad'],
    ['a missing file', ['file_missing'], 'bad'],
    ['a missing day before', ['previous_missing'], 'bad'],
    ['a bad signature', ['bad_signature'], 'bad'],
  ])('%s is %s', (_name, kinds, verdict) => {
    expect(verifyVerdict({ days: 3, issues: kinds.map((kind, i) => ({ kind, date: `2026-01-0${i + 1}` })) })).toBe(verdict);
  });

  it('lists the issues by day', () => {
    const issues = sortedIssues({ issues: [{ kind: 'a', date: '2026-02-01' }, { kind: 'b', date: '2025-12-31' }, { kind: 'c', date: '2026-01-15' }] });
    expect(issues.map((i) => i.kind)).toEqual(['b', 'c', 'a']);
  });
});

const rec = (timestamp: number, event: string, local_ip = '10.0.0.5', mac = 'aa:bb:cc:00:00:05'): AccessRecord => ({ timestamp, event, local_ip, mac });

describe('pairing of address events', () => {
  it('pairs an address given with its later release of the same address and MAC', () => {
    // newest first
    const records = [rec(5000, 'DeviceDown', '10.0.0.5', 'AA:BB:CC:00:00:05'), rec(4000, 'SessionEnd'), rec(1000, 'DeviceUp')];
    const notes = pairNotes(records);
    expect(notes.get(2)).toEqual({ note: 'until', release: 5000, held: 4000 });
    expect(notes.get(0)).toEqual({ note: 'since', given: 1000 });
    expect(notes.has(1)).toBe(false);
  });

  it('gives no note to an address whose release is not loaded, nor to another device\'s release', () => {
    const records = [rec(3000, 'DeviceDown', '10.0.0.6'), rec(2000, 'DeviceUp'), rec(1000, 'DeviceDown')];
    expect(pairNotes(records).size).toBe(0);
  });

  it('a later address given replaces the open one', () => {
    const records = [rec(3000, 'DeviceDown'), rec(2000, 'DeviceUp'), rec(1000, 'DeviceUp')];
    const notes = pairNotes(records);
    expect(notes.get(1)).toEqual({ note: 'until', release: 3000, held: 1000 });
    expect(notes.has(2)).toBe(false);
  });
});

describe('fetching every record', () => {
  it('reads pages of 100 and stops at 20,000 of 45,000', async () => {
    const offsets: number[] = [];
    const all = await fetchAllRecords(async (offset) => {
      offsets.push(offset);
      return { items: Array.from({ length: 100 }, (_, i) => rec(offset + i, 'SessionStart')), total: 45_000 };
    });
    expect(all).toHaveLength(EXPORT_MAX);
    expect(offsets).toHaveLength(200);
    expect(offsets.at(-1)).toBe(19_900);
    expect(all.at(-1)!.timestamp).toBe(19_999);
  });

  it('stops at the total, and early at an empty page', async () => {
    const offsets: number[] = [];
    const all = await fetchAllRecords(async (offset) => {
      offsets.push(offset);
      return { items: offset < 200 ? [rec(offset, 'DeviceUp')] : [], total: 250 };
    });
    expect(offsets).toEqual([0, 100, 200]);
    expect(all).toHaveLength(2);
    const few: number[] = [];
    await fetchAllRecords(async (offset) => {
      few.push(offset);
      return { items: [rec(1, 'DeviceUp')], total: 100 };
    });
    expect(few).toEqual([0]);
  });
});

describe('the export', () => {
  const t = (key: string) => ({ accessLogPublicIp: 'Internet address {ip}', accessLogEventConnection: 'Connection' })[key] ?? key;

  it('titles the public address column without its placeholder', () => {
    expect(exportHeader(t)).toEqual(['accessLogTime', 'accessLogEvent', 'wanAddress', 'devicesMac', 'accessLogDevice', 'Internet address']);
  });

  it('joins host name and remote address, leaving out empty parts', () => {
    const r: AccessRecord = { timestamp: 1, event: 'Connection', local_ip: '10.0.0.5', mac: 'aa', hostname: 'tv', remote_ip: '198.51.100.9', remote_port: 443, public_ip: '203.0.113.7' };
    expect(exportRow(r, t).slice(1)).toEqual(['Connection', '10.0.0.5', 'aa', 'tv 198.51.100.9:443', '203.0.113.7']);
    expect(exportRow({ ...r, hostname: '', remote_port: null }, t)[4]).toBe('198.51.100.9');
    expect(exportRow({ timestamp: 1, event: 'DeviceUp', remote_ip: '1.2.3.4' }, t).slice(2)).toEqual(['', '', '', '']);
  });

  it('writes the date and the time to the second, as the screen shows the time', () => {
    // Two records within the same minute must stay apart in the file.
    const given = Math.floor(new Date(2026, 11, 18, 1, 39, 53).getTime() / 1000);
    for (const stamp of [given, given + 5]) {
      const cell = exportRow({ timestamp: stamp, event: 'DeviceUp' }, t)[0]!;
      expect(cell).toContain(timeOfStamp(stamp));
      expect(cell).toContain(dateLabel(dateKey(new Date(stamp * 1000))));
    }
    expect(exportRow({ timestamp: given, event: 'DeviceUp' }, t)[0]).not.toBe(exportRow({ timestamp: given + 5, event: 'DeviceUp' }, t)[0]);
  });

  it('names the file by the period', () => {
    expect(exportName(query({ from: '2026-12-01', to: '2026-12-17' }))).toBe('access-log-2026-12-01_2026-12-17.csv');
  });
});
