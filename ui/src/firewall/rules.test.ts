import { describe, expect, it } from 'vitest';
import {
  device_choices,
  lockout_check,
  move_rule,
  is_routing_rule,
  normalize_mac,
  parse_address_entry,
  parse_port_entry,
  parse_source,
  source_entry_of,
  valid_description,
  with_firewall_defaults,
  type Alias,
  type Rule,
} from './rules';

const aliases: Alias[] = [
  { name: 'office', kind: 'host', values: ['192.168.10.5'] },
  { name: 'lan_net', kind: 'network', values: ['192.168.10.0/24'] },
  { name: 'web', kind: 'port', values: ['443', '8000:8999'] },
  { name: 'admin_ports', kind: 'port', values: ['8443'] },
  { name: 'feeds', kind: 'url', values: ['https://lists.example.org/bad.txt'] },
];

describe('address entries', () => {
  it.each([
    ['', { kind: 'any' }],
    ['   ', { kind: 'any' }],
    [' 10.0.0.1 ', { kind: 'ip', value: '10.0.0.1' }],
    ['10.0.0.0/8', { kind: 'cidr', value: '10.0.0.0/8' }],
    ['0.0.0.0/0', { kind: 'cidr', value: '0.0.0.0/0' }],
    ['office', { kind: 'alias', value: 'office' }],
    ['lan_net', { kind: 'alias', value: 'lan_net' }],
  ])('%j is accepted as %j', (entry, value) => {
    expect(parse_address_entry(entry, aliases)).toEqual({ value });
  });

  it.each([
    ['10.0.0.0/24/8', 'firewallErrorAddressOrAlias'],
    ['10.0.0.0/33', 'firewallErrorAddressOrAlias'],
    ['10.0.0.0/', 'firewallErrorAddressOrAlias'],
    ['10.0.0.0/008', 'firewallErrorAddressOrAlias'],
    ['256.1.1.1', 'firewallErrorAddressOrAlias'],
    ['10.0.0', 'firewallErrorAddressOrAlias'],
    ['10.0.0.1 /24', 'firewallErrorAddressOrAlias'],
    ['Office', 'firewallErrorAddressOrAlias'],
    ['web', 'firewallErrorNotAddressAlias'],
    ['feeds', 'firewallErrorNotAddressAlias'],
  ])('%j is refused with %s', (entry, error) => {
    expect(parse_address_entry(entry, aliases)).toEqual({ error });
  });

  it('takes a URL alias only in the policy routing dialog', () => {
    expect(parse_address_entry('feeds', aliases, true)).toEqual({ value: { kind: 'alias', value: 'feeds' } });
  });
});

describe('port entries', () => {
  it.each([
    ['', null],
    ['443', { kind: 'single', value: 443 }],
    ['65535', { kind: 'single', value: 65535 }],
    ['27000 - 27500', { kind: 'range', value: [27000, 27500] }],
    ['27000:27500', { kind: 'range', value: [27000, 27500] }],
    ['80:80', { kind: 'range', value: [80, 80] }],
    ['web', { kind: 'alias', value: 'web' }],
  ])('%j is accepted as %j', (entry, value) => {
    expect(parse_port_entry(entry, aliases)).toEqual({ value });
  });

  it.each([
    ['0', 'firewallErrorPortRange'],
    ['65536', 'firewallErrorPortRange'],
    ['500:400', 'firewallErrorPortRange'],
    ['0:10', 'firewallErrorPortRange'],
    ['123456', 'firewallErrorPortRange'],
    ['1:2:3', 'firewallErrorPortRange'],
    ['https', 'firewallErrorPortRange'],
    ['office', 'firewallErrorNotPortAlias'],
  ])('%j is refused with %s', (entry, error) => {
    expect(parse_port_entry(entry, aliases)).toEqual({ error });
  });
});

describe('MAC entries and descriptions', () => {
  it.each([
    ['00-1A-2B-3C-4D-5E', '00:1a:2b:3c:4d:5e'],
    [' aa:bb:cc:dd:ee:ff ', 'aa:bb:cc:dd:ee:ff'],
    ['aa:bb:cc:dd:ee', null],
    ['aabbccddeeff', null],
    ['gg:bb:cc:dd:ee:ff', null],
  ])('%j gives %j', (entry, mac) => {
    expect(normalize_mac(entry)).toBe(mac);
  });

  it.each([
    ['', true],
    ['Guests to the printer', true],
    ['€'.repeat(30), true],
    ['€'.repeat(31), false],
    ['a'.repeat(91), false],
    ['say "hi"', false],
    ['back\\slash', false],
    ['tab\there', false],
    ['c1 \u0085 control', false],
    ['delete \u007f', false],
    ['ümlaut and 日本', true],
  ])('%j valid: %s', (text, valid) => {
    expect(valid_description(text)).toBe(valid);
  });
});

