import { describe, expect, it } from 'vitest';
import {
  ddnsUpdatePath,
  ddnsWord,
  deviceChoices,
  forwardClashes,
  formProtocol,
  giveFixedIp,
  hostnameError,
  leaseHoursText,
  leaseSecondsOf,
  newId,
  readDdnsStatus,
  readUpnp,
  saveDdns,
  saveForward,
  setUpnpField,
  timeLeft,
  trafficAddress,
  validateDdns,
  validateForward,
  wholeNumberOf,
  type DdnsEntry,
  type DdnsForm,
  type ForwardForm,
} from './outside';

const fwd = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  enabled: true,
  wan_id: 'wan1',
  protocol: 'tcp',
  external_port: { kind: 'single', value: 27015 },
  target_ip: '192.168.10.20',
  target_port: 27015,
  description: id,
  ...extra,
});

describe('device choices for a forward', () => {
  const leases = [
    { mac: 'AA:AA:AA:AA:AA:01', ip: '192.168.10.50', hostname: 'zebra-tv' },
    { mac: 'aa:aa:aa:aa:aa:02', ip: '192.168.10.51', hostname: 'console' },
    { mac: 'aa:aa:aa:aa:aa:04', ip: '', hostname: 'no-address' },
  ];
  const doc = {
    devices: [
      { mac: 'aa:aa:aa:aa:aa:01', name: '  Bar TV ', fixed_ip: '192.168.10.5' },
      { mac: 'aa:aa:aa:aa:aa:03', name: '', fixed_ip: '192.168.10.6' },
      { mac: 'aa:aa:aa:aa:aa:05', name: 'Nowhere', fixed_ip: null },
    ],
  };

  it('joins leases and devices by MAC in lower case; fixed IPs win; names fall back to host name and MAC', () => {
    expect(deviceChoices(leases, doc, 'en')).toEqual([
      { mac: 'aa:aa:aa:aa:aa:03', address: '192.168.10.6', name: 'aa:aa:aa:aa:aa:03', fixed: true },
      { mac: 'aa:aa:aa:aa:aa:01', address: '192.168.10.5', name: 'Bar TV', fixed: true },
      { mac: 'aa:aa:aa:aa:aa:02', address: '192.168.10.51', name: 'console', fixed: false },
    ]);
  });

  it('takes a failed or odd leases reply as no leases', () => {
    expect(deviceChoices(null, doc, 'en').map((c) => c.mac)).toEqual(['aa:aa:aa:aa:aa:03', 'aa:aa:aa:aa:aa:01']);
  });

  it('"Give fixed IP" adds an entry for a lease-only device and sets it on a known one', () => {
    const d: Record<string, unknown> = { devices: [{ mac: 'AA:AA:AA:AA:AA:01', name: 'TV', fixed_ip: null, line: 'wan2' }] };
    giveFixedIp(d, 'aa:aa:aa:aa:aa:02', '192.168.10.51');
    giveFixedIp(d, 'aa:aa:aa:aa:aa:01', '192.168.10.50');
    expect(d.devices).toEqual([
      { mac: 'AA:AA:AA:AA:AA:01', name: 'TV', fixed_ip: '192.168.10.50', line: 'wan2' },
      { mac: 'aa:aa:aa:aa:aa:02', name: '', fixed_ip: '192.168.10.51' },
    ]);
  });
});

