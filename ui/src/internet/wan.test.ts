import { describe, expect, it, vi } from 'vitest';
import { GatewayApi, createConnectionFlags } from '../gateway/api';
import { runConfigTransaction } from '../gateway/config_transaction';
import { displayState } from './line_state';
import {
  adapterChoices,
  applyDelete,
  applyLine,
  applyMove,
  applySharing,
  applySplit,
  deleteWarnings,
  evenSplit,
  linesInPriorityOrder,
  menuMoves,
  moveChanges,
  positionChoices,
  rebalance,
  saveLine,
  roleOf,
  sharedCount,
  splitOf,
  startForm,
  validateForm,
  type Doc,
  type LineForm,
  type WanLine,
} from './wan';

const line = (id: string, priority: number, extra: Partial<WanLine> = {}): WanLine => ({
  id,
  interface: id,
  kind: { type: 'dhcp' },
  priority,
  monitor_ip: undefined,
  ...extra,
});

/** Three lines a, b, c; shared (all priority 1, with weights) or in order 1, 2, 3. */
function doc(opts: { balancing?: boolean; lines?: WanLine[] } = {}): Doc {
  const lines = opts.lines ?? [line('a', 1, { monitor_ip: '8.8.8.8' }), line('b', 2), line('c', 3)];
  return {
    wans: lines,
    interfaces: [
      ...lines.map((l) => ({ name: l.interface ?? l.id, role: 'wan', os_id: String(lines.indexOf(l) + 10) })),
      { name: 'lan0', role: 'lan', os_id: '2' },
    ],
    load_balance: { mode: opts.balancing ? 'per_device' : 'off', sticky: true },
    lan: { address: '192.168.1.1/24' },
  };
}

const summary = (d: Doc) => linesInPriorityOrder(d).map((l) => [l.id, l.priority, l.weight ?? null]);

describe('split of the shared lines', () => {
  it.each<[string, (number | null | undefined)[], number[] | null]>([
    ['weights 2:1 show as 67 and 33', [2, 1], [67, 33]],
    ['weights 60 and 60 show as 50 and 50', [60, 60], [50, 50]],
    ['weights adding up to 100 stay as they are', [70, 20, 10], [70, 20, 10]],
    ['weights adding up to 0 give the even split', [0, 0, 0], [34, 33, 33]],
    ['any null weight is the automatic split', [60, null], null],
    ['a missing weight is the automatic split too', [60, undefined], null],
  ])('%s', (_name, weights, expected) => {
    const d = doc({ balancing: true, lines: weights.map((w, i) => line('l' + i, 1, w === undefined ? {} : { weight: w })) });
    expect(splitOf(d)).toEqual(expected);
  });

  it('only the lines at the lowest priority share, and only under load balancing', () => {
    const lines = [line('a', 2, { weight: 50 }), line('b', 2, { weight: 50 }), line('c', 3)];
    expect(sharedCount(doc({ balancing: true, lines }))).toBe(2);
    expect(sharedCount(doc({ balancing: false, lines }))).toBe(0);
    expect(sharedCount({ wans: lines })).toBe(0);
    expect(sharedCount({ wans: lines, load_balance: { mode: 'per_device' } })).toBe(2);
  });

  it('ties in priority keep the document order', () => {
    const d = doc({ lines: [line('x', 2), line('y', 1), line('z', 2)] });
    expect(linesInPriorityOrder(d).map((l) => l.id)).toEqual(['y', 'x', 'z']);
  });

  it.each([
    [1, [100]],
    [3, [34, 33, 33]],
    [6, [17, 17, 17, 17, 16, 16]],
  ])('even split of %i lines', (n, expected) => {
    expect(evenSplit(n)).toEqual(expected);
  });

  it.each<[string, (number | null)[], number, number, number[]]>([
    ['first of 34/33/33 set to 50', [34, 33, 33], 0, 50, [50, 25, 25]],
    ['second of 34/33/33 set to 10', [34, 33, 33], 1, 10, [46, 10, 44]],
    ['a value above the room left is held so every other line keeps 1', [34, 33, 33], 0, 120, [98, 1, 1]],
    ['a value below 1 is held at 1', [50, 50], 1, 0, [99, 1]],
    ['null weights count as 1 each', [null, 40, 60], 0, 40, [40, 30, 30]],
    ['a fractional value is rounded', [50, 50], 0, 66.6, [67, 33]],
    ['on equal fractions the larger weight gets the point first', [50, 10, 30], 0, 96, [96, 1, 3]],
    ['on equal fractions and weights the earlier line gets it', [50, 20, 20], 0, 97, [97, 2, 1]],
    ['one line always holds 100', [20], 0, 5, [100]],
  ])('rebalancing: %s', (_name, weights, index, value, expected) => {
    const out = rebalance(weights, index, value);
    expect(out.reduce((a, b) => a + b, 0)).toBe(100);
    expect(out).toEqual(expected);
  });
});

