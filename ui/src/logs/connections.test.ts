import { describe, expect, it } from 'vitest';
import { connectionsPath, deviceChoices, rangeStart } from './connections';

describe('the connection records query', () => {
  it.each<[string, Parameters<typeof connectionsPath>[0], string]>([
    ['no parameter has no "?"', {}, '/api/connections'],
    ['since and limit, in that order', { limit: 1000, since: 1_700_000_000 }, '/api/connections?since=1700000000&limit=1000'],
    [
      'every parameter in the fixed order',
      { tolerance: 5, at: 9, wan_port: 0, wan_ip: '203.0.113.1', action: 'blocked', before: 7, limit: 10, q: 'tv', protocol: 'tcp', mac: 'aa:bb', until: 2, since: 1 },
      '/api/connections?since=1&until=2&mac=aa%3Abb&protocol=tcp&q=tv&limit=10&before=7&action=blocked&wan_ip=203.0.113.1&wan_port=0&at=9&tolerance=5',
    ],
    ['empty texts and nulls are left out', { since: 5, mac: '', q: null, action: '' }, '/api/connections?since=5'],
    ['numbers are whole', { since: 12.9 }, '/api/connections?since=12'],
  ])('%s', (_name, params, path) => {
    expect(connectionsPath(params)).toBe(path);
  });

  it.each(['&', '#', '%', '+', '=', ' ', 'x&limit=100000'])('keeps %j inside the search text', (typed) => {
    const path = connectionsPath({ since: 1, q: typed, limit: 1000, action: 'blocked' });
    const query = new URLSearchParams(path.slice(path.indexOf('?') + 1));
    expect([...query.keys()]).toEqual(['since', 'q', 'limit', 'action']);
    expect(query.get('q')).toBe(typed);
    expect(query.get('limit')).toBe('1000');
    expect(path).not.toContain('#');
  });
});

describe('time ranges', () => {
  const now = new Date(2026, 11, 17, 15, 30, 45).getTime() + 500;
  it.each<[string, number]>([
    ['lastHour', Math.floor(now / 1000) - 3600],
    ['last7Days', Math.floor(now / 1000) - 7 * 86400],
    ['last30Days', Math.floor(now / 1000) - 30 * 86400],
    ['today', new Date(2026, 11, 17).getTime() / 1000],
    ['anything', new Date(2026, 11, 17).getTime() / 1000],
  ])('%s', (range, start) => {
    expect(rangeStart(range, now)).toBe(start);
  });
});

describe('device choices', () => {
  const compare = (a: string, b: string) => a.localeCompare(b, 'en');
  it('offers configured devices with a fixed address and leases with an address, by name', () => {
    const choices = deviceChoices(
      [
        { mac: 'AA:00:00:00:00:01', name: '  Till ', fixed_ip: '10.0.0.9' },
        { mac: 'aa:00:00:00:00:02', name: '', fixed_ip: null },
        { mac: 'aa:00:00:00:00:03', name: 'No address' },
      ],
      [
        { mac: 'aa:00:00:00:00:01', ip: '10.0.0.50', hostname: 'till-pc' },
        { mac: 'aa:00:00:00:00:02', ip: '10.0.0.51', hostname: ' Bar tablet ' },
        { mac: 'aa:00:00:00:00:04', ip: '', hostname: 'no-ip' },
        { mac: 'aa:00:00:00:00:05', ip: '10.0.0.52' },
      ],
      compare,
    );
    expect(choices).toEqual([
      { mac: 'aa:00:00:00:00:05', ip: '10.0.0.52', name: 'aa:00:00:00:00:05' },
      { mac: 'aa:00:00:00:00:02', ip: '10.0.0.51', name: 'Bar tablet' },
      { mac: 'aa:00:00:00:00:01', ip: '10.0.0.9', name: 'Till' },
    ]);
  });

  it('takes anything that is not a list as empty', () => {
    expect(deviceChoices(null, { error: 'x' }, compare)).toEqual([]);
  });
});
