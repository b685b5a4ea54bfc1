import { describe, expect, it } from 'vitest';
import english from '../../locales/en.json';
import { translateWith } from '../i18n/translate';
import {
  anyLimit,
  assignForAll,
  buildRows,
  checkFixedAddress,
  deleteGroup,
  device_entry,
  deviceSave,
  expiryText,
  fillDefaults,
  filterRows,
  format_limit_mbps,
  giveFixedIp,
  groupingSeparator,
  group_slug,
  groupSave,
  initialDeviceForm,
  initialGroupForm,
  lineOptions,
  memberCount,
  outcomeMessage,
  parse_limit_mbps,
  readLeases,
  readSeen,
  readWanState,
  removeFixedIp,
  rulesUsingGroup,
  setForAll,
  setTrafficEnabled,
  sortRows,
  speedText,
  toggleAlwaysOnline,
  toggleBlocked,
  toggleCategory,
  withDefaults,
  writeDevice,
  writeGroup,
  type Doc,
  type Filters,
} from './model';

const tr = (key: string, params?: Record<string, unknown>) => translateWith('en', null, english, key, params);

// A venue: two groups (one limited and pinned), one WAN down, one gateway group, speed control on with defaults.
function venue(): Doc {
  return {
    lan: { address: '192.168.10.1/24' },
    traffic: { enabled: true, default_down_kbps: 20000, default_up_kbps: null },
    wans: [{ id: 'wan1' }, { id: 'wan2' }],
    gateway_groups: [{ name: 'failover' }],
    device_groups: [
      { id: 'staff', name: 'Staff', down_kbps: 50000, up_kbps: null, blocked: false, always_online: true, description: '', categories: null, line: 'wan2' },
      { id: 'kids', name: 'Kids', down_kbps: null, up_kbps: null, blocked: true, always_online: false, description: '', categories: [], line: null },
    ],
    devices: [
      { mac: 'AA:00:00:00:00:01', name: ' Till ', group: 'staff', fixed_ip: '192.168.10.9', speed: { type: 'from_group' }, blocked: false, always_online: false, line: null, note: '', kind: 'desktop', model: '' },
      { mac: 'aa:00:00:00:00:02', name: '', group: 'kids', fixed_ip: null, speed: { type: 'custom', down_kbps: 1500, up_kbps: null }, blocked: false, always_online: false, line: 'failover', note: '', kind: null, model: '' },
      { mac: 'aa:00:00:00:00:03', name: 'Printer', group: 'gone', fixed_ip: '192.168.10.200', speed: { type: 'unlimited' }, blocked: true, always_online: false, line: null, note: '', kind: 'printer', model: 'LaserJet' },
    ],
  };
}

const LEASES = readLeases([
  { mac: 'aa:00:00:00:00:01', ip: '192.168.10.9', hostname: 'till-pc', is_static: true, expires_at_unix: null },
  { mac: 'AA:00:00:00:00:02', ip: '192.168.10.10', hostname: 'ipad-kid', is_static: false, expires_at_unix: 1000, detected_kind: 'tablet', detected_model: 'iPad' },
  { mac: 'aa:00:00:00:00:04', ip: '192.168.10.100', hostname: 'Işıl-telefon', is_static: false, expires_at_unix: 5000 },
  { mac: 'aa:00:00:00:00:05', ip: '', hostname: 'zebra', is_static: false, expires_at_unix: null },
  { not: 'a lease' },
]);
const SEEN = readSeen([
  { mac: 'aa:00:00:00:00:04', hostname: 'ignored', detected_kind: 'phone', detected_model: 'Pixel' },
  { mac: 'aa:00:00:00:00:09', hostname: 'only-seen' },
]);
const WANS = readWanState({ wans: [{ id: 'wan1', state: 'up' }, { id: 'wan2', state: 'down' }], groups: { failover: 'wan2' }, default_wan: 'wan1' });