describe('order and moves', () => {
  it('"make main" on the third of three lines gives third, first, second with priorities 1, 2, 3', () => {
    const d = doc();
    const moves = menuMoves(['a', 'b', 'c'], 2, 0, false, true);
    const makeMain = moves.find((m) => m.action === 'makeMain')!;
    expect(applyMove(d, makeMain.order, makeMain.shared)).toBe(true);
    expect(summary(d)).toEqual([
      ['c', 1, null],
      ['a', 2, null],
      ['b', 3, null],
    ]);
    expect((d.wans as WanLine[]).map((l) => l.id)).toEqual(['c', 'a', 'b']);
  });

  it.each<[string, number, number, boolean, boolean, string[]]>([
    ['first line without sharing', 0, 0, false, true, ['useBackup:b,c,a/0', 'down:b,a,c/0']],
    ['middle line without sharing', 1, 0, false, true, ['makeMain:b,a,c/0', 'up:b,a,c/0', 'down:a,c,b/0']],
    ['last line without sharing', 2, 0, false, true, ['makeMain:c,a,b/0', 'up:a,c,b/0']],
    ['a shared line of two is not made a backup', 0, 2, true, true, []],
    ['the first backup may share, not move up', 2, 2, true, true, ['share:a,b,c/3']],
    ['no sharing offered when routing is unsupported', 2, 2, true, false, []],
    ['a shared line of three may become the last backup', 1, 3, true, true, ['useBackup:a,c,b/2']],
    ['the first backup of two may share or move down', 1, 1, true, true, ['share:a,b,c/2', 'down:a,c,b/1']],
    ['the second backup may share or move up', 2, 1, true, true, ['share:a,c,b/2', 'up:a,c,b/1']],
  ])('menu: %s', (_name, index, shared, balancing, routing, expected) => {
    const moves = menuMoves(['a', 'b', 'c'], index, shared, balancing, routing);
    expect(moves.map((m) => `${m.action}:${m.order.join(',')}/${m.shared}`)).toEqual(expected);
  });

  it('a move that keeps order and shared count changes nothing', () => {
    const ids = ['a', 'b', 'c'];
    const share = menuMoves(ids, 2, 2, true, true)[0]!;
    expect(moveChanges(ids, 2, share)).toBe(true);
    expect(moveChanges(ids, 2, { action: 'up', order: ids, shared: 2 })).toBe(false);
  });

  it('a move is given up when the fetched document lacks a line or holds another one', () => {
    const gone = doc({ lines: [line('a', 1), line('b', 2)] });
    const before = structuredClone(gone);
    expect(applyMove(gone, ['c', 'a', 'b'], 0)).toBe(false);
    expect(gone).toEqual(before);
    const added = doc({ lines: [line('a', 1), line('b', 2), line('c', 3), line('d', 4)] });
    expect(applyMove(added, ['c', 'a', 'b'], 0)).toBe(false);
    expect((added.wans as WanLine[]).length).toBe(4);
  });

  it('moving a backup into a shared group with set weights gives the whole group the even split', () => {
    const d = doc({ balancing: true, lines: [line('a', 1, { weight: 60 }), line('b', 1, { weight: 40 }), line('c', 2)] });
    const share = menuMoves(['a', 'b', 'c'], 2, 2, true, true)[0]!;
    applyMove(d, share.order, share.shared);
    expect(summary(d)).toEqual([
      ['a', 1, 34],
      ['b', 1, 33],
      ['c', 1, 33],
    ]);
  });

  it.each<[string, number, number, boolean, boolean, string, number | undefined]>([
    ['a shared line under sharing', 1, 2, true, false, 'internet.lines.roleShared', undefined],
    ['the first backup under sharing', 2, 2, true, false, 'internet.lines.roleBackup', 1],
    ['the first line without sharing', 0, 0, false, false, 'internet.lines.roleMain', undefined],
    ['the second line without sharing', 1, 0, false, false, 'internet.lines.roleBackup', 1],
    ['one shared line is the main line', 0, 1, true, false, 'internet.lines.roleMain', undefined],
    ['sharing without routing: main, then off', 0, 2, true, true, 'internet.lines.roleMain', undefined],
    ['a second line without routing is off', 1, 2, true, true, 'internet.lines.roleOff', undefined],
  ])('role of %s', (_name, index, shared, balancing, unsupported, key, n) => {
    expect(roleOf(index, shared, balancing, unsupported)).toEqual(n === undefined ? { key } : { key, n });
  });
});

