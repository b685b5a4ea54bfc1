import { describe, expect, it } from 'vitest';
import { ENGLISH } from '../i18n/language';
import {
  alertTarget,
  blockedConsole,
  buildAlerts,
  dhcpRangeText,
  groupedAlerts,
  noAlertsLine,
  primaryAlert,
  readLeases,
  readStatus,
  readWans,
  reasonDetail,
  roleAt,
  routeNoteText,
  SlowLineDetector,
  summary,
  type AlertInput,
  type SummaryInput,
  type WansReply,
} from './status';

const en = (key: string, params: Record<string, string | number> = {}) =>
  ENGLISH[key]!.replace(/\{(\w+)\}/g, (whole, name: string) => (name in params ? String(params[name]) : whole));
const iso = (s: string) => '\u2068' + s + '\u2069';

type Doc = Record<string, unknown>;
const line = (id: string, priority: number, monitor_ip = '1.1.1.1') => ({ id, priority, monitor_ip });
const running = readStatus({ nat: { state: 'running' }, version: '2.4.1', uptime_seconds: 3600 });
const wans = (states: [string, string][], extra: Record<string, unknown> = {}): WansReply =>
  readWans({ wans: states.map(([id, state]) => ({ id, state, rtt_ms: 20, loss_pct: 0, address: '203.0.113.7' })), default_wan: states[0]?.[0] ?? '', ...extra });
const twoLines: Doc = { wans: [line('wan1', 1), line('wan2', 2), line('wan3', 3)] };
const sharedDoc: Doc = { wans: [line('wan1', 1), line('wan2', 1), line('wan3', 2)], load_balance: { mode: 'balance' } };

describe('summary line', () => {
  const base: SummaryInput = { loading: false, status: running, statusError: null, linesSilent: false, wans: wans([['wan1', 'up']]), doc: twoLines };
  it.each<[string, Partial<SummaryInput>, string, string]>([
    ['1 loading', { loading: true }, 'neutral', en('setupStatusChecking')],
    ['2 no status, the recorded error', { status: null, statusError: 'offline' }, 'danger', en('offline')],
    ['2 no status and no error', { status: null }, 'danger', en('genericError')],
    ['3 not set up', { status: readStatus({ setup_needed: true, nat: { state: 'running' } }) }, 'warning', en('statusNeedsSetup')],
    ['4 NAT stopped (any value but running)', { status: readStatus({ nat: { state: 'starting' } }) }, 'danger', en('internet.overview.summaryStopped')],
    ['4 NAT missing', { status: readStatus({}) }, 'danger', en('internet.overview.summaryStopped')],
    ['5 line poll failed', { linesSilent: true }, 'danger', en('internet.strip.gatewaySilent')],
    ['6 no line listed', { wans: wans([]) }, 'warning', en('wanNone')],
    ['6 never any lines reply', { wans: null }, 'warning', en('wanNone')],
    ['7 all down', { wans: wans([['wan1', 'down'], ['wan2', 'down']]) }, 'danger', en('internet.overview.summaryAllDown')],
    ['8 all up', { wans: wans([['wan1', 'up'], ['wan2', 'up']]) }, 'success', en('internet.overview.summaryOk')],
    [
      '9 two backups in trouble',
      { wans: wans([['wan1', 'up'], ['wan2', 'degraded'], ['wan3', 'down']]) },
      'warning',
      en('internet.overview.summaryLineTrouble', { role: 'Backup' }),
    ],
    [
      '9 the main line only',
      { wans: wans([['wan1', 'degraded'], ['wan2', 'up']]) },
      'warning',
      en('internet.overview.summaryLineTrouble', { role: 'Main' }),
    ],
    [
      '9 a shared and a backup line',
      { doc: sharedDoc, wans: wans([['wan1', 'up'], ['wan2', 'down'], ['wan3', 'degraded']]) },
      'warning',
      '2 lines have trouble.',
    ],
    [
      '9 a line the document does not hold counts as a backup',
      { doc: { wans: [line('wan1', 1)] }, wans: wans([['wan1', 'up'], ['lte', 'checking']]) },
      'warning',
      en('internet.overview.summaryLineTrouble', { role: 'Backup' }),
    ],
  ])('%s', (_name, over, tone, text) => {
    expect(summary({ ...base, ...over })).toEqual({ tone, text });
  });
});

