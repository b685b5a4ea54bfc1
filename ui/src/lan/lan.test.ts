import { describe, expect, it } from 'vitest';
import {
  applyForm,
  connectionHost,
  fixedAddresses,
  followNetwork,
  formFromDoc,
  isRisky,
  leaseOptions,
  leaseUnit,
  rangeCount,
  riskRows,
  sizeOptions,
  splitList,
  thisComputerMoves,
  validate,
  type LanForm,
} from './lan';

const saved: LanForm = {
  address: '192.168.10.1',
  prefix: 24,
  dhcp: true,
  start: '192.168.10.100',
  end: '192.168.10.200',
  lease: 86400,
  dnsServers: '',
  forwarders: '1.1.1.1, 9.9.9.9',
};
const edit = (change: Partial<LanForm>): LanForm => ({ ...saved, ...change });

describe('the form read from the document', () => {
  const doc = {
    lan: { interface: 'lan0', address: '192.168.10.1/24' },
    dhcp: { enabled: true, range_start: '192.168.10.100', range_end: '192.168.10.200', lease_seconds: 43200, static_maps: [{ ip: '192.168.10.7' }] },
    dns: { forwarders: ['1.1.1.1', '9.9.9.9'] },
    devices: [{ fixed_ip: '192.168.10.5' }, { fixed_ip: null }, { fixed_ip: '' }],
    firewall: { port_forwards: [{ target_ip: '192.168.10.9' }] },
  };

  it('splits the address, takes the DHCP values and joins the lists; an absent list is empty', () => {
    expect(formFromDoc(doc, false)).toEqual({ ...saved, lease: 43200 });
  });

  it.each([
    ['setup needed', doc, true],
    ['no LAN address', { ...doc, lan: { interface: 'lan0' } }, false],
    ['no LAN interface', { ...doc, lan: { address: '192.168.10.1/24' } }, false],
    ['no document', null, false],
  ])('is not set up with %s', (_name, d, needed) => {
    expect(formFromDoc(d, needed as boolean)).toBeNull();
  });

  it('lists fixed addresses of devices, static maps and port forwards, in that order, skipping empty ones', () => {
    expect(fixedAddresses(doc)).toEqual(['192.168.10.5', '192.168.10.7', '192.168.10.9']);
  });
});

describe('choices', () => {
  it('offers the usual sizes with their device counts, the current prefix last when it is not among them', () => {
    expect(sizeOptions(24).map((o) => [o.prefix, o.count])).toEqual([
      [24, 254],
      [23, 510],
      [22, 1022],
      [21, 2046],
      [20, 4094],
      [16, 65534],
    ]);
    expect(sizeOptions(31).at(-1)).toEqual({ prefix: 31, count: 1 });
    expect(sizeOptions(32).at(-1)).toEqual({ prefix: 32, count: 1 });
    expect(sizeOptions(25)).toHaveLength(7);
  });

  it('sorts a current lease that is not offered in among the others, named in its largest whole unit', () => {
    expect(leaseOptions(7200)).toEqual([3600, 7200, 14400, 43200, 86400, 604800]);
    expect(leaseOptions(86400)).toHaveLength(5);
    expect([604800, 172800, 7200, 5400, 90].map(leaseUnit)).toEqual([
      { value: 1, unit: 'week' },
      { value: 2, unit: 'day' },
      { value: 2, unit: 'hour' },
      { value: 90, unit: 'minute' },
      { value: 2, unit: 'minute' },
    ]);
  });

  it('counts the range only when both ends are valid and in order', () => {
    expect(rangeCount(saved)).toBe(101);
    expect(rangeCount(edit({ end: '192.168.10.50' }))).toBeNull();
    expect(rangeCount(edit({ start: 'x' }))).toBeNull();
  });
});

describe('the range follows the network', () => {
  it('moves the range into a new network, keeping its offsets', () => {
    const r = followNetwork(saved, edit({ address: '10.0.0.1' }));
    expect(r.moved).toBe(true);
    expect([r.form.start, r.form.end]).toEqual(['10.0.0.100', '10.0.0.200']);
  });

  it('leaves a range that already lies in the new network, such as after widening the size', () => {
    const r = followNetwork(saved, edit({ prefix: 16 }));
    expect(r.moved).toBe(false);
    expect(r.form.start).toBe('192.168.10.100');
  });

  it('does nothing while the new address is not valid', () => {
    expect(followNetwork(saved, edit({ address: '10.0.0' })).moved).toBe(false);
  });
});

