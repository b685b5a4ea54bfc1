// The settings page's rules that need no screen: which tabs a cashier sees and which one shows, the gateway
// log's line format and filter, and the texts of the change-credentials form.
import { GatewayApiError } from '../gateway/api';
import type { Permission } from '../access/session';

export const SETTINGS_TABS = ['general', 'account', 'till', 'cashiers', 'install', 'serviceLog', 'about'] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

export const TAB_LABELS: Record<SettingsTab, string> = {
  general: 'settingsTabGeneral',
  account: 'settingsTabAccount',
  till: 'settingsTabTill',
  cashiers: 'settingsTabCashiers',
  install: 'settingsTabInstall',
  serviceLog: 'settingsTabServiceLog',
  about: 'about.tab',
};

export function isSettingsTab(value: unknown): value is SettingsTab {
  return typeof value === 'string' && (SETTINGS_TABS as readonly string[]).includes(value);
}

/** The tabs a cashier sees, in display order. */
export function visibleTabs(can: (p: Permission) => boolean, isAdmin: boolean): SettingsTab[] {
  return SETTINGS_TABS.filter((tab) => {
    switch (tab) {
      case 'account':
      case 'till':
        return can('settings');
      case 'cashiers':
        return isAdmin;
      case 'install':
        return can('network_manage');
      case 'serviceLog':
        return can('network_view');
      default:
        return true;
    }
  });
}

/** The tab to show: the install tab while an installation runs there, else the remembered one when visible. */
export function shownTab(remembered: SettingsTab, visible: readonly SettingsTab[], installing: boolean): SettingsTab {
  if (installing && visible.includes('install')) return 'install';
  return visible.includes(remembered) ? remembered : 'general';
}

export const LOG_LEVELS = ['TRACE', 'DEBUG', 'INFO', 'WARN', 'ERROR'] as const;

export interface LogLine {
  /** Unix seconds; null when the line has no time or it does not parse. */
  time: number | null;
  level: string | null;
  source: string | null;
  message: string;
}

const LINE = /^(\d+-\d+-\d+T[\d:.]+Z)\s+(TRACE|DEBUG|INFO|WARN|ERROR)\s+([\w:]+):\s?(.*)$/s;

export function parseLogLine(line: string): LogLine {
  const m = LINE.exec(line);
  if (!m) return { time: null, level: null, source: null, message: line };
  const ms = Date.parse(m[1]!);
  return { time: Number.isFinite(ms) ? ms / 1000 : null, level: m[2]!, source: m[3]!, message: m[4]! };
}

export const HIDDEN_LOG_SOURCE = 'gatewayd::diagnostics';

/** The lines to show: never the diagnostics source; with a search text, those whose source and message hold it. */
export function shownLogLines(lines: readonly LogLine[], search: string): LogLine[] {
  const needle = search.trim().toLowerCase();
  return lines.filter((l) => {
    if (l.source === HIDDEN_LOG_SOURCE) return false;
    if (!needle) return true;
    return `${l.source ?? ''} ${l.message}`.toLowerCase().includes(needle);
  });
}

export interface CredentialsForm {
  current: string;
  username: string;
  password: string;
  repeat: string;
}

export function passwordsDiffer(f: CredentialsForm): boolean {
  return f.repeat !== '' && f.repeat !== f.password;
}

export function canSaveCredentials(f: CredentialsForm): boolean {
  return f.current !== '' && f.username.trim() !== '' && f.password.length >= 1 && f.password === f.repeat;
}

/** The dictionary key (and its values) for a failed change of the gateway's credentials. */
export function credentialsErrorText(error: unknown): { key: string; params?: Record<string, unknown> } {
  if (!(error instanceof GatewayApiError)) return { key: 'genericError' };
  if (error.status === 0) return { key: 'offline' };
  if (error.status === 403) return { key: 'currentPasswordWrong' };
  switch (error.code) {
    case 'password_too_short': {
      const body = error.body as { minimum_length?: unknown } | null;
      const min = body && typeof body === 'object' ? body.minimum_length : undefined;
      return { key: 'passwordTooShort', params: { count: typeof min === 'number' ? min : 1 } };
    }
    case 'password_is_the_published_default':
      return { key: 'passwordIsDefault' };
    case 'username_required':
      return { key: 'usernameRequired' };
  }
  return { key: 'genericError' };
}