describe('sharing', () => {
  it('switching on shares every line with the automatic split; switching the automatic split off stores 34/33/33', () => {
    const d = doc();
    expect(applySharing(d, true)).toBe(true);
    expect(d.load_balance).toEqual({ mode: 'per_device', sticky: true });
    expect(summary(d)).toEqual([
      ['a', 1, null],
      ['b', 1, null],
      ['c', 1, null],
    ]);
    expect(splitOf(d)).toBeNull();
    expect(applySplit(d, ['a', 'b', 'c'], evenSplit(3))).toBe(true);
    expect(summary(d).map((r) => r[2])).toEqual([34, 33, 33]);
    expect(splitOf(d)).toEqual([34, 33, 33]);
  });

  it('switching off numbers the lines 1, 2, 3 and clears the weights; a document without the object gets one', () => {
    const d = doc({ balancing: true, lines: [line('a', 1, { weight: 50 }), line('b', 1, { weight: 50 }), line('c', 2)] });
    expect(applySharing(d, false)).toBe(true);
    expect(d.load_balance).toEqual({ mode: 'off', sticky: true });
    expect(summary(d)).toEqual([
      ['a', 1, null],
      ['b', 2, null],
      ['c', 3, null],
    ]);
    const bare: Doc = { wans: [line('a', 1), line('b', 2)] };
    expect(applySharing(bare, true)).toBe(true);
    expect(bare.load_balance).toEqual({ mode: 'per_device' });
  });

  it('a wish that the document already has writes nothing', () => {
    expect(applySharing(doc(), false)).toBe(false);
    expect(applySharing(doc({ balancing: true }), true)).toBe(false);
  });

  it('a split is not stored when a shared line is gone', () => {
    const d = doc({ balancing: true, lines: [line('a', 1), line('b', 1)] });
    expect(applySplit(d, ['a', 'x'], [50, 50])).toBe(false);
    expect(summary(d).map((r) => r[2])).toEqual([null, null]);
  });
});