describe('validation', () => {
  const none: string[] = [];
  it.each([
    ['a valid change', edit({ address: '192.168.10.2' }), none, null, null, false],
    ['a malformed address', edit({ address: '192.168.10' }), none, 'internet.validation.ipv4', null, true],
    ['an octet above 255', edit({ address: '192.168.10.256' }), none, 'internet.validation.ipv4', null, true],
    ['the network base', edit({ address: '192.168.10.0' }), none, 'internet.validation.ipv4', null, true],
    ['the broadcast', edit({ address: '192.168.10.255', start: '192.168.10.100' }), none, 'internet.validation.ipv4', null, true],
    ['a /31 base is a valid address', edit({ address: '10.0.0.0', prefix: 31, dhcp: false }), none, null, null, false],
    ['a fixed address outside the new network', edit({ address: '10.0.0.1', start: '10.0.0.100', end: '10.0.0.200' }), ['192.168.10.5', 'junk'], 'lanOutsideNetworkError', null, true],
    ['a fixed address outside an unchanged network is not counted', saved, ['172.16.0.1'], null, null, false],
    ['an invalid range end', edit({ end: '192.168.10' }), none, null, 'internet.validation.ipv4', true],
    ['a range in reverse order', edit({ start: '192.168.10.200', end: '192.168.10.100' }), none, null, 'lanRangeOrderError', true],
    ['a range end at the broadcast', edit({ end: '192.168.10.255' }), none, null, 'lanRangeOutsideError', true],
    ['a range outside the network', edit({ start: '192.168.11.1', end: '192.168.11.9' }), none, null, 'lanRangeOutsideError', true],
    ['a range holding the gateway', edit({ start: '192.168.10.1', end: '192.168.10.20', address: '192.168.10.10' }), none, null, 'lanRangeGatewayError', true],
    ['a bad range while DHCP is off', edit({ dhcp: false, start: 'x' }), none, null, null, false],
  ])('%s', (_name, form, fixed, addressKey, rangeKey, blocking) => {
    const c = validate(saved, form, fixed);
    expect(c.address?.key ?? null).toBe(addressKey);
    expect(c.range?.key ?? null).toBe(rangeKey);
    expect(c.blocking).toBe(blocking);
  });

  it('counts the fixed addresses outside and names the network in the range message', () => {
    const moved = validate(saved, edit({ address: '10.0.0.1 ', start: '10.0.0.100', end: '10.0.0.200' }), ['192.168.10.5', '192.168.10.6', '10.0.0.7']);
    expect(moved.address).toEqual({ key: 'lanOutsideNetworkError', count: 2 });
    expect(validate(saved, edit({ start: '192.168.9.1' }), []).range).toEqual({ key: 'lanRangeOutsideError', network: '192.168.10.1/24' });
  });

  it('only warns about fixed addresses inside the range, ends included', () => {
    const c = validate(saved, saved, ['192.168.10.100', '192.168.10.200', '192.168.10.201', '192.168.10.50']);
    expect(c.fixedInside).toBe(2);
    expect(c.blocking).toBe(false);
  });
});

describe('risk', () => {
  it.each([
    ['a new address', edit({ address: '192.168.10.2' }), true],
    ['a new size', edit({ prefix: 23 }), true],
    ['a new range start', edit({ start: '192.168.10.101' }), true],
    ['DHCP switched off', edit({ dhcp: false }), true],
    ['name servers only', edit({ dnsServers: '8.8.8.8', forwarders: '1.0.0.1' }), false],
    ['a new lease', edit({ lease: 3600 }), false],
    ['blanks around the address', edit({ address: ' 192.168.10.1 ' }), false],
  ])('%s', (_name, form, risky) => {
    expect(isRisky(saved, form)).toBe(risky);
  });

  it('switching DHCP on is not risky', () => {
    const off = edit({ dhcp: false });
    expect(isRisky(off, saved)).toBe(false);
  });

  it('lists before and after for each changed part only', () => {
    expect(riskRows(saved, edit({ address: ' 10.0.0.1 ', start: '10.0.0.100', end: '10.0.0.200', dhcp: false }))).toEqual([
      { label: 'setupLocalAddress', before: '192.168.10.1/24', after: '10.0.0.1/24' },
      { label: 'lanRiskRange', before: '192.168.10.100 - 192.168.10.200', after: '10.0.0.100 - 10.0.0.200' },
      { label: 'lanDhcpSection', before: 'lanRiskOn', after: 'lanRiskOff' },
    ]);
    expect(riskRows(saved, edit({ prefix: 23 }))).toHaveLength(1);
  });

  it('warns this computer only when it reaches the gateway at the address being changed', () => {
    expect(thisComputerMoves(saved, edit({ address: '192.168.10.2 ' }), '192.168.10.1')).toBe('192.168.10.2');
    expect(thisComputerMoves(saved, edit({ address: '192.168.10.2' }), '192.168.10.7')).toBeNull();
    expect(thisComputerMoves(saved, edit({ prefix: 23 }), '192.168.10.1')).toBeNull();
    expect(connectionHost('192.168.10.1:8443')).toBe('192.168.10.1');
    expect(connectionHost(null)).toBeNull();
  });
});

describe('writing the change', () => {
  it('writes address, DHCP and both lists, and keeps every other member', () => {
    const doc: Record<string, unknown> = {
      lan: { interface: 'lan0', address: '192.168.10.1/24' },
      dhcp: { enabled: true, static_maps: [{ ip: '192.168.10.7' }] },
      wans: [{ id: 'wan1' }],
    };
    applyForm(doc, edit({ address: ' 10.0.0.1 ', prefix: 16, start: ' 10.0.0.100', dnsServers: ' 8.8.8.8,,1.1.1.1  9.9.9.9 ', forwarders: '' }));
    expect(doc).toEqual({
      lan: { interface: 'lan0', address: '10.0.0.1/16' },
      dhcp: {
        enabled: true,
        static_maps: [{ ip: '192.168.10.7' }],
        range_start: '10.0.0.100',
        range_end: '192.168.10.200',
        lease_seconds: 86400,
        dns_servers: ['8.8.8.8', '1.1.1.1', '9.9.9.9'],
      },
      dns: { forwarders: [] },
      wans: [{ id: 'wan1' }],
    });
  });

  it('splits lists at commas and white space', () => {
    expect(splitList('')).toEqual([]);
    expect(splitList(' a, b\tc\n,d ')).toEqual(['a', 'b', 'c', 'd']);
  });
});