function rows(doc = venue()) {
  return sortRows(buildRows({ doc, leases: LEASES, seen: SEEN, wanState: WANS }), 'en');
}

describe('rows of the device list', () => {
  it('joins leases and entries by MAC in any case, leaves out devices only seen, and orders by address then title', () => {
    const list = rows();
    expect(list.map((r) => [r.mac, r.ip])).toEqual([
      ['aa:00:00:00:00:01', '192.168.10.9'],
      ['aa:00:00:00:00:02', '192.168.10.10'],
      ['aa:00:00:00:00:04', '192.168.10.100'],
      ['aa:00:00:00:00:03', '192.168.10.200'],
      ['aa:00:00:00:00:05', ''],
    ]);
  });

  it('orders rows without an address by title in the language', () => {
    const doc: Doc = { devices: [{ mac: 'b', name: 'beta' }, { mac: 'a', name: 'Alpha' }, { mac: 'c', name: '' }] };
    const leases = readLeases([{ mac: 'c', hostname: 'charlie' }]);
    expect(sortRows(buildRows({ doc, leases, seen: [], wanState: null }), 'en').map((r) => r.mac)).toEqual(['a', 'b', 'c']);
  });

  it('derives each field of a row', () => {
    const by = Object.fromEntries(rows().map((r) => [r.mac, r]));
    const till = by['aa:00:00:00:00:01']!;
    expect(till).toMatchObject({
      deviceName: 'Till',
      hostname: 'till-pc',
      isFixed: true,
      isStatic: true,
      blocked: false,
      alwaysOnline: true, // from the group
      speedDown: 50000, // the group's limit
      speedUp: null, // the group has none: the network default has none either
      fromGroup: true,
      kind: 'desktop',
      model: 'till-pc', // the hostname differs from the name
      line: 'wan2',
      lineFromGroup: true,
      lineOnBackup: 'wan1', // wan2 is down
    });
    const kid = by['aa:00:00:00:00:02']!;
    expect(kid).toMatchObject({ blocked: true, speedDown: 1500, speedUp: null, fromGroup: false, kind: 'tablet', model: 'iPad', line: 'failover', lineFromGroup: false, lineOnBackup: 'wan1' });
    // A seen record gives kind and model to a leased row, not its hostname (the lease has one).
    const phone = by['aa:00:00:00:00:04']!;
    expect(phone).toMatchObject({ hostname: 'Işıl-telefon', kind: 'phone', model: 'Pixel', device: null, blocked: false, fromGroup: false, speedDown: null });
    // An entry whose group no longer exists has no group; its own address shows without a lease.
    const printer = by['aa:00:00:00:00:03']!;
    expect(printer).toMatchObject({ group: null, ip: '192.168.10.200', expiresAtUnix: null, blocked: true, speedDown: null, fromGroup: false, model: 'LaserJet' });
  });

  it('uses the network default for a device in no group only while speed control is on', () => {
    const doc: Doc = { traffic: { enabled: true, default_down_kbps: 8000, default_up_kbps: 2000 }, devices: [{ mac: 'x', speed: { type: 'from_group' } }] };
    expect(buildRows({ doc, leases: [], seen: [], wanState: null })[0]).toMatchObject({ speedDown: 8000, speedUp: 2000, fromGroup: true });
    (doc.traffic as Doc).enabled = false;
    expect(buildRows({ doc, leases: [], seen: [], wanState: null })[0]).toMatchObject({ speedDown: null, speedUp: null, fromGroup: true });
  });
});

