// The members screen's rules: filters and counters, the package text and the month start.
import { duration } from '../i18n/format';
import { translate as t } from '../i18n/language';
import type { Member } from '../wifi/types';
import { DASH } from '../wifi/display';

export interface PackageRemaining {
  remaining_secs: number | null;
  more: number;
}

export interface MemberActivity {
  online: boolean;
  last_used_at: number | null;
  package: PackageRemaining | null;
}

export interface MembersOverview {
  counts: { active: number; online: number; new_this_month: number; with_package: number; inactive?: number };
  extras: Record<string, MemberActivity>;
  sessions: string;
}

export type MemberRecord = Member & { created_at: number };

export const FILTERS = ['all', 'active', 'inactive', 'online', 'withPackage', 'new'] as const;
export type MemberFilter = (typeof FILTERS)[number];

export const FILTER_LABELS: Record<MemberFilter, string> = {
  all: 'gateway.common.all',
  active: 'common.enabled',
  inactive: 'common.disabled',
  online: 'members.kpi.online',
  withPackage: 'members.kpi.withPackage',
  new: 'members.kpi.newThisMonth',
};

export function activityOf(overview: MembersOverview | null, member: Pick<Member, 'id'>): MemberActivity | undefined {
  if (!overview || !member.id) return undefined;
  return Object.prototype.hasOwnProperty.call(overview.extras, member.id) ? overview.extras[member.id] : undefined;
}

export function sessionsKnown(overview: MembersOverview | null): boolean {
  return overview?.sessions === 'ok';
}

/** Local midnight of the first day of the month, as Unix seconds. */
export function monthStart(now: Date = new Date()): number {
  return Math.floor(new Date(now.getFullYear(), now.getMonth(), 1).getTime() / 1000);
}

export function displayName(member: Pick<Member, 'full_name' | 'username'>): string {
  return member.full_name.trim() ? member.full_name : member.username;
}

export function memberShown(
  member: MemberRecord,
  filter: MemberFilter,
  overview: MembersOverview | null,
  monthStartSecs: number,
): boolean {
  switch (filter) {
    case 'all':
      return true;
    case 'active':
      return member.active;
    case 'inactive':
      return !member.active;
    case 'online':
      return activityOf(overview, member)?.online === true;
    case 'withPackage':
      return !!activityOf(overview, member)?.package;
    case 'new':
      return member.created_at >= monthStartSecs;
  }
}

/** A tile's filter after a press: its own key, or "all" when that key was already selected. */
export function toggleFilter(current: MemberFilter, pressed: MemberFilter): MemberFilter {
  return current === pressed ? 'all' : pressed;
}

/** What is left of a member's package; `none` tells the caller to show it muted. */
export function packageText(activity: MemberActivity | undefined): { text: string; none: boolean } {
  const pkg = activity?.package;
  if (!pkg) return { text: t('members.detail.noPackage'), none: true };
  const left = pkg.remaining_secs === null ? t('members.detail.dataOnly') : (duration(pkg.remaining_secs) ?? DASH);
  if (pkg.more > 0) return { text: t('members.detail.packageMore', { left, count: pkg.more }), none: false };
  return { text: left, none: false };
}

export interface ListFacts {
  loading: boolean;
  /** The search text the list was loaded with, trimmed. */
  query: string;
  /** Members in the loaded list. */
  loaded: number;
}

/** What stands in place of an empty list: a search or a filter that matches nobody is not an empty list. */
export function emptyListKey(f: ListFacts): string {
  if (f.loading) return 'loading';
  return f.query === '' && f.loaded === 0 ? 'members.empty' : 'members.noMatch';
}

/** The count beside the title: the members, or while searching how many the search found. */
export function countText(f: ListFacts): string {
  return f.query === '' ? t('members.count', { count: f.loaded }) : t('members.searchCount', { count: f.loaded });
}
