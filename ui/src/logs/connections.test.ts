import { describe, expect, it, vi } from 'vitest';
import { connectionsPath, connectionsQuery, deviceChoices, rangeStart, readDeviceChoices } from './connections';

describe('connection records query', () => {
  it.each<[string, Parameters<typeof connectionsPath>[0], string]>([
    ['no parameter: no question mark', {}, '/api/connections'],
    ['since and limit keep the fixed order', { limit: 200, since: 1700000000 }, '/api/connections?since=1700000000&limit=200'],
    ['a public port of 0 is still sent', { wan_port: 0 }, '/api/connections?wan_port=0'],
    ['empty texts and nulls are left out', { mac: '', q: '', protocol: null, limit: 51 }, '/api/connections?limit=51'],
    [
      'all twelve in their order',
      {
        tolerance: 60, at: 9, wan_port: 8, wan_ip: '1.2.3.4', action: 'blocked', before: 7, limit: 6, q: 'x',
        protocol: 'tcp', mac: 'aa', until: 2, since: 1,
      },
      '/api/connections?since=1&until=2&mac=aa&protocol=tcp&q=x&limit=6&before=7&action=blocked&wan_ip=1.2.3.4&wan_port=8&at=9&tolerance=60',
    ],
    ['numbers go as whole decimals', { since: 1700000000.9, before: 1e21 }, '/api/connections?since=1700000000&before=1000000000000000000000'],
  ])('%s', (_name, params, path) => {
    expect(connectionsPath(params)).toBe(path);
  });

  it('encodes every text value, so typed separators cannot add or cut parameters', () => {
    const path = connectionsPath({ since: 5, mac: 'a&b', q: 'x&limit=100000 #%+=', limit: 200, action: 'b#', wan_ip: '1 2' });
    const query = path.slice(path.indexOf('?') + 1);
    expect(query).toBe('since=5&mac=a%26b&q=x%26limit%3D100000%20%23%25%2B%3D&limit=200&action=b%23&wan_ip=1%202');
    const read = new URLSearchParams(query);
    expect([...read.keys()]).toEqual(['since', 'mac', 'q', 'limit', 'action', 'wan_ip']);
    expect(read.get('q')).toBe('x&limit=100000 #%+=');
    expect(read.get('limit')).toBe('200');
  });

  it('reads records and the dropped count, leaving out records without a start', async () => {
    const request = vi.fn(async () => ({ records: [{ started_at: 5 }, { ip: 'x' }, null], dropped_total: 3 }));
    const reply = await connectionsQuery({ request } as never, { limit: 1 });
    expect(request).toHaveBeenCalledWith('GET', '/api/connections?limit=1');
    expect(reply).toEqual({ records: [{ started_at: 5 }], dropped_total: 3 });
    request.mockResolvedValueOnce(null as never);
    expect(await connectionsQuery({ request } as never, {})).toEqual({ records: [], dropped_total: 0 });
  });
});

describe('range start', () => {
  const now = new Date(2024, 2, 5, 15, 30, 20, 700);
  const secs = Math.floor(now.getTime() / 1000);
  it.each([
    ['lastHour', secs - 3600],
    ['last7Days', secs - 7 * 86400],
    ['last30Days', secs - 30 * 86400],
    ['today', new Date(2024, 2, 5).getTime() / 1000],
    ['something else', new Date(2024, 2, 5).getTime() / 1000],
  ])('%s', (range, expected) => {
    expect(rangeStart(range, now)).toBe(expected);
  });
});

describe('device choices', () => {
  const byCode = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  it('joins devices and leases by MAC, prefers the fixed address and the configured name, skips no-address', () => {
    const devices = [
      { mac: 'AA:AA:AA:AA:AA:01', name: '  Till  ', fixed_ip: '10.0.0.5' },
      { mac: 'aa:aa:aa:aa:aa:02', name: '', fixed_ip: null },
      { mac: 'aa:aa:aa:aa:aa:03', name: 'No address', fixed_ip: null },
    ];
    const leases = [
      { mac: 'aa:aa:aa:aa:aa:01', ip: '10.0.0.99', hostname: 'lease-name' },
      { mac: 'AA:AA:AA:AA:AA:02', ip: '10.0.0.6', hostname: ' phone ' },
      { mac: 'aa:aa:aa:aa:aa:04', ip: '10.0.0.7', hostname: '' },
      { mac: 'aa:aa:aa:aa:aa:05', hostname: 'no ip' },
    ];
    expect(deviceChoices(devices, leases, byCode)).toEqual([
      { mac: 'aa:aa:aa:aa:aa:01', ip: '10.0.0.5', name: 'Till' },
      { mac: 'aa:aa:aa:aa:aa:04', ip: '10.0.0.7', name: 'aa:aa:aa:aa:aa:04' },
      { mac: 'aa:aa:aa:aa:aa:02', ip: '10.0.0.6', name: 'phone' },
    ]);
  });

  it('reads the pending document and the leases; either failing gives none', async () => {
    const config = vi.fn(async () => ({
      current: { devices: [{ mac: 'aa:00:00:00:00:01', name: 'Old', fixed_ip: '10.0.0.1' }] },
      pending: { devices: [{ mac: 'aa:00:00:00:00:01', name: 'New', fixed_ip: '10.0.0.1' }] },
      revision: 3,
    }));
    const leases = vi.fn(async () => [] as unknown);
    expect(await readDeviceChoices({ config, leases } as never)).toEqual([{ mac: 'aa:00:00:00:00:01', ip: '10.0.0.1', name: 'New' }]);
    leases.mockRejectedValueOnce(new Error('offline'));
    expect(await readDeviceChoices({ config, leases } as never)).toEqual([]);
  });
});