describe('"What to look at" without rows', () => {
  const base: SummaryInput = { loading: false, status: running, statusError: null, linesSilent: false, wans: wans([['wan1', 'up']]), doc: twoLines };
  it.each<[string, Partial<SummaryInput>, string, string]>([
    ['all lines up', {}, 'success', en('internet.att.allGood')],
    ['a backup line in trouble', { wans: wans([['wan1', 'up'], ['wan2', 'down']]) }, 'warning', en('internet.overview.summaryLineTrouble', { role: 'Backup' })],
    ['the gateway not answering', { linesSilent: true }, 'danger', en('internet.strip.gatewaySilent')],
    ['never an answer', { status: null, statusError: 'offline' }, 'danger', en('offline')],
  ])('%s', (_name, over, tone, text) => {
    const input = { ...base, ...over };
    // No rule raises a row for these: the card must not call it all clear.
    expect(buildAlerts({ doc: input.doc, wans: input.wans, status: input.status, filtering: null, leases: [], upnpMissing: false, worst: null, sniEnabledAt: null, now: 0 })).toEqual([]);
    expect(noAlertsLine(summary(input))).toEqual({ tone, text });
  });
});

describe('line roles', () => {
  it.each<[string, Doc, boolean, string[]]>([
    ['failover: main then backups', twoLines, false, ['main', 'backup', 'backup']],
    ['sharing the two lowest', sharedDoc, false, ['shared', 'shared', 'backup']],
    ['load balancing off', { ...sharedDoc, load_balance: { mode: 'off' } }, false, ['main', 'backup', 'backup']],
    ['one line at the lowest priority shares with nobody', { ...twoLines, load_balance: { mode: 'balance' } }, false, ['main', 'backup', 'backup']],
    ['routing unsupported', sharedDoc, true, ['main', 'off', 'off']],
  ])('%s', (_name, doc, unsupported, roles) => {
    expect([0, 1, 2].map((i) => roleAt(i, doc, unsupported))).toEqual(roles);
  });

  it('gives a line outside the document "shared" only while sharing holds', () => {
    expect(roleAt(-1, sharedDoc, false)).toBe('shared');
    expect(roleAt(-1, twoLines, true)).toBe('off');
    expect(roleAt(-1, twoLines, false)).toBe('backup');
  });
});

describe('banner and card texts', () => {
  it.each<[string, unknown, string]>([
    ['a reason', 'bridge br0 missing', 'Reason: bridge br0 missing'],
    ['true instead of a text', true, 'Reason: ' + en('internet.nat.detailUnknown')],
    ['241 characters', 'x'.repeat(241), 'Reason: ' + en('internet.nat.detailUnknown')],
    ['an angle bracket', 'a <b> c', 'Reason: ' + en('internet.nat.detailUnknown')],
    ['null', null, 'Reason: ' + en('internet.nat.detailUnknown')],
  ])('degraded detail for %s', (_name, value, text) => {
    expect(reasonDetail('internet.nat.degradedDetail', value)).toBe(text);
  });

  it.each<[unknown, unknown, string]>([
    ['10.0.0.100', '10.0.0.199', '10.0.0.100 \u2013 .199'],
    ['10.0.0.100', '10.0.1.20', '10.0.0.100 \u2013 10.0.1.20'],
    ['10.0.0.100', undefined, '-'],
    ['', '10.0.0.9', '-'],
  ])('DHCP range %s to %s', (start, end, text) => {
    expect(dhcpRangeText(start, end)).toBe(text);
  });

  it('reads each routing note by its code', () => {
    const notes = readWans({ route_notes: [{ code: 'line_no_gateway', wan_id: 'wan2' }, { code: 'route_cap' }, { code: 'new_thing' }, { code: 'line_no_gateway' }] }).route_notes;
    expect(notes.map(routeNoteText)).toEqual([
      en('internet.routingNotes.lineNoGateway', { wan: 'wan2' }),
      en('internet.routingNotes.routeCap'),
      en('internet.routingNotes.generic'),
      en('internet.routingNotes.lineNoGateway', { wan: '' }),
    ]);
  });
});