describe('filters', () => {
  const all: Filters = { search: '', group: 'all', status: 'all' };
  const macs = (f: Partial<Filters>) => filterRows(rows(), { ...all, ...f }, tr).map((r) => r.mac.slice(-2));

  it.each([
    [{ search: '  ' }, ['01', '02', '04', '03', '05']],
    [{ search: 'TILL' }, ['01']],
    [{ search: '192.168.10.1' }, ['02', '04']],
    [{ search: 'AA:00:00:00:00:05' }, ['05']],
    [{ search: 'printer' }, ['03']], // kind label
    [{ search: 'pixel' }, ['04']], // model from the seen list
    // Turkish: the dotless ı and a dotted capital İ (i + combining dot when lower-cased) both read as i
    [{ search: 'ışıl' }, ['04']],
    [{ search: 'IŞIL' }, ['04']],
    [{ search: 'İşıl' }, ['04']],
    [{ group: 'none' }, ['04', '03', '05']], // no entry, or a group that is gone
    [{ group: 'kids' }, ['02']],
    [{ status: 'blocked' }, ['02', '03']],
    [{ status: 'limited' }, ['01', '02']],
    [{ status: 'fixed' }, ['01', '03']],
    [{ status: 'alwaysOnline' }, ['01']],
    [{ status: 'pinned' }, ['01', '02']],
    [{ group: 'staff', status: 'blocked' }, []],
  ] as [Partial<Filters>, string[]][])('%j keeps %j', (f, expected) => {
    expect(macs(f)).toEqual(expected);
  });
});

describe('texts of a row', () => {
  it.each([
    [{ isStatic: true, expiresAtUnix: 5000 }, '-'],
    [{ isStatic: false, expiresAtUnix: null }, '-'],
    [{ isStatic: false, expiresAtUnix: 1000 + 2 * 86400 + 3 * 3600 + 59 }, 'in 2d 3h'],
    [{ isStatic: false, expiresAtUnix: 1000 + 3600 + 5 * 60 }, 'in 1h 5min'],
    [{ isStatic: false, expiresAtUnix: 1000 + 61 }, 'in 1min 1s'],
    [{ isStatic: false, expiresAtUnix: 1000 + 42 }, 'in 42s'],
    [{ isStatic: false, expiresAtUnix: 900 }, 'in 0s'],
  ])('expiry of %j at 1000 is %j', (row, expected) => {
    expect(expiryText(row, 1000, tr)).toBe(expected);
  });

  it.each([
    [null, null, 'No limit'],
    [64, null, '0.064 / \u221E Mb/s'],
    [10000, 1500, '10 / 1.5 Mb/s'],
    [10000000, 2000, '10000 / 2 Mb/s'],
  ])('speed %s / %s reads %j', (down, up, expected) => {
    expect(speedText(down, up, 'en', tr)).toBe(expected);
  });

  it('formats limits in the language without grouping', () => {
    expect(format_limit_mbps(null, 'en')).toBe('');
    expect(format_limit_mbps(1500, 'de')).toBe('1,5');
    expect(format_limit_mbps(12345000, 'en')).toBe('12345');
  });
});

