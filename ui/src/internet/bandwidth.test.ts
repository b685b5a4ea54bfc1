import { describe, expect, it } from 'vitest';
import { format_limit_mbps } from '../devices/model';
import {
  anyLimitSet,
  classForm,
  deleteClass,
  moveClass,
  readTraffic,
  saveClass,
  setTrafficField,
  validateClass,
  type Alias,
  type ClassForm,
  type TrafficClass,
} from './bandwidth';

const cls = (name: string, extra: Partial<TrafficClass> = {}): TrafficClass => ({
  name,
  protocol: 'tcp',
  remote: { kind: 'any' },
  remote_ports: null,
  down_kbps: 1000,
  up_kbps: null,
  ...extra,
});

const docWith = (names: string[], extra: Record<string, unknown> = {}) => ({
  traffic: { enabled: true, default_down_kbps: 5000, default_up_kbps: null, classes: names.map((n) => cls(n)), ...extra },
  other: { kept: 1 },
});

const names = (doc: Record<string, unknown>) => readTraffic(doc).classes.map((c) => c.name);

describe('reading the traffic settings', () => {
  it('takes only a stored true as on and fills what is missing', () => {
    expect(readTraffic({})).toEqual({ enabled: false, default_down_kbps: null, default_up_kbps: null, classes: [] });
    expect(readTraffic({ traffic: { enabled: 'yes', default_down_kbps: 64, classes: 'x' } })).toEqual({
      enabled: false,
      default_down_kbps: 64,
      default_up_kbps: null,
      classes: [],
    });
  });

  it.each([
    [{ default_down_kbps: null, default_up_kbps: null, classes: [] }, false],
    [{ default_down_kbps: null, default_up_kbps: 64, classes: [] }, true],
    [{ default_down_kbps: null, default_up_kbps: null, classes: [cls('a', { down_kbps: null, up_kbps: null })] }, false],
    [{ default_down_kbps: null, default_up_kbps: null, classes: [cls('a', { down_kbps: null, up_kbps: 8 })] }, true],
  ])('a limit is set somewhere: %j -> %s', (t, expected) => {
    expect(anyLimitSet({ enabled: false, ...t })).toBe(expected);
  });

  it('writes exactly the four fields and leaves the rest of the document alone', () => {
    const doc: Record<string, unknown> = docWith(['a'], { extra: 'dropped' });
    setTrafficField(doc, 'default_down_kbps', null);
    expect(Object.keys(doc.traffic as object).sort()).toEqual(['classes', 'default_down_kbps', 'default_up_kbps', 'enabled']);
    expect((doc.traffic as { default_down_kbps: unknown }).default_down_kbps).toBeNull();
    expect(doc.other).toEqual({ kept: 1 });
  });
});

describe('ordering, deleting and saving classes', () => {
  it.each<[string, -1 | 1, string[], boolean]>([
    ['b', -1, ['b', 'a', 'c'], true],
    ['b', 1, ['a', 'c', 'b'], true],
    ['a', -1, ['a', 'b', 'c'], false],
    ['c', 1, ['a', 'b', 'c'], false],
    // Deleted on another screen meanwhile: the document stays as it is.
    ['gone', 1, ['a', 'b', 'c'], false],
  ])('moving %s by %i gives %j', (name, step, order, changed) => {
    const doc = docWith(['a', 'b', 'c']);
    expect(moveClass(doc, name, step)).toBe(changed);
    expect(names(doc)).toEqual(order);
  });

  it('deletes every class of the name, and nothing when it is gone', () => {
    const doc = docWith(['a', 'b', 'a']);
    expect(deleteClass(doc, 'a')).toBe(true);
    expect(names(doc)).toEqual(['b']);
    expect(deleteClass(doc, 'a')).toBe(false);
  });

  it('replaces the edited class in place, appends a new one, and appends an edit whose class is gone', () => {
    const doc = docWith(['a', 'b']);
    saveClass(doc, 'a', cls('renamed'));
    expect(names(doc)).toEqual(['renamed', 'b']);
    saveClass(doc, null, cls('new'));
    expect(names(doc)).toEqual(['renamed', 'b', 'new']);
    saveClass(doc, 'vanished', cls('again'));
    expect(names(doc)).toEqual(['renamed', 'b', 'new', 'again']);
  });
});

