import { describe, expect, it } from 'vitest';
import { group_form_errors, group_rule_orders, member_line_options, next_member_row, rename_gateway_group } from './groups';

describe('renaming a gateway group', () => {
  it('renames the rules and the line of devices and device groups that name it', () => {
    const doc: Record<string, unknown> = {
      gateway_groups: [{ name: 'fast', members: [] }],
      firewall: { rules: [{ id: 'r1', gateway: 'fast' }, { id: 'r2', gateway: 'slow' }, { id: 'r3', gateway: null }] },
      devices: [{ mac: 'aa:00:00:00:00:01', line: 'fast' }, { mac: 'aa:00:00:00:00:02', line: 'wan1' }, { mac: 'aa:00:00:00:00:03' }],
      device_groups: [{ id: 'g1', line: 'fast' }, { id: 'g2', line: 'slow' }],
    };
    rename_gateway_group(doc, 'fast', 'quick');
    expect(doc.firewall).toEqual({ rules: [{ id: 'r1', gateway: 'quick' }, { id: 'r2', gateway: 'slow' }, { id: 'r3', gateway: null }] });
    expect(doc.devices).toEqual([{ mac: 'aa:00:00:00:00:01', line: 'quick' }, { mac: 'aa:00:00:00:00:02', line: 'wan1' }, { mac: 'aa:00:00:00:00:03' }]);
    expect(doc.device_groups).toEqual([{ id: 'g1', line: 'quick' }, { id: 'g2', line: 'slow' }]);
  });

  it('lists the places of the rules that use a group', () => {
    const doc = { firewall: { rules: [{ gateway: 'fast' }, {}, { gateway: 'fast' }] } };
    expect(group_rule_orders(doc, 'fast')).toEqual([1, 3]);
  });
});

describe('member rows', () => {
  const wans = ['wan1', 'wan2', 'wan3'];
  it('offers each row its own line and those no other row has', () => {
    const rows = [{ line: 'wan1', tier: 1 }, { line: 'wan3', tier: 2 }];
    expect(member_line_options(wans, rows, 0)).toEqual(['wan1', 'wan2']);
    expect(member_line_options(wans, rows, 1)).toEqual(['wan2', 'wan3']);
  });
  it('adds lines until all three are chosen', () => {
    let rows: { line: string; tier: number }[] = [];
    for (const expected of ['wan1', 'wan2', 'wan3']) {
      const row = next_member_row(wans, rows);
      expect(row).toEqual({ line: expected, tier: 1 });
      rows = [...rows, row!];
    }
    expect(next_member_row(wans, rows)).toBeNull();
  });
});

describe('group form', () => {
  const groups = [{ name: 'fast', members: [] }];
  it.each([
    ['', [{ line: 'wan1', tier: 1 }], ['wan1'], null, { name: 'firewallErrorRequired' }],
    ['fast', [{ line: 'wan1', tier: 1 }], ['wan1'], null, { name: 'firewallErrorNameTaken' }],
    ['fast', [{ line: 'wan1', tier: 1 }], ['wan1'], 'fast', {}],
    ['Fast', [{ line: 'wan1', tier: 1 }], ['wan1'], null, {}],
    ['new', [{ line: '', tier: 1 }], ['wan1'], null, { members: 'firewallErrorGroupEmpty' }],
    ['new', [], [], null, {}],
  ])('%j with %j', (name, rows, wans, own, errors) => {
    expect(group_form_errors(name, rows, groups, wans, own)).toEqual(errors);
  });
});