describe('parse_limit_mbps', () => {
  it.each([
    // English: "," groups thousands
    ['en', '', null],
    ['en', '   ', null],
    ['en', '1,500', 'invalid'],
    ['en', '1,5', 1500],
    ['en', '1.500', 1500],
    ['en', '0,500', 500],
    ['en', '0.064', 64],
    ['en', '0.063', 'invalid'],
    ['en', '10000', 10000000],
    ['en', '10000.001', 'invalid'],
    ['en', '12345,678', 'invalid'], // over 10000 Mb/s
    ['en', '100000', 'invalid'],
    ['en', '1.2345', 'invalid'],
    ['en', '-1', 'invalid'],
    ['en', '1e3', 'invalid'],
    ['en', ' 25 ', 25000],
    ['en', '\uFF15\uFF10', 50000], // full-width digits through NFKC
    ['en', '2\u30025', 2500], // ideographic full stop
    // German: "." groups thousands
    ['de', '1.500', 'invalid'],
    ['de', '1,500', 1500],
    ['de', '1,5', 1500],
    ['de', '1.5', 1500],
    // Arabic: Arabic-Indic digits and the Arabic decimal separator
    ['ar', '\u0663', 3000],
    ['ar', '\u0661\u066B\u0665', 1500],
    ['ar', '\u06F2\u06F5', 25000],
  ])('%s %j gives %j', (lang, input, expected) => {
    expect(parse_limit_mbps(input, lang)).toBe(expected);
  });

  // Which sign groups thousands is locale data, and ICU versions differ (Arabic: "," in some, "\u066C" in others).
  it.each(['en', 'de', 'ar', 'fa', 'fr', 'hi', 'es', 'pl'])('%s: refuses 1500 written with the grouping Intl uses', (lang) => {
    const grouped = new Intl.NumberFormat(lang).formatToParts(1500);
    const text = grouped.map((p) => p.value).join('');
    expect(parse_limit_mbps(text, lang)).toBe(grouped.some((p) => p.type === 'group') ? 'invalid' : 1500000);
  });

  it.each(['ar', 'fa', 'en', 'de'])('%s: a "," before three digits is a thousands sign only where Intl groups with it', (lang) => {
    const expected = groupingSeparator(lang) === ',' ? 'invalid' : 1500;
    expect(parse_limit_mbps('\u0661,\u0665\u0660\u0660', lang)).toBe(expected);
    expect(parse_limit_mbps('1,500', lang)).toBe(expected);
  });

  it('reads back what it formats', () => {
    for (const lang of ['en', 'de', 'ar', 'fa', 'fr']) {
      for (const value of [64, 1500, 10000, 123456, 10000000]) {
        expect(parse_limit_mbps(format_limit_mbps(value, lang), lang)).toBe(value);
      }
    }
  });
});

describe('line choice', () => {
  it('offers automatic, the WANs with their state and the gateway groups with the WAN they use', () => {
    const doc: Doc = { wans: [{ id: 'wan1' }, { id: 'wan2' }, { id: 'lte' }], gateway_groups: [{ name: 'failover' }, { name: 'spare' }] };
    const state = readWanState({ wans: [{ id: 'wan1', state: 'up' }, { id: 'wan2', state: 'degraded' }, { id: 'lte', state: 'weird' }], groups: { failover: 'wan1', spare: null } });
    expect(lineOptions(doc, state, null, tr)).toEqual([
      { value: '', label: 'Automatic' },
      { value: 'wan1', label: 'wan1 (Ready)' },
      { value: 'wan2', label: 'wan2 (Poor quality)' },
      { value: 'lte', label: 'lte (Not measured)' },
      { value: 'failover', label: 'failover (Uses wan1 now)' },
      { value: 'spare', label: 'spare' },
    ]);
    expect(lineOptions(doc, null, 'wan2', tr)[0]!.label).toBe('Automatic (wan2, from group)');
    expect(lineOptions(doc, null, null, tr)[1]!.label).toBe('wan1 (Not measured)');
  });
});

// Runs an edit the way a change does: on a copy with the defaults filled in; gives the copy, or null when the
// edit says that nothing needs sending.
function run(doc: Doc, edit: (d: Doc) => boolean | void): Doc | null {
  const copy = structuredClone(doc);
  return withDefaults(edit)(copy) === false ? null : copy;
}
const entry = (doc: Doc | null, mac: string) => (doc!.devices as Doc[]).find((d) => String(d.mac).toLowerCase() === mac);