describe('deleting a line', () => {
  const twoSharedOneBackup = () => {
    const d = doc({
      balancing: true,
      lines: [line('a', 1, { weight: 60 }), line('b', 1, { weight: 40, interface: 'eth-b' }), line('c', 2)],
    });
    d.interfaces = [
      { name: 'a', role: 'wan', os_id: '10' },
      { name: 'eth-b', role: 'wan', os_id: '11' },
      { name: 'c', role: 'wan', os_id: '12' },
    ];
    d.devices = [
      { mac: 'aa', line: 'b' },
      { mac: 'bb', line: 'a' },
    ];
    d.device_groups = [{ id: 'staff', line: 'b' }];
    d.firewall = { port_forwards: [{ id: 'pf1', description: '', wan_id: 'b' }, { id: 'pf2', description: 'Camera', wan_id: 'b' }, { id: 'pf3', wan_id: 'a' }] };
    return d;
  };

  it('lists its warnings in order', () => {
    const d = twoSharedOneBackup();
    expect(deleteWarnings(d, 'b', 'b')).toEqual([
      { key: 'internet.confirm.lineInUse' },
      { key: 'internet.confirm.deleteStopsSharing' },
      { key: 'internet.confirm.usedByPortForward', description: 'pf1' },
      { key: 'internet.confirm.usedByPortForward', description: 'Camera' },
    ]);
    expect(deleteWarnings(d, 'c', 'a')).toEqual([]);
    const three = doc({ balancing: true, lines: [line('a', 1), line('b', 1), line('c', 1)] });
    expect(deleteWarnings(three, 'c', null)).toEqual([{ key: 'internet.confirm.deleteMovesDevices' }]);
    expect(deleteWarnings(doc({ lines: [line('a', 1)] }), 'a', null)).toEqual([{ key: 'internet.confirm.lastLine' }]);
  });

  it('a shared line of two: sharing stops, the rest is numbered 1, 2 without weights, bindings and interface go', () => {
    const d = twoSharedOneBackup();
    applyDelete(d, 'b', 'b');
    expect(d.load_balance).toEqual({ mode: 'off', sticky: true });
    expect(summary(d)).toEqual([
      ['a', 1, null],
      ['c', 2, null],
    ]);
    expect(d.devices).toEqual([
      { mac: 'aa', line: null },
      { mac: 'bb', line: 'a' },
    ]);
    expect(d.device_groups).toEqual([{ id: 'staff', line: null }]);
    expect((d.interfaces as { name: string }[]).map((e) => e.name)).toEqual(['a', 'c']);
    expect((d.firewall as { port_forwards: unknown[] }).port_forwards).toHaveLength(3);
  });

  it('a backup leaves sharing and weights of the shared lines alone', () => {
    const d = twoSharedOneBackup();
    applyDelete(d, 'c', 'c');
    expect(d.load_balance).toEqual({ mode: 'per_device', sticky: true });
    expect(summary(d)).toEqual([
      ['a', 1, 60],
      ['b', 1, 40],
    ]);
  });

  it('a line already gone only loses its interface entry', () => {
    const d = twoSharedOneBackup();
    applyDelete(d, 'x', 'c');
    expect(summary(d)).toEqual([
      ['a', 1, 60],
      ['b', 1, 40],
      ['c', 2, null],
    ]);
    expect((d.interfaces as { name: string }[]).map((e) => e.name)).toEqual(['a', 'eth-b']);
  });
});

const form = (over: Partial<LineForm> = {}): LineForm => ({
  name: 'wan9',
  adapter: '20',
  kind: 'dhcp',
  address: '',
  gateway: '',
  username: '',
  password: '',
  priority: 4,
  position: 1,
  monitor: '9.9.9.9',
  ...over,
});

