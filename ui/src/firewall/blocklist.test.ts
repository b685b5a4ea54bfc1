import { describe, expect, it } from 'vitest';
import { block_covers_lan, block_duplicate, next_block_id, parse_block_target, type BlockEntry } from './blocklist';
import type { Alias } from './rules';

const aliases: Alias[] = [
  { name: 'bad_hosts', kind: 'host', values: ['203.0.113.10'] },
  { name: 'venue', kind: 'network', values: ['192.168.10.0/24'] },
  { name: 'web', kind: 'port', values: ['443'] },
];
const entry = (id: string, target: BlockEntry['target'], enabled = true): BlockEntry => ({ id, enabled, target, ports: null, protocol: 'any', note: '' });

describe('next block id', () => {
  it.each<[string[], string]>([
    [[], 'block-1'],
    [['block-1', 'block-3'], 'block-2'],
    [['block-2', 'block-3'], 'block-1'],
    [['block-1', 'block-2'], 'block-3'],
    [['imported', 'block-01', 'block-1'], 'block-2'],
  ])('with %j the new entry is %s', (ids, next) => {
    expect(next_block_id(ids.map((id) => ({ id })))).toBe(next);
  });
  it('ignores entries without a text id', () => {
    expect(next_block_id([null, { id: 1 }, 'block-1'])).toBe('block-1');
  });
});

describe('block targets', () => {
  it.each([
    [' 203.0.113.10 ', { kind: 'ip', value: '203.0.113.10' }],
    ['203.0.113.0/24', { kind: 'cidr', value: '203.0.113.0/24' }],
    ['bad_hosts', { kind: 'alias', value: 'bad_hosts' }],
    ['venue', { kind: 'alias', value: 'venue' }],
  ])('%j is %j', (text, value) => {
    expect(parse_block_target(text, aliases)).toEqual({ value });
  });
  it.each([
    ['', 'firewallErrorBlockTargetRequired'],
    ['web', 'firewallErrorBlockTargetInvalid'],
    ['203.0.113.0/33', 'firewallErrorBlockTargetInvalid'],
    ['203.0.113.0/24/8', 'firewallErrorBlockTargetInvalid'],
    ['203.0.113.0/', 'firewallErrorBlockTargetInvalid'],
    ['203.0.113', 'firewallErrorBlockTargetInvalid'],
    ['example.com', 'firewallErrorBlockTargetInvalid'],
  ])('%j is refused with %s', (text, error) => {
    expect(parse_block_target(text, aliases)).toEqual({ error });
  });
});

describe('duplicates and the LAN', () => {
  const list = [entry('block-1', { kind: 'ip', value: '203.0.113.10' }, false), entry('block-2', { kind: 'alias', value: 'venue' })];
  it('refuses the target of another entry even when that one is off', () => {
    expect(block_duplicate(list, { kind: 'ip', value: '203.0.113.10' }, null)).toBe(true);
  });
  it('does not count the edited entry itself', () => {
    expect(block_duplicate(list, { kind: 'ip', value: '203.0.113.10' }, 'block-1')).toBe(false);
  });
  it('compares kind and value', () => {
    expect(block_duplicate(list, { kind: 'cidr', value: '203.0.113.10' }, null)).toBe(false);
  });
  it.each([
    [{ kind: 'cidr', value: '192.168.10.0/24' }, true],
    [{ kind: 'ip', value: '192.168.10.1' }, true],
    [{ kind: 'alias', value: 'venue' }, true],
    [{ kind: 'alias', value: 'bad_hosts' }, false],
    [{ kind: 'cidr', value: '192.168.11.0/24' }, false],
  ] as const)('%j covers the LAN: %s', (target, covers) => {
    expect(block_covers_lan(target, aliases, '192.168.10.1')).toBe(covers);
  });
  it('never covers an unknown LAN', () => {
    expect(block_covers_lan({ kind: 'cidr', value: '0.0.0.0/0' }, aliases, null)).toBe(false);
  });
});