describe('the class dialog', () => {
  const aliases: Alias[] = [
    { name: 'streaming', kind: 'network' },
    { name: 'office', kind: 'host' },
    { name: 'games', kind: 'port' },
  ];
  const form = (extra: Partial<ClassForm> = {}): ClassForm => ({
    name: 'Video',
    protocol: 'tcp',
    remote: '',
    ports: '',
    down: '5',
    up: '',
    ...extra,
  });

  it.each<[Partial<ClassForm>, Record<string, string>]>([
    [{ name: '  ' }, { name: 'internet.validation.required' }],
    [{ name: ' Other ' }, { name: 'internet.validation.nameTaken' }],
    [{ remote: 'games' }, { remote: 'internet.validation.notAddressAlias' }],
    [{ remote: '10.0.0.300' }, { remote: 'internet.validation.addressOrAlias' }],
    [{ remote: '10.0.0.0/33' }, { remote: 'internet.validation.addressOrAlias' }],
    [{ ports: 'streaming' }, { ports: 'internet.validation.notPortAlias' }],
    [{ ports: '27500:27000' }, { ports: 'internet.validation.portRange' }],
    [{ ports: '0' }, { ports: 'internet.validation.portRange' }],
    [{ down: '0.063' }, { down: 'internet.validation.limit' }],
    [{ down: '', up: '' }, { limits: 'internet.validation.limitNeeded' }],
    [{ name: '', down: 'x', up: '' }, { name: 'internet.validation.required', down: 'internet.validation.limit' }],
  ])('%j is refused with %j', (change, errors) => {
    const result = validateClass(form(change), ['Other'], aliases, 'en');
    expect(result.errors).toEqual(errors);
    expect(result.cls).toBeNull();
  });

  it.each<[Partial<ClassForm>, Partial<TrafficClass>]>([
    [{ name: ' Video ' }, { name: 'Video', remote: { kind: 'any' }, remote_ports: null, down_kbps: 5000, up_kbps: null }],
    [{ remote: 'streaming' }, { remote: { kind: 'alias', value: 'streaming' } }],
    [{ remote: ' 203.0.113.9 ' }, { remote: { kind: 'ip', value: '203.0.113.9' } }],
    [{ remote: '203.0.113.0/24' }, { remote: { kind: 'cidr', value: '203.0.113.0/24' } }],
    [{ ports: '27000 - 27500' }, { remote_ports: { kind: 'range', value: [27000, 27500] } }],
    [{ ports: '443' }, { remote_ports: { kind: 'single', value: 443 } }],
    [{ ports: 'games' }, { remote_ports: { kind: 'alias', value: 'games' } }],
    // ICMP has no ports, whatever the field held.
    [{ protocol: 'icmp', ports: '443' }, { protocol: 'icmp', remote_ports: null }],
    [{ down: '', up: '0.064' }, { down_kbps: null, up_kbps: 64 }],
  ])('%j is stored as %j', (change, expected) => {
    const result = validateClass(form(change), ['Other'], aliases, 'en');
    expect(result.errors).toEqual({});
    expect(result.cls).toMatchObject(expected);
  });

  it('editing keeps its own name allowed and fills the fields from the stored class', () => {
    const stored = cls('Video', { remote_ports: { kind: 'range', value: [10, 20] }, remote: { kind: 'cidr', value: '1.2.3.0/24' } });
    const f = classForm(stored, (k) => format_limit_mbps(k, 'en'));
    expect(f).toEqual({ name: 'Video', protocol: 'tcp', remote: '1.2.3.0/24', ports: '10:20', down: '1', up: '' });
    expect(validateClass(f, [], aliases, 'en').cls).toEqual(stored);
  });
});
