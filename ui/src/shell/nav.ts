// The navigation's items, which of them a cashier may open, and which screen is shown.
import type { Permission } from '../access/session';
import type { IconName } from '../ui/icons';

export const SCREEN_IDS = [
  'devices',
  'wifi',
  'members',
  'reports',
  'status',
  'internet',
  'localNetwork',
  'webFilter',
  'logs',
  'setup',
  'updates',
  'settings',
] as const;
export type ScreenId = (typeof SCREEN_IDS)[number];

export interface NavItem {
  id: ScreenId;
  label: string;
  icon: IconName;
  permission: Permission | null;
  groupStart: boolean;
  more: boolean;
}

const item = (
  id: ScreenId,
  label: string,
  icon: IconName,
  permission: Permission | null,
  groupStart = false,
  more = false,
): NavItem => ({ id, label, icon, permission, groupStart, more });

export const NAV_ITEMS: readonly NavItem[] = [
  item('devices', 'statusDevices', 'monitor', 'network_view'),
  item('wifi', 'toolbar.wifiSales', 'wifi', 'wifi_sell', true),
  item('members', 'toolbar.members', 'users', 'members'),
  item('reports', 'toolbar.reports', 'chart', 'reports'),
  item('status', 'shell.navOverview', 'activity', 'network_view', true),
  item('internet', 'toolbar.internet', 'globe', 'network_view'),
  item('localNetwork', 'statusLocalNetwork', 'network', 'network_view', false, true),
  item('webFilter', 'filterTitle', 'shield', 'network_view', false, true),
  item('logs', 'toolbar.logs', 'list', 'network_view', false, true),
  item('setup', 'setupTitle', 'wrench', 'network_manage', false, true),
  item('updates', 'updateTitle', 'download', 'network_view', false, true),
  item('settings', 'settingsTitle', 'settings', null, false, true),
];

export const INTERNET_TABS = ['wan', 'bandwidth', 'outsideAccess', 'firewall', 'options'] as const;
export type InternetTab = (typeof INTERNET_TABS)[number];
export type LogsTab = 'ipLogs' | 'gatewayLogs';

export const LAST_SCREEN_KEY = 'lumivane.last-screen';

export function isScreenId(value: unknown): value is ScreenId {
  return typeof value === 'string' && (SCREEN_IDS as readonly string[]).includes(value);
}

/** The items a cashier may open, in the navigation's order. */
export function allowedItems(can: (permission: Permission) => boolean): NavItem[] {
  return NAV_ITEMS.filter((i) => i.permission === null || can(i.permission));
}

/** The screen at load: the stored one when it is known, else "devices". */
export function initialScreen(stored: string | null): ScreenId {
  return isScreenId(stored) ? stored : 'devices';
}

/** The screen to show: the current one when allowed, else the first allowed item, else "settings". */
export function fixScreen(current: ScreenId, allowed: readonly NavItem[]): ScreenId {
  if (allowed.some((i) => i.id === current)) return current;
  return allowed[0]?.id ?? 'settings';
}

/**
 * The screen a cashier lands on when the application opens for them. Settings is open to everybody, but a
 * cashier without the settings permission finds only language and theme there: when the previous cashier left
 * it open, they land on their own first screen instead.
 */
export function landingScreen(current: ScreenId, allowed: readonly NavItem[], mayChangeSettings: boolean): ScreenId {
  if (current === 'settings' && !mayChangeSettings) {
    const first = allowed.find((i) => i.id !== 'settings');
    if (first) return first.id;
  }
  return fixScreen(current, allowed);
}

export interface NavTarget {
  screen: ScreenId;
  internetTab?: InternetTab;
  logsTab?: LogsTab;
}

/** What a link between screens opens; null for anything unknown. */
export function resolveTarget(target: string): NavTarget | null {
  if (target === 'accessLog' || target === 'ipLogs') return { screen: 'logs', logsTab: 'ipLogs' };
  if (target === 'gatewayLogs') return { screen: 'logs', logsTab: 'gatewayLogs' };
  if ((INTERNET_TABS as readonly string[]).includes(target)) return { screen: 'internet', internetTab: target as InternetTab };
  if (isScreenId(target)) return { screen: target };
  return null;
}

/** The initials on the cashier's avatar: the first letters of the first two words, upper-cased. */
export function initials(name: string, lang: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean).slice(0, 2);
  return words.map((w) => Array.from(w)[0] ?? '').join('').toLocaleUpperCase(lang);
}

export function firstWord(name: string): string {
  return name.trim().split(/\s+/)[0] ?? '';
}