// --- the slow-line detector -------------------------------------------------------------------------------

const poll = (id: string, loss: number, rtt: number | null = 20, state = 'up', traffic?: Record<string, unknown>) =>
  readWans({ wans: [{ id, state, loss_pct: loss, rtt_ms: rtt }], traffic: traffic ? { [id]: traffic } : {} });

function feed(detector: SlowLineDetector, polls: WansReply[], start = 0, every = 3000): number {
  polls.forEach((p, i) => detector.push(p, start + i * every));
  return start + polls.length * every;
}

describe('slow-line detector', () => {
  it.each<[string, number, number, boolean]>([
    ['14 bad polls of 20 reach the share', 6, 14, true],
    ['13 bad polls of 20 do not', 7, 13, false],
    ['4 bad polls alone are too few samples', 0, 4, false],
    ['5 bad polls alone are enough', 0, 5, true],
  ])('%s', (_name, good, bad, raised) => {
    const d = new SlowLineDetector();
    feed(d, [...Array(good).fill(poll('wan1', 0)), ...Array(bad).fill(poll('wan1', 5))]);
    expect(d.worst()?.id ?? null).toBe(raised ? 'wan1' : null);
  });

  it('counts a round trip above 150 ms as bad, 150 ms and a missing one as fine', () => {
    const d = new SlowLineDetector();
    const at = feed(d, [poll('wan1', 0, 151), poll('wan1', 0, 200), poll('wan1', 0, 150), poll('wan1', 0, null), poll('wan1', 0, 160)]);
    expect(d.worst()).toBeNull(); // 3 of 5
    d.push(poll('wan1', 0, 170), at);
    expect(d.worst()).toBeNull(); // 4 of 6
    d.push(poll('wan1', 0, 155), at + 3000);
    expect(d.worst()).toEqual({ id: 'wan1', meanLoss: 0, rttMs: 167, full: false }); // 5 of 7; mean of the bad ones
  });

  it('forgets samples older than a minute', () => {
    const d = new SlowLineDetector();
    const next = feed(d, Array(10).fill(poll('wan1', 5)));
    expect(d.worst()?.id).toBe('wan1');
    // 20 good polls later, the bad ones lie more than 60 s back
    feed(d, Array(21).fill(poll('wan1', 0)), next);
    expect(d.worst()).toBeNull();
  });

  it('drops a line that goes down at once and starts from nothing when it is back', () => {
    const d = new SlowLineDetector();
    let at = feed(d, Array(6).fill(poll('wan1', 5)));
    expect(d.worst()?.id).toBe('wan1');
    d.push(poll('wan1', 100, null, 'down'), at);
    expect(d.worst()).toBeNull();
    at = feed(d, Array(4).fill(poll('wan1', 5)), at + 3000);
    expect(d.worst()).toBeNull();
    d.push(poll('wan1', 5), at);
    expect(d.worst()?.id).toBe('wan1');
  });

  it('names the line with the highest mean loss, the first one on a tie, and keeps degraded lines', () => {
    const d = new SlowLineDetector();
    const both = (a: number, b: number, c: number) =>
      readWans({ wans: [{ id: 'wan1', state: 'up', loss_pct: a }, { id: 'wan2', state: 'degraded', loss_pct: b }, { id: 'wan3', state: 'up', loss_pct: c }] });
    feed(d, Array(5).fill(both(8, 12, 12)));
    expect(d.worst()).toMatchObject({ id: 'wan2', meanLoss: 12 });
  });

  it.each<[string, Record<string, unknown> | undefined, boolean]>([
    ['at the floor of 256,000 bytes/s', { down_bps: 256_000 }, true],
    ['below the floor', { down_bps: 255_999 }, false],
    ['at 70 per cent of a high peak', { down_bps: 700_000, peak_down_bps: 1_000_000 }, true],
    ['below 70 per cent of a high peak', { down_bps: 690_000, peak_down_bps: 1_000_000 }, false],
    ['without a traffic entry', undefined, false],
  ])('marks a line full %s', (_name, traffic, full) => {
    const d = new SlowLineDetector();
    feed(d, Array(5).fill(poll('wan1', 5, 20, 'up', traffic)));
    expect(d.worst()?.full).toBe(full);
  });

  it('counts the line full when at least half of its bad samples are', () => {
    const d = new SlowLineDetector();
    const full = poll('wan1', 5, 20, 'up', { down_bps: 300_000 });
    const notFull = poll('wan1', 5);
    feed(d, [full, full, full, notFull, notFull, notFull]);
    expect(d.worst()?.full).toBe(true);
    d.push(notFull, 18000);
    expect(d.worst()?.full).toBe(false);
  });
});