describe('line dialog checks', () => {
  const pppoe = line('dsl', 2, { kind: { type: 'pppoe', username: 'venue@isp', password: 's3cret' }, monitor_ip: '1.1.1.1' });
  const d = () => doc({ lines: [line('a', 1, { monitor_ip: '8.8.8.8' }), pppoe] });

  it.each<[string, Partial<LineForm>, Record<string, string>]>([
    ['a good new DHCP line', {}, {}],
    ['an empty name', { name: '  ' }, { name: 'internet.validation.required' }],
    ['a name with a blank', { name: 'wan 1' }, { name: 'internet.validation.interfaceName' }],
    ['a 16-character name', { name: 'abcdefghijklmnop' }, { name: 'internet.validation.interfaceName' }],
    ['wan1.pppoe', { name: 'wan1.pppoe' }, {}],
    ["another line's id", { name: 'dsl' }, { name: 'internet.validation.nameTaken' }],
    ['an interface name', { name: 'lan0' }, { name: 'internet.validation.nameTaken' }],
    ['no adapter', { adapter: '' }, { adapter: 'internet.validation.required' }],
    ['a network address', { kind: 'static', address: '203.0.113.8/29', gateway: '203.0.113.9' }, { address: 'internet.validation.staticAddress' }],
    ['a broadcast address', { kind: 'static', address: '203.0.113.15/29', gateway: '203.0.113.9' }, { address: 'internet.validation.staticAddress' }],
    ['a /31 address', { kind: 'static', address: '203.0.113.9/31', gateway: '203.0.113.8' }, {}],
    ['no prefix', { kind: 'static', address: '203.0.113.9', gateway: '203.0.113.1' }, { address: 'internet.validation.staticAddress' }],
    ['a gateway outside', { kind: 'static', address: '203.0.113.10/29', gateway: '203.0.113.17' }, { gateway: 'internet.validation.gatewayOutside' }],
    ['a gateway that is no address', { kind: 'static', address: '203.0.113.10/29', gateway: 'router' }, { gateway: 'internet.validation.ipv4' }],
    ['an address in the LAN', { kind: 'static', address: '192.168.1.20/24', gateway: '192.168.1.254' }, { address: 'internet.validation.staticOverlapsLan' }],
    ['PPPoE without user or password', { kind: 'pppoe' }, { username: 'internet.validation.required', password: 'internet.validation.required' }],
    ['an empty monitor', { monitor: ' ' }, { monitor: 'internet.validation.required' }],
    ['a monitor that is no address', { monitor: '8.8.8' }, { monitor: 'internet.validation.ipv4' }],
    ['a monitor inside the LAN', { monitor: '192.168.1.50' }, { monitor: 'internet.validation.monitorInLan' }],
    ["another line's monitor", { monitor: ' 8.8.8.8 ' }, { monitor: 'internet.validation.monitorTaken' }],
  ])('new line: %s', (_name, over, expected) => {
    expect(validateForm(d(), null, form(over))).toEqual(expected);
  });

  it('editing a PPPoE line keeps the stored password while the user name stays; a new user name needs one', () => {
    const start = startForm(d(), pppoe);
    expect(start).toMatchObject({ kind: 'pppoe', username: 'venue@isp', password: '', monitor: '1.1.1.1', priority: 2 });
    expect(validateForm(d(), pppoe, { ...start, monitor: '9.9.9.9' })).toEqual({});
    expect(validateForm(d(), pppoe, { ...start, username: 'other@isp' })).toEqual({ password: 'internet.validation.required' });
    expect(validateForm(d(), pppoe, { ...start, monitor: '1.1.1.1' })).toEqual({});
  });

  it('proposes the first free test address and the next priority for a new line', () => {
    expect(startForm(d(), null)).toMatchObject({ monitor: '9.9.9.9', priority: 3, adapter: '', kind: 'dhcp' });
    expect(startForm(doc({ lines: [line('a', 1, { monitor_ip: '8.8.8.8' })] }), null).monitor).toBe('1.1.1.1');
    const all = doc({ lines: ['8.8.8.8', '1.1.1.1', '9.9.9.9'].map((ip, i) => line('l' + i, i + 1, { monitor_ip: ip })) });
    expect(startForm(all, null).monitor).toBe('');
    expect(startForm(all, (all.wans as WanLine[])[1]!).adapter).toBe('11');
  });

  it('under sharing, positions start at the shared group for shared lines and after the backups for new ones', () => {
    const s = doc({ balancing: true, lines: [line('a', 1), line('b', 1), line('c', 2), line('d', 3)] });
    const lines = s.wans as WanLine[];
    expect(startForm(s, null).position).toBe(3);
    expect(startForm(s, lines[1]!).position).toBe(0);
    expect(startForm(s, lines[3]!).position).toBe(2);
    expect(positionChoices(s, null)).toEqual([0, 1, 2, 3]);
    expect(positionChoices(s, lines[0]!)).toEqual([0, 1, 2, 3]);
    expect(positionChoices(s, lines[2]!)).toEqual([0, 1, 2]);
  });

  it('offers the adapters of no other line and not the LAN, physical ones first', () => {
    const d2 = doc({ lines: [line('a', 1), line('b', 2)] });
    d2.interfaces = [
      { name: 'a', role: 'wan', os_id: '10' },
      { name: 'b', role: 'wan', os_id: '11' },
      { name: 'lan0', role: 'lan', os_id: '2' },
    ];
    const adapters = [
      { if_index: 30, name: 'vpn', ipv4: [], is_virtual: true },
      { if_index: 2, name: 'lan', ipv4: [['192.168.1.1', 24]], is_virtual: false },
      { if_index: 10, name: 'eth0', ipv4: [['203.0.113.5', 29]], is_virtual: false },
      { if_index: 11, name: 'eth1', ipv4: [], is_virtual: false },
      { if_index: 12, name: 'usb', is_virtual: false },
    ];
    expect(adapterChoices(d2, adapters, 'a')).toEqual([
      { value: '10', name: 'eth0', address: '203.0.113.5' },
      { value: '12', name: 'usb', address: null },
      { value: '30', name: 'vpn', address: null },
    ]);
    expect(adapterChoices(d2, adapters, null).map((c) => c.value)).toEqual(['12', '30']);
  });
});