const rule = (over: Partial<Rule>): Rule => ({
  id: 'r',
  enabled: true,
  interface: 'lan',
  action: 'allow',
  protocol: 'any',
  source: { kind: 'any' },
  destination: { kind: 'any' },
  dest_ports: null,
  description: '',
  gateway: null,
  ...over,
});
const blockAdmin = rule({ id: 'b', action: 'block', protocol: 'tcp', destination: { kind: 'ip', value: '192.168.10.1' }, dest_ports: { kind: 'single', value: 8443 } });
const allowAdmin = rule({ id: 'a', protocol: 'tcp', destination: { kind: 'ip', value: '192.168.10.1' }, dest_ports: { kind: 'single', value: 8443 } });

describe('lockout check', () => {
  const lan = '192.168.10.1';
  it.each<[string, Rule[], boolean]>([
    ['a block rule for the admin port above any allow', [blockAdmin, allowAdmin], true],
    ['the same block rule below an allow rule', [allowAdmin, blockAdmin], false],
    ['a reject rule for it', [{ ...blockAdmin, action: 'reject' }], true],
    ['a disabled block rule', [{ ...blockAdmin, enabled: false }], false],
    ['a UDP block rule', [{ ...blockAdmin, protocol: 'udp' }], false],
    ['an ICMP block rule', [{ ...blockAdmin, protocol: 'icmp' }], false],
    ['a block rule on the WAN', [{ ...blockAdmin, interface: 'wan' }], false],
    ['a block of any destination and port', [rule({ action: 'block' })], true],
    ['a block of another port', [{ ...blockAdmin, dest_ports: { kind: 'single', value: 443 } }], false],
    ['a block of a range holding the port', [{ ...blockAdmin, dest_ports: { kind: 'range', value: [8000, 9000] } }], true],
    ['a block of a port alias holding a range with it', [{ ...blockAdmin, dest_ports: { kind: 'alias', value: 'web' } }], true],
    ['a block of a port alias holding the port', [{ ...blockAdmin, dest_ports: { kind: 'alias', value: 'admin_ports' } }], true],
    ['a block of a network alias holding the LAN', [{ ...blockAdmin, destination: { kind: 'alias', value: 'lan_net' } }], true],
    ['a block of a host alias without the LAN address', [{ ...blockAdmin, destination: { kind: 'alias', value: 'office' } }], false],
    ['a block of an unknown alias', [{ ...blockAdmin, destination: { kind: 'alias', value: 'gone' } }], false],
    ['a block of a network holding the LAN', [{ ...blockAdmin, destination: { kind: 'cidr', value: '192.168.0.0/16' } }], true],
    ['a block of another network', [{ ...blockAdmin, destination: { kind: 'cidr', value: '10.0.0.0/8' } }], false],
    ['a block of another address', [{ ...blockAdmin, destination: { kind: 'ip', value: '192.168.10.2' } }], false],
    ['a block whatever its source', [{ ...blockAdmin, source: { kind: 'ip', value: '10.9.9.9' } }], true],
    ['an allow of another port does not shield', [{ ...allowAdmin, dest_ports: { kind: 'single', value: 80 } }, blockAdmin], true],
    ['no rules', [], false],
  ])('%s: risk %s', (_, rules, risk) => {
    expect(lockout_check(rules, aliases, lan, 8443)).toBe(risk);
  });

  it('sees no risk without a LAN address', () => {
    expect(lockout_check([rule({ action: 'block' })], aliases, null, 8443)).toBe(false);
  });

  it('follows the administration port', () => {
    expect(lockout_check([blockAdmin], aliases, lan, 9443)).toBe(false);
  });
});

