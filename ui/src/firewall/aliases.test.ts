import { describe, expect, it } from 'vitest';
import { alias_name_error, alias_references, alias_use_counts, parse_alias_values, rename_alias, valid_url_value } from './aliases';
import type { Alias } from './rules';

const ref = (name: string) => ({ kind: 'alias', value: name });

/** A document that uses the alias "web" in every place an alias can be named, and "lan_net" nowhere. */
function fixture(): Record<string, unknown> {
  return {
    traffic: { classes: [{ name: 'Guests', remote: ref('web'), remote_ports: null }, { name: 'Staff', remote: ref('other') }] },
    firewall: {
      aliases: [
        { name: 'web', kind: 'host', values: ['203.0.113.1'] },
        { name: 'lan_net', kind: 'network', values: ['192.168.10.0/24'] },
      ],
      rules: [
        { id: 'r1', source: ref('web'), destination: ref('web'), dest_ports: null },
        { id: 'r2', source: { kind: 'any' }, destination: { kind: 'ip', value: '1.1.1.1' }, dest_ports: null },
        { id: 'r3', source: { kind: 'any' }, destination: { kind: 'any' }, dest_ports: ref('web') },
      ],
      port_forwards: [{ id: 'pf-1', description: 'Camera', external_port: ref('web') }, { id: 'pf-2', external_port: ref('web') }],
      outbound_nat: { type: 'manual', entries: [{ id: 'nat-1', source: ref('web') }] },
      block_list: [
        { id: 'block-1', enabled: true, target: ref('web'), ports: null, protocol: 'any', note: 'Scanners' },
        { id: 'block-2', enabled: true, target: ref('web'), ports: null, protocol: 'any', note: '' },
        { id: 'block-3', enabled: true, target: { kind: 'ip', value: 'web' }, ports: null, protocol: 'any', note: '' },
      ],
    },
  };
}

describe('alias references', () => {
  it('lists rules, classes, port forwards, NAT entries and block-list targets in that order', () => {
    expect(alias_references(fixture(), 'web')).toEqual([
      { kind: 'rule', order: 1 },
      { kind: 'rule', order: 3 },
      { kind: 'limiter', name: 'Guests' },
      { kind: 'port_forward', description: 'Camera' },
      { kind: 'port_forward', description: 'pf-2' },
      { kind: 'outbound_nat', id: 'nat-1' },
      { kind: 'block', name: 'Scanners' },
      { kind: 'block', name: 'block-2' },
    ]);
  });

  it('counts a rule once however many of its values name the alias, and block targets too', () => {
    const counts = alias_use_counts(fixture());
    expect(counts.get('web')).toBe(8);
    expect(counts.get('lan_net')).toBe(0);
  });

  it('counts an alias used only by the block list, so it cannot be deleted as unused', () => {
    const doc = fixture();
    const fw = doc.firewall as Record<string, unknown>;
    fw.rules = [];
    fw.port_forwards = [];
    fw.outbound_nat = { type: 'automatic', entries: [{ id: 'nat-1', source: ref('web') }] };
    doc.traffic = {};
    expect(alias_use_counts(doc).get('web')).toBe(2);
  });

  it('leaves out the entries of an outbound NAT that is not manual', () => {
    const doc = fixture();
    (doc.firewall as Record<string, unknown>).outbound_nat = { type: 'automatic', entries: [{ id: 'nat-1', source: ref('web') }] };
    expect(alias_references(doc, 'web').some((r) => r.kind === 'outbound_nat')).toBe(false);
  });
});

describe('renaming an alias', () => {
  it('renames every reference, block-list targets included, and nothing else', () => {
    const doc = fixture();
    rename_alias(doc, 'web', 'web_servers');
    expect(alias_references(doc, 'web')).toEqual([]);
    expect(alias_references(doc, 'web_servers')).toHaveLength(8);
    const fw = doc.firewall as { block_list: { target: unknown }[]; rules: { destination: unknown }[] };
    expect(fw.block_list[0]!.target).toEqual(ref('web_servers'));
    // an address that happens to read like the name is no reference
    expect(fw.block_list[2]!.target).toEqual({ kind: 'ip', value: 'web' });
    expect(fw.rules[1]!.destination).toEqual({ kind: 'ip', value: '1.1.1.1' });
    expect((doc.traffic as { classes: { remote: unknown }[] }).classes[1]!.remote).toEqual(ref('other'));
  });
});

describe('alias names', () => {
  const aliases: Alias[] = [{ name: 'web_ports', kind: 'port', values: ['443'] }];
  it.each([
    ['', 'firewallErrorRequired'],
    ['  ', 'firewallErrorRequired'],
    ['web-ports', 'firewallErrorNameTaken'],
    ['web_ports', 'firewallErrorNameTaken'],
    ['1st', 'firewallErrorAliasName'],
    ['-x', 'firewallErrorAliasName'],
    ['has space', 'firewallErrorAliasName'],
    ['ünï', 'firewallErrorAliasName'],
    ['a' + 'b'.repeat(64), 'firewallErrorAliasName'],
    ['a' + 'b'.repeat(63), null],
    ['_private', null],
    ['Web_Ports', null],
  ])('%j gives %j', (name, error) => {
    expect(alias_name_error(name, aliases, null)).toBe(error);
  });
  it('does not count the alias being edited', () => {
    expect(alias_name_error('web-ports', aliases, 'web_ports')).toBeNull();
  });
});

describe('alias values', () => {
  it.each([
    ['host', '10.0.0.1\n\n 10.0.0.0/8 ', ['10.0.0.1', '10.0.0.0/8']],
    ['network', '203.0.113.0/24', ['203.0.113.0/24']],
    ['port', '443\n27000 - 27500\n8000:8999', ['443', '27000 - 27500', '8000:8999']],
    ['url', 'https://lists.example.org/drop.txt?v=2', ['https://lists.example.org/drop.txt?v=2']],
  ] as const)('%s values %j are kept', (kind, text, values) => {
    expect(parse_alias_values(kind, text)).toEqual({ values });
  });

  it('reports the line number counting empty lines', () => {
    expect(parse_alias_values('host', '10.0.0.1\n\nnot-an-ip')).toEqual({
      error: { key: 'firewallErrorAliasValueLine', params: { line: 3, value: 'not-an-ip' } },
    });
  });

  it.each([
    ['port', '0'],
    ['port', '500:400'],
    ['network', '10.0.0.0/33'],
    ['host', '10.0.0.0/8/8'],
  ] as const)('%s refuses %j', (kind, value) => {
    expect(parse_alias_values(kind, value).error?.key).toBe('firewallErrorAliasValueLine');
  });

  it('needs at least one value', () => {
    expect(parse_alias_values('host', '\n  \n')).toEqual({ error: { key: 'firewallErrorAliasEmpty' } });
  });

  it('names the URL error for URL aliases', () => {
    expect(parse_alias_values('url', 'http://x.org/a').error?.key).toBe('firewallErrorAliasUrlLine');
  });

  it.each([
    ['https://lists.example.org/a.txt', true],
    ['https://example.org', true],
    ['https://localhost/list', false],
    ['https://user@example.org/list', false],
    ['https://example.org/list#top', false],
    ['http://example.org/list', false],
    ['https:///list', false],
    ['https://exa mple.org/list', false],
    ['https://example.org/' + 'a'.repeat(492), true],
    ['https://example.org/' + 'a'.repeat(493), false],
  ])('URL %j valid: %s', (value, valid) => {
    expect(valid_url_value(value)).toBe(valid);
  });
});