describe('saving a line', () => {
  it('a new line joining a shared group with weights 60 and 40 gives all three 34/33/33', () => {
    const d = doc({ balancing: true, lines: [line('a', 1, { weight: 60 }), line('b', 1, { weight: 40 }), line('c', 2)] });
    expect(applyLine(d, null, form({ position: 0 }))).toBeNull();
    expect(summary(d)).toEqual([
      ['a', 1, 34],
      ['b', 1, 33],
      ['wan9', 1, 33],
      ['c', 2, null],
    ]);
    expect((d.interfaces as unknown[]).at(-1)).toEqual({ name: 'wan9', role: 'wan', os_id: '20' });
    expect((d.wans as WanLine[]).find((l) => l.id === 'wan9')).toMatchObject({ interface: 'wan9', kind: { type: 'dhcp' }, monitor_ip: '9.9.9.9' });
  });

  it('a new backup under sharing goes after the given number of backups', () => {
    const d = doc({ balancing: true, lines: [line('a', 1), line('b', 1), line('c', 2), line('d', 3)] });
    applyLine(d, null, form({ position: 2 }));
    expect(summary(d).map((r) => `${r[0]}:${r[1]}`)).toEqual(['a:1', 'b:1', 'c:2', 'wan9:3', 'd:4']);
  });

  it('without sharing a line goes to its chosen priority, held inside the list', () => {
    const d = doc();
    applyLine(d, null, form({ priority: 1 }));
    expect(summary(d).map((r) => `${r[0]}:${r[1]}`)).toEqual(['wan9:1', 'a:2', 'b:3', 'c:4']);
    const far = doc();
    applyLine(far, null, form({ priority: 99 }));
    expect(summary(far).map((r) => r[0])).toEqual(['a', 'b', 'c', 'wan9']);
  });

  it('editing a PPPoE line and changing only the monitor keeps the password, the other fields and the interface entry', () => {
    const pppoe = line('dsl', 2, {
      interface: 'ppp0',
      kind: { type: 'pppoe', username: 'venue@isp', password: 's3cret', mtu: 1492 },
      monitor_ip: '1.1.1.1',
      note: 'from the gateway page',
    });
    const d = doc({ lines: [line('a', 1), pppoe] });
    d.interfaces = [{ name: 'ppp0', role: 'wan', os_id: '11', mac: '02:00:00:00:00:01' }];
    const start = startForm(d, pppoe);
    expect(applyLine(d, pppoe, { ...start, monitor: '9.9.9.9' })).toBeNull();
    const saved = (d.wans as WanLine[]).find((l) => l.id === 'dsl')!;
    expect(saved).toEqual({
      id: 'dsl',
      interface: 'ppp0',
      kind: { type: 'pppoe', username: 'venue@isp', password: 's3cret' },
      priority: 2,
      monitor_ip: '9.9.9.9',
      note: 'from the gateway page',
      weight: null,
    });
    expect(d.interfaces).toEqual([{ name: 'ppp0', role: 'wan', os_id: '11', mac: '02:00:00:00:00:01' }]);
  });

  it('an empty password is refused at save when the stored user name changed in the meantime', () => {
    const tabCopy = line('dsl', 1, { kind: { type: 'pppoe', username: 'venue@isp', password: 's3cret' }, monitor_ip: '1.1.1.1' });
    const fetched = doc({ lines: [line('dsl', 1, { kind: { type: 'pppoe', username: 'changed@isp', password: 'other' }, monitor_ip: '1.1.1.1' })] });
    const before = structuredClone(fetched);
    expect(applyLine(fetched, tabCopy, startForm(doc({ lines: [tabCopy] }), tabCopy))).toBe('passwordRequired');
    expect(fetched).toEqual(before);
  });

  it('a line that vanished before the save is given up', () => {
    const tabCopy = line('b', 2, { monitor_ip: '1.1.1.1' });
    const fetched = doc({ lines: [line('a', 1), line('c', 2)] });
    expect(applyLine(fetched, tabCopy, form({ monitor: '1.1.1.1' }))).toBe('gone');
  });

  it('a new line whose name was taken in the meantime is given up', () => {
    const fetched = doc({ lines: [line('a', 1), line('wan9', 2)] });
    expect(applyLine(fetched, null, form())).toBe('nameTaken');
  });
});