// --- alerts -----------------------------------------------------------------------------------------------

const healthyDoc: Doc = {
  wans: [line('wan1', 1), line('wan2', 2)],
  filtering: { enabled: true },
  upnp: { enabled: true },
  devices: [],
  firewall: { port_forwards: [] },
};
const healthy: AlertInput = {
  doc: healthyDoc,
  wans: wans([['wan1', 'up'], ['wan2', 'up']]),
  status: running,
  filtering: { dnsState: 'running', listsState: 'ok' },
  leases: [],
  upnpMissing: false,
  worst: null,
  sniEnabledAt: null,
  now: 1_000_000_000_000,
};
const keys = (a: AlertInput) => buildAlerts(a).map((r) => r.key);
const consoleDoc = (over: Doc = {}, device: Doc = {}): Doc => ({
  ...healthyDoc,
  devices: [{ mac: 'aa:aa:aa:aa:aa:01', name: 'Lounge PS5', group: 'guests', ...device }],
  ...over,
});
const consoleLease = readLeases([{ mac: 'aa:aa:aa:aa:aa:01', ip: '10.0.0.50', detected_kind: 'console' }]);

describe('alerts', () => {
  it('shows no rows for a healthy gateway, and none without a document', () => {
    expect(keys(healthy)).toEqual([]);
    expect(keys({ ...healthy, doc: null, upnpMissing: true })).toEqual([]);
  });

  it.each<[string, Partial<AlertInput>, string, string, string | undefined, string | undefined]>([
    ['noLineUp', { wans: wans([['wan1', 'down'], ['wan2', 'down']]) }, 'action', 'bad', 'openWan', undefined],
    [
      'lineDown',
      { wans: readWans({ wans: [{ id: 'wan1', state: 'down' }, { id: 'wan2', state: 'up', address: '203.0.113.9' }], default_wan: 'wan2' }) },
      'action',
      'bad',
      'openWan',
      undefined,
    ],
    ['console', { doc: consoleDoc({ upnp: { enabled: false } }), leases: consoleLease }, 'worth', 'warn', 'enableUpnp', undefined],
    ['filterFailed', { filtering: { dnsState: 'failed', listsState: 'ok' } }, 'action', 'bad', 'openOptions', undefined],
    ['shaperFailed', { status: readStatus({ nat: { state: 'running' }, shaper: { state: 'failed' } }) }, 'action', 'bad', 'openDevices', undefined],
    ['lineFull', { worst: { id: 'wan1', meanLoss: 3, rttMs: 40, full: true } }, 'action', 'warn', 'openDevices', undefined],
    ['slowLine', { worst: { id: 'wan1', meanLoss: 10, rttMs: 40, full: false } }, 'action', 'bad', 'openDevices', undefined],
    ['addressUnknown', { wans: readWans({ wans: [{ id: 'wan1', state: 'up', address: '' }], default_wan: 'wan1' }) }, 'worth', 'warn', 'checkAgain', undefined],
    ['portsUnknown', { upnpMissing: true }, 'worth', 'warn', 'checkAgain', 'openOutsideAccess'],
    [
      'sniFollowUp',
      { doc: { ...healthyDoc, sni_split: { full: true } }, sniEnabledAt: healthy.now - (23 * 60 + 59) * 60_000 },
      'worth',
      'warn',
      'turnOffSni',
      'dismissSni',
    ],
    ['noTestAddress', { doc: { ...healthyDoc, wans: [line('wan1', 1), line('wan2', 2, '')] } }, 'worth', 'warn', 'openWan', undefined],
    ['listsError', { filtering: { dnsState: 'running', listsState: 'error' } }, 'worth', 'warn', undefined, undefined],
  ])('raises %s with its group, tone and buttons', (key, over, group, tone, action, secondary) => {
    const rows = buildAlerts({ ...healthy, ...over });
    expect(rows.map((r) => r.key)).toEqual([key]);
    const row = rows[0]!;
    expect([row.group, row.tone, row.action?.id, row.secondary?.id]).toEqual([group, tone, action, secondary]);
    expect(row.title).not.toBe('');
    expect(row.cause).toBe(en(`internet.att.${key}Cause`));
  });

  it.each([
    ['openWan', 'wan'],
    ['openDevices', 'devices'],
    ['openOutsideAccess', 'outsideAccess'],
    ['enableUpnp', 'outsideAccess'],
    ['openOptions', 'options'],
    ['turnOffSni', 'options'],
    ['dismissSni', null],
    ['checkAgain', null],
  ] as const)('leads the button %s to %s', (id, target) => {
    expect(alertTarget(id)).toBe(target);
  });

  it('writes the line names into the titles, isolated', () => {
    const titles = (over: Partial<AlertInput>) => buildAlerts({ ...healthy, ...over }).map((r) => r.title);
    expect(
      titles({ wans: readWans({ wans: [{ id: 'wan1', state: 'down' }, { id: 'lte', state: 'up', address: '198.51.100.1' }], default_wan: 'lte' }) }),
    ).toEqual([en('internet.att.lineDown', { name: iso('wan1'), backup: iso('lte') })]);
    expect(titles({ worst: { id: 'wan2', meanLoss: 4.6, rttMs: 40, full: false } })).toEqual([
      en('internet.att.slowLine', { name: iso('wan2'), pct: 5 }),
    ]);
  });

  it('keeps a slow line with less than 10 per cent loss among the rows worth a look', () => {
    const [row] = buildAlerts({ ...healthy, worst: { id: 'wan1', meanLoss: 9.9, rttMs: 200, full: false } });
    expect([row!.group, row!.tone]).toEqual(['worth', 'warn']);
  });

  it('raises lineDown only when the main line is down and another carries the traffic', () => {
    const reply = (defaultWan: string) =>
      readWans({ wans: [{ id: 'wan1', state: 'down' }, { id: 'wan2', state: 'up', address: '198.51.100.1' }], default_wan: defaultWan });
    expect(keys({ ...healthy, wans: reply('wan1') })).toEqual(['addressUnknown']);
    expect(keys({ ...healthy, wans: reply('') })).toEqual(['addressUnknown']);
    expect(keys({ ...healthy, wans: reply('wan2') })).toEqual(['lineDown']);
  });

  it.each<[string, number | null, boolean]>([
    ['23 h 59 min ago', 23 * 3600_000 + 59 * 60_000, true],
    ['24 h ago', 24 * 3600_000, false],
    ['no stored time', null, false],
  ])('asks about SNI splitting switched on %s', (_name, ago, shown) => {
    const doc = { ...healthyDoc, sni_split: { full: true } };
    const at = ago === null ? null : healthy.now - ago;
    expect(keys({ ...healthy, doc, sniEnabledAt: at }).includes('sniFollowUp')).toBe(shown);
  });

  it('orders the rows by rule, groups "action" before "worth" and makes the first action row primary', () => {
    const rows = buildAlerts({
      ...healthy,
      doc: { ...healthyDoc, wans: [line('wan1', 1, '')] },
      wans: wans([['wan1', 'up']]),
      upnpMissing: true,
      filtering: { dnsState: 'failed', listsState: 'error' },
    });
    expect(rows.map((r) => r.key)).toEqual(['filterFailed', 'portsUnknown', 'noTestAddress', 'listsError']);
    expect(groupedAlerts(rows).map((g) => [g.group, g.rows.map((r) => r.key)])).toEqual([
      ['action', ['filterFailed']],
      ['worth', ['portsUnknown', 'noTestAddress', 'listsError']],
    ]);
    expect(primaryAlert(rows)?.key).toBe('filterFailed');
    expect(primaryAlert(rows.filter((r) => r.group === 'worth'))?.key).toBe('portsUnknown');
  });

  it('leaves filtering alerts out while filtering is off', () => {
    expect(keys({ ...healthy, doc: { ...healthyDoc, filtering: { enabled: false } }, filtering: { dnsState: 'failed', listsState: 'error' } })).toEqual([]);
  });
});

