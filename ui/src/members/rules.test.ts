import { describe, expect, it } from 'vitest';
import { activityOf, countText, emptyListKey, memberShown, monthStart, packageText, toggleFilter, type MemberRecord, type MembersOverview } from './rules';


const member = (over: Partial<MemberRecord>): MemberRecord => ({
  id: 'm1',
  username: 'ayse',
  full_name: 'Ayşe Yılmaz',
  active: true,
  created_at: 0,
  ...over,
});

const overview = (extras: MembersOverview['extras'], sessions = 'ok'): MembersOverview => ({
  counts: { active: 0, online: 0, new_this_month: 0, with_package: 0 },
  extras,
  sessions,
});

describe('package text', () => {
  it.each([
    ['no activity', undefined, 'No package', true],
    ['no package', { online: false, last_used_at: null, package: null }, 'No package', true],
    ['a full unused 2-hour voucher', { online: false, last_used_at: null, package: { remaining_secs: 7200, more: 0 } }, '2h 0m', false],
    ['30 minutes left', { online: true, last_used_at: 1, package: { remaining_secs: 1800, more: 0 } }, '30 min', false],
    ['0 seconds', { online: false, last_used_at: 1, package: { remaining_secs: 0, more: 0 } }, '0 min', false],
    ['49 hours', { online: false, last_used_at: 1, package: { remaining_secs: 49 * 3600, more: 0 } }, '2d 1h', false],
    ['47 h 59 min', { online: false, last_used_at: 1, package: { remaining_secs: 47 * 3600 + 59 * 60 + 30, more: 0 } }, '47h 59m', false],
    ['data only and two more', { online: false, last_used_at: null, package: { remaining_secs: null, more: 2 } }, 'Data package + 2 more packages', false],
    ['one more', { online: false, last_used_at: null, package: { remaining_secs: 600, more: 1 } }, '10 min + 1 more package', false],
  ])('%s', (_, activity, text, none) => {
    expect(packageText(activity)).toEqual({ text, none });
  });
});

describe('filters', () => {
  const start = monthStart(new Date(2026, 11, 17, 15));
  const ov = overview({
    on: { online: true, last_used_at: 5, package: { remaining_secs: 60, more: 0 } },
    off: { online: false, last_used_at: null, package: null },
  });
  const list = [
    member({ id: 'on', active: true, created_at: start }),
    member({ id: 'off', active: false, created_at: start - 1 }),
    member({ id: 'gone', active: true, created_at: start - 100 }),
  ];
  it.each([
    ['all', ['on', 'off', 'gone']],
    ['active', ['on', 'gone']],
    ['inactive', ['off']],
    ['online', ['on']],
    ['withPackage', ['on']],
    ['new', ['on']],
  ] as const)('%s shows %j', (filter, ids) => {
    expect(list.filter((m) => memberShown(m, filter, ov, start)).map((m) => m.id)).toEqual(ids);
  });

  it('the month starts at local midnight of its first day', () => {
    expect(start).toBe(Math.floor(new Date(2026, 11, 1).getTime() / 1000));
  });

  it('pressing the selected tile again returns to all', () => {
    expect(toggleFilter('all', 'new')).toBe('new');
    expect(toggleFilter('new', 'new')).toBe('all');
  });

  it('an entry inherited from the object prototype is not an activity', () => {
    expect(activityOf(ov, { id: 'constructor' })).toBeUndefined();
    expect(activityOf(null, { id: 'on' })).toBeUndefined();
  });
});

describe('an empty list and the count while searching', () => {
  it.each<[string, { loading: boolean; query: string; loaded: number }, string]>([
    ['loading', { loading: true, query: 'zz', loaded: 0 }, 'loading'],
    ['no member at all', { loading: false, query: '', loaded: 0 }, 'members.empty'],
    ['a search that finds nobody', { loading: false, query: 'zz', loaded: 0 }, 'members.noMatch'],
    ['a filter that keeps nobody', { loading: false, query: '', loaded: 4 }, 'members.noMatch'],
  ])('%s', (_name, facts, key) => {
    expect(emptyListKey(facts)).toBe(key);
  });

  it('counts the members, or while searching the matches', () => {
    expect(countText({ loading: false, query: '', loaded: 4 })).toBe('4 members');
    expect(countText({ loading: false, query: 'zz', loaded: 0 })).toBe('0 matches');
    expect(countText({ loading: false, query: 'de', loaded: 1 })).toBe('1 match');
  });
});