describe('line state texts', () => {
  it.each([
    ['up', 'working', 'wanUp', 'success'],
    ['degraded', 'trouble', 'internet.lines.stateTrouble', 'warning'],
    ['down', 'down', 'internet.lines.stateDown', 'danger'],
    ['starting', 'checking', 'setupStatusChecking', 'neutral'],
    [undefined, 'checking', 'setupStatusChecking', 'neutral'],
  ])('%j is %s', (word, state, text, tone) => {
    expect(displayState(word)).toEqual({ state, text, tone });
  });
});

describe('saving through the gateway', () => {
  // A gateway whose `api` command answers from a script and records what was sent.
  function gatewayWith(current: Doc) {
    const sent: string[] = [];
    const bodies: unknown[] = [];
    const answers = [
      { status: 200, body: { current, revision: 7 } },
      { status: 200, body: { revision: 8 } },
      { status: 200, body: { revision: 8, confirm_seconds_remaining: 60 } },
      { status: 200, body: {} },
    ];
    const invoke = vi.fn(async (_name: string, args?: object) => {
      const { method, path, body } = args as { method: string; path: string; body: unknown };
      sent.push(`${method} ${path}`);
      bodies.push(body);
      return answers.shift();
    });
    const api = new GatewayApi(invoke as unknown as <T>(name: string, args?: object) => Promise<T>, createConnectionFlags());
    return { run: (change: Parameters<typeof runConfigTransaction>[1]) => runConfigTransaction(api, change, true, () => undefined), sent, bodies };
  }

  it('an edited line that vanished from the gateway is given up before anything is written', async () => {
    const tabCopy = line('b', 2, { monitor_ip: '1.1.1.1' });
    const gw = gatewayWith(doc({ lines: [line('a', 1), line('c', 2)] }));
    expect(await saveLine(gw.run, tabCopy, form({ monitor: '4.4.4.4' }))).toEqual({ problem: 'gone' });
    expect(gw.sent).toEqual(['GET /api/config']);
  });

  it('an edit is written on the revision read, applied and confirmed', async () => {
    const d = doc();
    const gw = gatewayWith(d);
    const b = (d.wans as WanLine[])[1]!;
    const result = await saveLine(gw.run, b, { ...startForm(d, b), monitor: '4.4.4.4' });
    expect(result).toEqual({ problem: null, outcome: { outcome: 'applied' } });
    expect(gw.sent).toEqual(['GET /api/config', 'PUT /api/config?revision=7', 'POST /api/apply?revision=8', 'POST /api/confirm?revision=8']);
    expect(((gw.bodies[1] as Doc).wans as WanLine[]).find((l) => l.id === 'b')!.monitor_ip).toBe('4.4.4.4');
  });
});