describe('port forward clashes', () => {
  const single = (value: number) => ({ kind: 'single' as const, value });
  it.each<[string, Record<string, unknown>, { protocol: 'tcp' | 'udp' | 'both'; port: ReturnType<typeof single> | { kind: 'range'; value: [number, number] } }, boolean]>([
    ['two TCP forwards on one port and line', {}, { protocol: 'tcp', port: single(27015) }, true],
    ['TCP against UDP', {}, { protocol: 'udp', port: single(27015) }, false],
    ['both against TCP', {}, { protocol: 'both', port: single(27015) }, true],
    ['UDP against a stored "any"', { protocol: 'any' }, { protocol: 'udp', port: single(27015) }, true],
    ['a disabled forward', { enabled: false }, { protocol: 'tcp', port: single(27015) }, false],
    ['another line', { wan_id: 'wan2' }, { protocol: 'tcp', port: single(27015) }, false],
    ['an overlapping range', { external_port: { kind: 'range', value: [27015, 27020] } }, { protocol: 'tcp', port: single(27016) }, false],
    ['the same range', { external_port: { kind: 'range', value: [27015, 27020] } }, { protocol: 'tcp', port: { kind: 'range', value: [27015, 27020] } }, true],
  ])('%s', (_what, other, mine, clash) => {
    expect(forwardClashes({ id: null, wan_id: 'wan1', protocol: mine.protocol, external_port: mine.port }, [fwd('pf-a', other)])).toBe(clash);
  });

  it('the forward being edited never clashes with itself', () => {
    expect(forwardClashes({ id: 'pf-a', wan_id: 'wan1', protocol: 'tcp', external_port: single(27015) }, [fwd('pf-a')])).toBe(false);
  });
});

describe('the port forward dialog', () => {
  const choices = [{ mac: 'aa:aa:aa:aa:aa:02', address: '192.168.10.51', name: 'console', fixed: false }];
  const form = (extra: Partial<ForwardForm> = {}): ForwardForm => ({
    name: ' Game server ',
    wan: 'wan1',
    protocol: 'both',
    external: '27000-27050',
    target: 'aa:aa:aa:aa:aa:02',
    targetPort: '27000',
    enabled: true,
    ...extra,
  });
  const ctx = (extra = {}) => ({ id: null, choices, extraAddress: null, forwards: [fwd('pf-a')], newId: () => 'pf-new', ...extra });

  it('builds the forward: both stored as any, the chosen device\'s address, the trimmed name', () => {
    expect(validateForward(form(), ctx())).toEqual({
      errors: {},
      forward: {
        id: 'pf-new',
        enabled: true,
        wan_id: 'wan1',
        protocol: 'any',
        external_port: { kind: 'range', value: [27000, 27050] },
        target_ip: '192.168.10.51',
        target_port: 27000,
        description: 'Game server',
      },
    });
  });

  it.each<[Partial<ForwardForm>, Record<string, string>]>([
    [{ name: ' ' }, { name: 'internet.portForwards.nameRequired' }],
    [{ wan: '' }, { wan: 'internet.validation.required' }],
    [{ external: '' }, { external: 'internet.portForwards.portInvalid' }],
    [{ external: '70000' }, { external: 'internet.portForwards.portInvalid' }],
    [{ target: '' }, { target: 'internet.portForwards.targetRequired' }],
    [{ target: 'ff:ff:ff:ff:ff:ff' }, { target: 'internet.portForwards.targetRequired' }],
    [{ targetPort: '0' }, { targetPort: 'internet.portForwards.portInvalid' }],
    [{ targetPort: '8080x' }, { targetPort: 'internet.portForwards.portInvalid' }],
    [{ external: '27015', protocol: 'tcp' }, { external: 'internet.portForwards.portTaken' }],
  ])('%j is refused with %j', (change, errors) => {
    const result = validateForward(form(change), ctx());
    expect(result.errors).toEqual(errors);
    expect(result.forward).toBeNull();
  });

  it('keeps a target that is no longer known as an extra address and keeps the id of an edit', () => {
    const result = validateForward(form({ target: '192.168.10.99' }), ctx({ id: 'pf-old', extraAddress: '192.168.10.99' }));
    expect(result.forward).toMatchObject({ id: 'pf-old', target_ip: '192.168.10.99' });
  });

  it('edits ICMP and unknown protocols as TCP and "any" as both', () => {
    expect(['tcp', 'udp', 'any', 'icmp', undefined].map(formProtocol)).toEqual(['tcp', 'udp', 'both', 'tcp', 'tcp']);
  });

  it('saves in place or appends, keeping the other firewall fields', () => {
    const doc: Record<string, unknown> = { firewall: { rules: [1], port_forwards: [fwd('pf-a'), fwd('pf-b')] } };
    saveForward(doc, { ...fwd('pf-a', { description: 'changed' }) } as never);
    saveForward(doc, { ...fwd('pf-c') } as never);
    const fw = doc.firewall as { rules: unknown; port_forwards: { id: string; description: string }[] };
    expect(fw.rules).toEqual([1]);
    expect(fw.port_forwards.map((f) => [f.id, f.description])).toEqual([['pf-a', 'changed'], ['pf-b', 'pf-b'], ['pf-c', 'pf-c']]);
    const empty: Record<string, unknown> = {};
    saveForward(empty, fwd('pf-z') as never);
    expect((empty.firewall as { port_forwards: unknown[] }).port_forwards).toHaveLength(1);
  });

  it('names new items by the time in base 36', () => {
    expect(newId('pf-', 1_700_000_000_000)).toBe('pf-' + (1_700_000_000_000).toString(36));
    expect(newId('ddns-', 36)).toBe('ddns-10');
  });
});

