import { describe, expect, it } from 'vitest';
import { protocols_overlap, routing_can_save, routing_status, type RoutingForm, type RoutingValues } from './routing';

const doc = {
  lan: { address: '192.168.10.1/24' },
  firewall: {
    aliases: [
      { name: 'empty_ports', kind: 'port', values: [] },
      { name: 'game_servers', kind: 'network', values: ['198.51.100.0/24'] },
    ],
    rules: [
      { id: 'r1', enabled: true, interface: 'lan', action: 'allow', protocol: 'tcp', source: { kind: 'any' }, destination: { kind: 'any' }, dest_ports: { kind: 'single', value: 443 }, gateway: 'fast' },
      { id: 'r2', enabled: false, interface: 'lan', action: 'allow', protocol: 'udp', source: { kind: 'any' }, destination: { kind: 'any' }, dest_ports: { kind: 'single', value: 53 }, gateway: 'slow' },
    ],
  },
};
const form = (over: Partial<RoutingForm>): RoutingForm => ({ ports: '', destination: '', sourceKind: 'any', sourceEntry: '', protocol: 'any', line: '', ...over });
const values = (over: Partial<RoutingValues> = {}): RoutingValues => ({ source: { kind: 'any' }, destination: { kind: 'any' }, ports: null, ...over });
const https = { kind: 'single', value: 443 } as const;

describe('policy routing status line', () => {
  it.each<[string, RoutingForm, RoutingValues, ReturnType<typeof routing_status>]>([
    ['an empty form selects nothing', form({}), values(), { kind: 'selectsNothing' }],
    ['a chosen line alone still selects nothing', form({ line: 'fast' }), values(), { kind: 'selectsNothing' }],
    ['without a line it asks for one', form({ ports: '8080' }), values({ ports: { kind: 'single', value: 8080 } }), { kind: 'pickLine' }],
    ['0.0.0.0/0 covers the LAN', form({ destination: '0.0.0.0/0', line: 'fast' }), values(), { kind: 'coversLan' }],
    ['a network holding the LAN covers it', form({ destination: '192.168.0.0/16' }), values(), { kind: 'coversLan' }],
    ['an alias named like a network never does', form({ destination: 'game_servers', line: 'fast' }), values({ destination: { kind: 'alias', value: 'game_servers' } }), { kind: 'summary' }],
    ['the same traffic on an enabled rule is a duplicate', form({ ports: '443', line: 'slow' }), values({ ports: https }), { kind: 'duplicate', line: 'fast' }],
    ['any protocol overlaps TCP', form({ ports: '443', line: 'slow', protocol: 'any' }), values({ ports: https }), { kind: 'duplicate', line: 'fast' }],
    ['UDP does not overlap TCP', form({ ports: '443', line: 'slow', protocol: 'udp' }), values({ ports: https }), { kind: 'summary' }],
    ['a disabled rule is no duplicate', form({ ports: '53', line: 'fast', protocol: 'udp' }), values({ ports: { kind: 'single', value: 53 } }), { kind: 'summary' }],
    ['no duplicate without a line', form({ ports: '443' }), values({ ports: https }), { kind: 'pickLine' }],
    ['an empty alias warns', form({ ports: 'empty_ports', line: 'fast' }), values({ ports: { kind: 'alias', value: 'empty_ports' } }), { kind: 'emptyAlias', name: 'empty_ports' }],
    ['an empty alias as the source entry warns', form({ sourceKind: 'ip', sourceEntry: 'empty_ports', line: 'fast' }), values({ source: null }), { kind: 'emptyAlias', name: 'empty_ports' }],
  ])('%s', (_, f, v, status) => {
    expect(routing_status(f, v, doc)).toEqual(status);
  });

  it('offers Save only with a line and traffic that is neither nothing, the LAN nor a duplicate', () => {
    expect(routing_can_save(form({ ports: '8080', line: 'fast' }), values({ ports: { kind: 'single', value: 8080 } }), doc)).toBe(true);
    expect(routing_can_save(form({ ports: '8080' }), values({ ports: { kind: 'single', value: 8080 } }), doc)).toBe(false);
    expect(routing_can_save(form({ line: 'fast' }), values(), doc)).toBe(false);
    expect(routing_can_save(form({ destination: '0.0.0.0/0', line: 'fast' }), values(), doc)).toBe(false);
    expect(routing_can_save(form({ ports: '443', line: 'slow' }), values({ ports: https }), doc)).toBe(false);
  });

  it.each([
    ['any', 'icmp', false],
    ['any', 'any', true],
    ['icmp', 'icmp', true],
    ['tcp', 'udp', false],
  ])('%s overlaps %s: %s', (a, b, overlap) => {
    expect(protocols_overlap(a, b)).toBe(overlap);
  });
});