describe('row changes', () => {
  it('creates an entry with the defaults for a MAC without one', () => {
    const doc: Doc = {};
    const e = device_entry(doc, 'AA:BB:CC:00:00:01');
    expect(doc.devices).toEqual([
      { mac: 'AA:BB:CC:00:00:01', name: '', group: null, fixed_ip: null, speed: { type: 'from_group' }, blocked: false, always_online: false, line: null, note: '', kind: null, model: '' },
    ]);
    expect(device_entry(doc, 'aa:bb:cc:00:00:01')).toBe(e);
  });

  it('fills in the members a fresh gateway leaves out', () => {
    expect(fillDefaults({})).toEqual({
      devices: [],
      device_groups: [],
      wans: [],
      gateway_groups: [],
      traffic: { enabled: false, default_down_kbps: null, default_up_kbps: null },
    });
  });

  it('blocks a device blocked only through its group by its own flag, and unblocks its own block', () => {
    const doc = venue();
    const kid = rows(doc).find((r) => r.mac.endsWith('02'))!;
    expect(kid.blocked).toBe(true);
    expect(kid.device!.blocked).toBe(false);
    expect(entry(run(doc, toggleBlocked(kid.mac)), 'aa:00:00:00:00:02')!.blocked).toBe(true);
    expect(entry(run(doc, toggleBlocked('aa:00:00:00:00:03')), 'aa:00:00:00:00:03')!.blocked).toBe(false);
    expect(entry(run(doc, toggleAlwaysOnline('aa:00:00:00:00:01')), 'aa:00:00:00:00:01')!.always_online).toBe(true);
  });

  it('gives a fixed address in its plain form and removes one only where there is one', () => {
    const doc = venue();
    expect(entry(run(doc, giveFixedIp('aa:00:00:00:00:04', '192.168.010.100')), 'aa:00:00:00:00:04')!.fixed_ip).toBe('192.168.10.100');
    expect(entry(run(doc, removeFixedIp('AA:00:00:00:00:03')), 'aa:00:00:00:00:03')!.fixed_ip).toBeNull();
    expect(run(doc, removeFixedIp('aa:00:00:00:00:02'))).toBeNull(); // entry without an address
    expect(run(doc, removeFixedIp('aa:00:00:00:00:04'))).toBeNull(); // no entry
  });

  it('bulk changes set the value on every selected MAC, creating entries where needed', () => {
    const macs = ['aa:00:00:00:00:03', 'aa:00:00:00:00:04'];
    const blocked = run(venue(), setForAll(macs, 'blocked', false))!;
    expect(macs.map((m) => entry(blocked, m)!.blocked)).toEqual([false, false]);
    const online = run(venue(), setForAll(macs, 'always_online', true))!;
    expect(macs.map((m) => entry(online, m)!.always_online)).toEqual([true, true]);
    const grouped = run(venue(), assignForAll(macs, 'group', 'kids'))!;
    expect(macs.map((m) => entry(grouped, m)!.group)).toEqual(['kids', 'kids']);
    const auto = run(venue(), assignForAll(['aa:00:00:00:00:02'], 'line', ''))!;
    expect(entry(auto, 'aa:00:00:00:00:02')!.line).toBeNull();
  });

  it('speed control goes on only when something limits, and off always', () => {
    const bare: Doc = { traffic: { enabled: false, default_down_kbps: null, default_up_kbps: null, classes: [{ name: 'x', down_kbps: null }] }, devices: [{ mac: 'a', speed: { type: 'custom', down_kbps: null, up_kbps: null } }], device_groups: [{ id: 'g', down_kbps: null, up_kbps: null }] };
    expect(anyLimit(bare)).toBe(false);
    expect(anyLimit({ traffic: { default_up_kbps: 1000 } })).toBe(true);
    expect(anyLimit({ traffic: { classes: [{ up_kbps: 64 }] } })).toBe(true);
    expect(anyLimit({ devices: [{ mac: 'a', speed: { type: 'custom', down_kbps: 64, up_kbps: null } }] })).toBe(true);
    expect(anyLimit({ device_groups: [{ id: 'g', down_kbps: null, up_kbps: 500 }] })).toBe(true);
    expect(run({}, setTrafficEnabled(false))).toBeNull();
    expect(run({}, setTrafficEnabled(true))!.traffic).toMatchObject({ enabled: true });
  });
});