describe('moving rules', () => {
  const plain = (id: string) => rule({ id });
  const routed = (id: string) => rule({ id, gateway: 'fast' });
  const ids = (rs: Rule[] | null) => rs?.map((r) => r.id);
  const all = [routed('r1'), plain('p1'), plain('p2'), routed('r2'), plain('p3')];

  it('under the routing filter a move down jumps after the next routing rule', () => {
    expect(ids(move_rule(all, 'r1', false, is_routing_rule))).toEqual(['p1', 'p2', 'r2', 'r1', 'p3']);
  });
  it('under the routing filter a move up jumps before the previous routing rule', () => {
    expect(ids(move_rule(all, 'r2', true, is_routing_rule))).toEqual(['r2', 'r1', 'p1', 'p2', 'p3']);
  });
  it('under all rules a move swaps neighbours', () => {
    expect(ids(move_rule(all, 'p2', true, () => true))).toEqual(['r1', 'p2', 'p1', 'r2', 'p3']);
  });
  it('has no move past the ends or for a vanished rule', () => {
    expect(move_rule(all, 'r1', true, is_routing_rule)).toBeNull();
    expect(move_rule(all, 'r2', false, is_routing_rule)).toBeNull();
    expect(move_rule(all, 'gone', false, () => true)).toBeNull();
  });
});

describe('document defaults', () => {
  it('fills absent lists and keeps present ones and unknown members', () => {
    const doc: Record<string, unknown> = { wans: [{ id: 'wan1' }], firewall: { rules: [{ id: 'x' }], port_forwards: [] }, dns: ['1.1.1.1'] };
    expect(with_firewall_defaults(doc)).toEqual({
      wans: [{ id: 'wan1' }],
      gateway_groups: [],
      device_groups: [],
      firewall: { rules: [{ id: 'x' }], port_forwards: [], aliases: [], block_list: [] },
      dns: ['1.1.1.1'],
    });
  });
  it('makes a whole firewall when absent', () => {
    expect(with_firewall_defaults({}).firewall).toEqual({ aliases: [], rules: [], block_list: [] });
  });
});

describe('device picker', () => {
  it('merges devices and leases by MAC, names fall back to the host name and then the MAC', () => {
    const devices = [{ mac: 'AA:00:00:00:00:01', name: '  Till  ' }, { mac: 'aa:00:00:00:00:03', name: ' ' }];
    const leases = [
      { mac: 'aa:00:00:00:00:01', hostname: 'till-pc' },
      { mac: 'aa:00:00:00:00:02', hostname: ' Bar tablet ' },
      { mac: 'aa:00:00:00:00:03', hostname: '' },
    ];
    expect(device_choices(devices, leases, 'en')).toEqual([
      { mac: 'aa:00:00:00:00:03', label: 'aa:00:00:00:00:03 (aa:00:00:00:00:03)' },
      { mac: 'aa:00:00:00:00:02', label: 'Bar tablet (aa:00:00:00:00:02)' },
      { mac: 'aa:00:00:00:00:01', label: 'Till (aa:00:00:00:00:01)' },
    ]);
  });
});

describe('source picker values', () => {
  it.each([
    [{ kind: 'any', group: 'g1', device: '', ip: '' }, { value: { kind: 'any' } }],
    [{ kind: 'group', group: '', device: '', ip: '' }, { error: 'firewallErrorRequired' }],
    [{ kind: 'group', group: 'g1', device: '', ip: '' }, { value: { kind: 'device_group', value: 'g1' } }],
    [{ kind: 'device', group: '', device: ' ', ip: '' }, { error: 'firewallErrorRequired' }],
    [{ kind: 'device', group: '', device: 'AA-BB-CC-DD-EE-FF', ip: '' }, { value: { kind: 'mac', value: 'aa:bb:cc:dd:ee:ff' } }],
    [{ kind: 'device', group: '', device: 'nope', ip: '' }, { error: 'firewallErrorMacInvalid' }],
    [{ kind: 'ip', group: '', device: '', ip: '10.1.0.0/16' }, { value: { kind: 'cidr', value: '10.1.0.0/16' } }],
  ] as const)('%j gives %j', (entry, parsed) => {
    expect(parse_source(entry, aliases)).toEqual(parsed);
  });
  it('opens a rule with its source in the matching picker', () => {
    expect(source_entry_of({ kind: 'mac', value: 'aa:bb:cc:dd:ee:ff' }).kind).toBe('device');
    expect(source_entry_of({ kind: 'alias', value: 'office' })).toEqual({ kind: 'ip', group: '', device: '', ip: 'office' });
    expect(source_entry_of({ kind: 'device_group', value: 'g1' }).group).toBe('g1');
    expect(source_entry_of(undefined).kind).toBe('any');
  });
});