describe('console detection', () => {
  it.each<[string, Doc, Doc, boolean]>([
    ['UPnP off', { upnp: { enabled: false } }, {}, true],
    ['UPnP on for everybody', {}, {}, false],
    ['its group denied', { upnp: { enabled: true, denied_groups: ['guests'] } }, {}, true],
    ['its group not allowed', { upnp: { enabled: true, allowed_groups: ['staff'] } }, {}, true],
    ['its group allowed', { upnp: { enabled: true, allowed_groups: ['guests'] } }, {}, false],
    ['no group while only some are allowed', { upnp: { enabled: true, allowed_groups: [] } }, { group: null }, true],
    ['UPnP absent from the document', { upnp: undefined }, {}, true],
    ['its lease address forwarded', { upnp: { enabled: false }, firewall: { port_forwards: [{ enabled: true, target_ip: '10.0.0.50' }] } }, {}, false],
    ['its fixed address forwarded', { upnp: { enabled: false }, firewall: { port_forwards: [{ enabled: true, target_ip: '10.0.0.9' }] } }, { fixed_ip: '10.0.0.9' }, false],
    ['a disabled forward', { upnp: { enabled: false }, firewall: { port_forwards: [{ enabled: false, target_ip: '10.0.0.50' }] } }, {}, true],
    ['its own kind is not a console', { upnp: { enabled: false } }, { kind: 'phone' }, false],
  ])('%s', (_name, over, device, blocked) => {
    expect(blockedConsole(consoleDoc(over, device), consoleLease)).toBe(blocked ? 'Lounge PS5' : null);
  });

  it('needs a lease, names the first blocked console in the document order, by MAC when unnamed', () => {
    const doc = {
      ...healthyDoc,
      upnp: { enabled: false },
      devices: [
        { mac: 'aa:aa:aa:aa:aa:09', name: 'Away', kind: 'console' },
        { mac: 'aa:aa:aa:aa:aa:02', name: '', kind: 'console' },
        { mac: 'aa:aa:aa:aa:aa:03', name: 'Second', kind: 'console' },
      ],
    };
    const leases = readLeases([
      { mac: 'aa:aa:aa:aa:aa:03', ip: '10.0.0.3' },
      { mac: 'aa:aa:aa:aa:aa:02', ip: '10.0.0.2' },
    ]);
    expect(blockedConsole(doc, leases)).toBe('aa:aa:aa:aa:aa:02');
    expect(buildAlerts({ ...healthy, doc, leases })[0]?.title).toBe(en('internet.att.consoleMaybe', { name: iso('aa:aa:aa:aa:aa:02') }));
  });
});