describe('fixed address check', () => {
  const lan = (address: string): Doc => ({ ...venue(), lan: { address } });
  it.each([
    ['192.168.10.50', '192.168.10.1/24', null],
    [' 192.168.10.50 ', '192.168.10.1/24', null],
    ['192.168.10.1', '192.168.10.1/24', 'devicesDialogIpOutsideLan'],
    ['192.168.10.001', '192.168.10.1/24', 'devicesDialogIpOutsideLan'],
    ['192.168.10.0', '192.168.10.1/24', 'devicesDialogIpOutsideLan'],
    ['192.168.10.255', '192.168.10.1/24', 'devicesDialogIpOutsideLan'],
    ['192.168.11.5', '192.168.10.1/24', 'devicesDialogIpOutsideLan'],
    ['192.168.10.256', '192.168.10.1/24', 'devicesDialogIpInvalid'],
    ['192.168.10', '192.168.10.1/24', 'devicesDialogIpInvalid'],
    ['192.168.10.5x', '192.168.10.1/24', 'devicesDialogIpInvalid'],
    ['192.168.10.9', '192.168.10.1/24', 'devicesDialogIpTaken'], // the till holds it
    ['192.168.10.009', '192.168.10.1/24', 'devicesDialogIpTaken'], // the same address written with zeros
    ['10.0.0.0', '10.0.0.1/31', null], // no network or broadcast address in a /31
    ['10.0.0.1', '10.0.0.0/32', 'devicesDialogIpOutsideLan'],
    ['10.0.0.0', '10.0.0.0/32', 'devicesDialogIpOutsideLan'],
    ['192.168.10.50', 'garbage', 'devicesDialogIpInvalid'],
  ])('%j in %s gives %s', (address, cidr, expected) => {
    expect(checkFixedAddress(address, lan(cidr), 'aa:00:00:00:00:04')).toBe(expected);
  });

  it('is not refused as taken when this same device already holds it', () => {
    expect(checkFixedAddress('192.168.10.9', venue(), 'AA:00:00:00:00:01')).toBeNull();
  });

  it('needs a LAN address in the document', () => {
    const doc = venue();
    delete doc.lan;
    expect(checkFixedAddress('192.168.10.50', doc, 'x')).toBe('devicesDialogIpInvalid');
  });

  it('finds an address taken that another device stored with leading zeros', () => {
    const doc = venue();
    (doc.devices as Doc[])[0]!.fixed_ip = '192.168.10.050';
    expect(checkFixedAddress('192.168.10.50', doc, 'aa:00:00:00:00:04')).toBe('devicesDialogIpTaken');
  });
});