describe('UPnP settings and mappings', () => {
  it('fills the defaults and writes the whole object when one field changes', () => {
    const doc: Record<string, unknown> = { upnp: { enabled: true, allowed_groups: [] } };
    expect(readUpnp({})).toEqual({
      enabled: false,
      allowed_groups: null,
      denied_groups: [],
      port_start: 1024,
      port_end: 65535,
      max_lease_seconds: 86_400,
      max_per_device: 16,
    });
    setUpnpField(doc, 'max_lease_seconds', 5400);
    expect(doc.upnp).toEqual({ ...readUpnp({}), enabled: true, allowed_groups: [], max_lease_seconds: 5400 });
  });

  it.each([
    ['1.5', 5400],
    ['24', 86_400],
    ['0', null],
    ['-2', null],
    ['', null],
    ['two', null],
    ['0.0001', 0],
  ])('lease hours %j write %j', (hours, seconds) => {
    expect(leaseSecondsOf(hours)).toBe(seconds);
  });

  it.each([
    ['', 0],
    ['  ', 0],
    ['2000.9', 2000],
    ['-1', -1],
    ['abc', null],
  ])('a port or count field %j reads as %j', (t, n) => {
    expect(wholeNumberOf(t)).toBe(n);
  });

  it('shows lease hours with one decimal at most', () => {
    expect([86_400, 5400, 3000, 1].map(leaseHoursText)).toEqual(['24', '1.5', '0.8', '0']);
  });

  it.each([
    [30, { unit: 'minutes', minutes: 1 }],
    [5, { unit: 'minutes', minutes: 1 }],
    [3599, { unit: 'minutes', minutes: 60 }],
    [3600, { unit: 'hours', hours: 1 }],
    [5400, { unit: 'hours', hours: 1.5 }],
  ])('time left of %i s', (s, expected) => {
    expect(timeLeft(s)).toEqual(expected);
  });
});