describe('device dialog save', () => {
  it('saves a device without an entry with the defaults and the address off', () => {
    const doc = venue();
    const form = initialDeviceForm(null, '192.168.10.100', 'en');
    expect(form).toMatchObject({ fixedOn: false, address: '192.168.10.100', speedType: 'from_group', down: '', up: '' });
    const saved = deviceSave(form, doc, 'aa:00:00:00:00:04', 'en');
    expect(saved.ok).toBe(true);
    const after = run(doc, writeDevice('aa:00:00:00:00:04', (saved as Extract<typeof saved, { ok: true }>).fields))!;
    expect(entry(after, 'aa:00:00:00:00:04')).toEqual({
      mac: 'aa:00:00:00:00:04', name: '', group: null, fixed_ip: null, speed: { type: 'from_group' }, blocked: false, always_online: false, line: null, note: '', kind: null, model: '',
    });
  });

  it('writes exactly the listed fields, trimmed where they are, and keeps any other member of the entry', () => {
    const doc = venue();
    (doc.devices as Doc[])[1]!.extra = 'kept';
    const form = {
      ...initialDeviceForm(entry(doc, 'aa:00:00:00:00:02') as never, '192.168.10.10', 'en'),
      name: '  Kid tablet ',
      kind: 'tablet',
      model: ' iPad Air ',
      group: '',
      line: 'wan1',
      fixedOn: true,
      address: ' 192.168.10.050 ',
      speedType: 'custom' as const,
      down: '',
      up: '',
      blocked: true,
      alwaysOnline: true,
      note: ' note ',
    };
    const saved = deviceSave(form, doc, 'aa:00:00:00:00:02', 'en');
    if (!saved.ok) throw new Error(saved.error);
    const after = run(doc, writeDevice('aa:00:00:00:00:02', saved.fields))!;
    expect(entry(after, 'aa:00:00:00:00:02')).toEqual({
      mac: 'aa:00:00:00:00:02',
      name: 'Kid tablet',
      group: null,
      fixed_ip: '192.168.10.50',
      speed: { type: 'custom', down_kbps: null, up_kbps: null },
      blocked: true,
      always_online: true,
      line: 'wan1',
      note: ' note ',
      kind: 'tablet',
      model: 'iPad Air',
      extra: 'kept',
    });
  });

  it('starts from the entry and shows custom limits in the language', () => {
    const form = initialDeviceForm(entry(venue(), 'aa:00:00:00:00:02') as never, '192.168.10.10', 'de');
    expect(form).toMatchObject({ speedType: 'custom', down: '1,5', up: '', group: 'kids', line: 'failover', address: '192.168.10.10', fixedOn: false });
    expect(initialDeviceForm(entry(venue(), 'aa:00:00:00:00:03') as never, '', 'en')).toMatchObject({ fixedOn: true, address: '192.168.10.200', speedType: 'unlimited', down: '' });
  });

  it.each([
    [{ fixedOn: true, address: '192.168.10.9' }, { field: 'address', error: 'devicesDialogIpTaken' }],
    [{ fixedOn: true, address: '' }, { field: 'address', error: 'devicesDialogIpInvalid' }],
    [{ fixedOn: false, address: 'junk', speedType: 'custom', down: '1,500' }, { field: 'speed', error: 'devicesValidationLimit' }],
    [{ speedType: 'custom', down: '5', up: '0.01' }, { field: 'speed', error: 'devicesValidationLimit' }],
  ])('refuses %j', (change, expected) => {
    const form = { ...initialDeviceForm(null, '', 'en'), ...change } as never;
    expect(deviceSave(form, venue(), 'aa:00:00:00:00:04', 'en')).toEqual({ ok: false, ...expected });
  });
});

describe('device groups', () => {
  it('makes ids from names, unique with a number', () => {
    expect(group_slug('Staff PCs', [])).toBe('staff-pcs');
    expect(group_slug('  --Staff   PCs!!  ', ['staff-pcs'])).toBe('staff-pcs-2');
    expect(group_slug('Staff-PCs', ['staff-pcs', 'staff-pcs-2'])).toBe('staff-pcs-3');
    expect(group_slug('Çay ocağı', [])).toBe('ay-oca');
    expect(group_slug('★★★', [])).toBe('group');
  });

  it('creates two groups named with symbols only as "group" and "group-2"', () => {
    let doc: Doc = {};
    for (const name of ['★', '!!']) {
      const saved = groupSave({ ...initialGroupForm(null, doc, 'en'), name }, doc, null, null, 'en');
      if (!saved.ok) throw new Error(saved.error);
      doc = run(doc, writeGroup(null, saved.record))!;
    }
    expect((doc.device_groups as Doc[]).map((g) => g.id)).toEqual(['group', 'group-2']);
    expect((doc.device_groups as Doc[])[0]).toEqual({
      id: 'group', name: '★', down_kbps: null, up_kbps: null, blocked: false, always_online: false, description: '', categories: null, line: null,
    });
  });

  it('checks names exactly, keeps the id on rename, and writes custom speed without limits as none', () => {
    const doc = venue();
    const staff = (doc.device_groups as never[])[0]!;
    const form = initialGroupForm(staff, doc, 'en');
    expect(groupSave({ ...form, name: ' ' }, doc, 'staff', staff, 'en')).toEqual({ ok: false, field: 'name', error: 'devicesGroupDialogNameRequired' });
    expect(groupSave({ ...form, name: 'Kids' }, doc, 'staff', staff, 'en')).toEqual({ ok: false, field: 'name', error: 'devicesGroupDialogNameTaken' });
    expect(groupSave({ ...form, name: 'Kids' }, doc, null, null, 'en')).toMatchObject({ ok: false, error: 'devicesGroupDialogNameTaken' });
    expect(groupSave({ ...form, name: 'kids' }, doc, null, null, 'en').ok).toBe(true);
    expect(groupSave({ ...form, down: '1,500' }, doc, 'staff', staff, 'en')).toEqual({ ok: false, field: 'speed', error: 'devicesValidationLimit' });
    const saved = groupSave({ ...form, name: 'Front desk', down: '', up: '' }, doc, 'staff', staff, 'en');
    if (!saved.ok) throw new Error(saved.error);
    const after = run(doc, writeGroup('staff', saved.record))!;
    expect((after.device_groups as Doc[])[0]).toMatchObject({ id: 'staff', name: 'Front desk', down_kbps: null, up_kbps: null, line: 'wan2' });
    expect(entry(after, 'aa:00:00:00:00:01')!.group).toBe('staff');
  });

  it('chooses categories: the network default, none, or its own list in the order ticked', () => {
    const doc: Doc = { ...venue(), filtering: { enabled: false, default_categories: ['malware', 'ads'] } };
    const kids = (doc.device_groups as never[])[1]!;
    const form = initialGroupForm(kids, doc, 'en');
    expect(form).toMatchObject({ filter: 'none', categories: ['malware', 'ads'], speedType: 'unlimited' });
    const ticked = toggleCategory(toggleCategory(form.categories, 'malware', false), 'malware', true);
    expect(ticked).toEqual(['ads', 'malware']);
    const own = groupSave({ ...form, filter: 'custom', categories: ticked }, doc, 'kids', kids, 'en');
    expect(own.ok && own.record.categories).toEqual(['ads', 'malware']);
    const byDefault = groupSave({ ...form, filter: 'default' }, doc, 'kids', kids, 'en');
    expect(byDefault.ok && byDefault.record.categories).toBeNull();
    // Without the filtering member the form has no section: the group's own setting is written back.
    const noFilter = venue();
    const kept = groupSave({ ...initialGroupForm(kids, noFilter, 'en'), filter: 'default' }, noFilter, 'kids', kids, 'en');
    expect(kept.ok && kept.record.categories).toEqual([]);
  });

  it('counts members, lists the rules that use a group, and detaches devices when deleting', () => {
    const doc: Doc = {
      ...venue(),
      firewall: { rules: [{ source: { kind: 'any' } }, { source: { kind: 'device_group', value: 'kids' } }, { source: { kind: 'device_group', value: 'staff' } }, { source: { kind: 'device_group', value: 'kids' } }] },
    };
    expect(memberCount(doc, 'kids')).toBe(1);
    expect(rulesUsingGroup(doc, 'kids')).toEqual([2, 4]);
    expect(rulesUsingGroup(doc, 'gone')).toEqual([]);
    const after = run(doc, deleteGroup('kids'))!;
    expect((after.device_groups as Doc[]).map((g) => g.id)).toEqual(['staff']);
    expect(entry(after, 'aa:00:00:00:00:02')!.group).toBeNull();
    expect(entry(after, 'aa:00:00:00:00:01')!.group).toBe('staff');
  });
});

describe('outcome texts', () => {
  it.each([
    [{ outcome: 'applied' }, null],
    [{ outcome: 'awaitingConfirm' }, null],
    [{ outcome: 'invalid', problems: [{ message: 'devices[0].fixed_ip: duplicate' }] }, 'devices[0].fixed_ip: duplicate'],
    [{ outcome: 'invalid', problems: [] }, english.setupFailed],
    [{ outcome: 'conflict' }, english.changeConflict],
    [{ outcome: 'failed', offline: true }, english.changeAutoRolledBack],
    [{ outcome: 'failed', offline: false }, english.setupFailed],
  ] as const)('%j shows %j', (result, expected) => {
    expect(outcomeMessage(result as never, 'setupFailed', tr)).toBe(expected);
  });
});