describe('dynamic DNS', () => {
  const statuses = readDdnsStatus([
    { id: 'ddns-ok', current_ip: '203.0.113.7', last_update_unix: 1_700_000_000, last_result: { status: 'ok' } },
    { id: 'ddns-bad', current_ip: null, last_update_unix: 1_700_000_000, last_result: { status: 'error' } },
    { id: 'ddns-new', current_ip: null, last_update_unix: null },
  ]);

  it.each([
    [{ id: 'ddns-ok', enabled: false }, false, 'notUpdating'],
    [{ id: 'ddns-ok', enabled: true }, false, 'upToDate'],
    [{ id: 'ddns-bad', enabled: true }, false, 'refused'],
    [{ id: 'ddns-new', enabled: true }, false, 'never'],
    [{ id: 'ddns-missing', enabled: true }, false, 'never'],
    [{ id: 'ddns-missing', enabled: true }, true, 'notUpdating'],
    [{ id: 'ddns-ok', enabled: true }, true, 'upToDate'],
  ])('%j with the last request failed %s is %s', (entry, failed, word) => {
    expect(ddnsWord(entry, statuses, failed)).toBe(word);
  });

  it('encodes the id of "update now"', () => {
    expect(ddnsUpdatePath('ddns-1&x=y #z')).toBe('/api/ddns/update?id=ddns-1%26x%3Dy%20%23z');
  });

  it.each([
    ['', 'internet.ddns.hostnameRequired'],
    ['myvenue.example.com', null],
    ['a'.repeat(63) + '.example.com', null],
    ['a'.repeat(64) + '.example.com', 'internet.ddns.hostnameInvalid'],
    ['-venue.example.com', 'internet.ddns.hostnameInvalid'],
    ['venue-.example.com', 'internet.ddns.hostnameInvalid'],
    ['venue.example.com.', 'internet.ddns.hostnameInvalid'],
    ['ven ue.example.com', 'internet.ddns.hostnameInvalid'],
    [('a'.repeat(60) + '.').repeat(4) + 'abcdefghijk', 'internet.ddns.hostnameInvalid'],
  ])('hostname %j: %s', (host, key) => {
    expect(hostnameError(host)).toBe(key);
  });

  const form = (extra: Partial<DdnsForm> = {}): DdnsForm => ({
    provider: 'no_ip',
    hostname: ' venue.example.com ',
    username: ' owner ',
    secret: '',
    wan: 'wan1',
    enabled: true,
    ...extra,
  });
  const stored: DdnsEntry = {
    id: 'ddns-1',
    enabled: true,
    provider: 'no_ip',
    hostname: 'old.example.com',
    username: 'owner',
    secret: 'as-opened',
    wan_id: 'wan1',
  };

  it('asks for a username only where the provider takes one, and a secret only when none is stored', () => {
    expect(validateDdns(form({ username: '' }), false)).toEqual({
      username: 'internet.ddns.usernameRequired',
      secret: 'internet.ddns.secretRequired',
    });
    expect(validateDdns(form({ provider: 'duck_dns', username: '' }), true)).toEqual({});
    expect(validateDdns(form({ wan: '' }), true)).toEqual({ wan: 'internet.validation.required' });
  });

  it('an edit with an empty secret keeps the stored one; a typed one replaces it', () => {
    const doc: Record<string, unknown> = { ddns: [{ ...stored, secret: 'in-the-document' }] };
    saveDdns(doc, form(), stored, () => 'unused');
    expect(doc.ddns).toEqual([
      { id: 'ddns-1', enabled: true, provider: 'no_ip', hostname: 'venue.example.com', username: 'owner', secret: 'in-the-document', wan_id: 'wan1' },
    ]);
    saveDdns(doc, form({ secret: ' fresh ' }), stored, () => 'unused');
    expect((doc.ddns as DdnsEntry[])[0]!.secret).toBe('fresh');
  });

  it('an edit whose entry is gone is appended with the secret it was opened with; a new one gets an id', () => {
    const doc: Record<string, unknown> = {};
    saveDdns(doc, form({ provider: 'cloudflare' }), stored, () => 'unused');
    saveDdns(doc, form({ secret: 'tok' }), null, () => 'ddns-new');
    expect(doc.ddns).toMatchObject([
      { id: 'ddns-1', secret: 'as-opened', username: '' },
      { id: 'ddns-new', secret: 'tok', username: 'owner' },
    ]);
  });
});

describe('the address line of the tab', () => {
  const wans = (address: string, def = 'wan1') => ({ wans: [{ id: 'wan1', address }, { id: 'wan2', address: '198.51.100.1' }], default_wan: def });
  it.each([
    [wans('203.0.113.5'), { reach: 'public', address: '203.0.113.5' }],
    [wans('192.168.1.20'), { reach: 'shared', address: '192.168.1.20' }],
    [wans('100.64.3.2'), { reach: 'shared', address: '100.64.3.2' }],
    [wans('169.254.0.9'), null],
    [wans('', 'wan1'), null],
    [wans('203.0.113.5', 'wan9'), null],
    [wans('203.0.113.5', ''), null],
    [null, null],
  ])('%j gives %j', (reply, expected) => {
    expect(trafficAddress(reply)).toEqual(expected);
  });
});
