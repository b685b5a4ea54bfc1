// The About tab's rules without a screen: the maker's page addresses, the update state line and error texts,
// the copied details and the diagnostics package.
import { LANGUAGE_CODES } from '../i18n/language';
import type { UpdateState } from '../shell/update_store';

export const SITE = 'https://www.quorbitex.com';
export const SUPPORT_EMAIL = 'support@quorbitex.com';

/**
 * The support chat's link from the application's diagnostics state: the build sets the chat's host and the support
 * telephone number, and answers null unless both are set. Anything but a non-empty text means no chat.
 */
export function supportChatUrl(state: unknown): string | null {
  const url = (state as { support_chat_url?: unknown } | null)?.support_chat_url;
  return typeof url === 'string' && url !== '' ? url : null;
}

export type SitePage = 'docs/' | 'contact' | 'privacy' | 'eula' | 'policy';

/** A page of the maker's site in the language shown, when the site has that language; English has no prefix. */
export function siteUrl(page: SitePage, language: string): string {
  const base = language.split(/[-_]/)[0]!.toLowerCase();
  const known = (LANGUAGE_CODES as readonly string[]).includes(base);
  return `${SITE}/${known && base !== 'en' ? base + '/' : ''}${page}`;
}

export function updateErrorText(key: string | null | undefined): string {
  switch (key) {
    case 'update.check_failed':
      return 'update.checkFailed';
    case 'update.backup_failed':
      return 'update.backupFailed';
    case 'update.install_failed':
      return 'update.installFailed';
    case 'update.nothing_to_install':
      return 'update.nothingToInstall';
    case 'update.busy':
      return 'update.busy';
  }
  return 'genericError';
}

export type StateLine =
  | { kind: 'installing'; key: string; params?: Record<string, unknown> }
  | { kind: 'available'; key: string; params: Record<string, unknown>; required: boolean; notes: string | null }
  | { kind: 'checking' | 'error' | 'notChecked'; key: string }
  | { kind: 'upToDate'; key: string; checkedAt: number };

/** The first line of the updates card: the first state that holds, in the order that matters to the user. */
export function stateLine(state: UpdateState, percent: number | null): StateLine {
  if (state.installing) {
    return percent === null
      ? { kind: 'installing', key: 'update.installing' }
      : { kind: 'installing', key: 'update.installingPercent', params: { percent } };
  }
  if (state.available) {
    return {
      kind: 'available',
      key: 'update.available',
      params: { version: state.available.version },
      required: state.available.required,
      notes: state.available.notes,
    };
  }
  if (state.checking) return { kind: 'checking', key: 'update.checking' };
  if (state.error) return { kind: 'error', key: updateErrorText(state.error) };
  if (state.last_checked !== null) return { kind: 'upToDate', key: 'update.upToDate', checkedAt: state.last_checked };
  return { kind: 'notChecked', key: 'update.notChecked' };
}

/** The three lines that Copy details puts on the clipboard. */
export function detailsText(
  t: (key: string) => string,
  appVersion: string | null,
  gatewayVersion: string | null,
): string {
  return [
    t('about.productName'),
    `${t('about.appVersion')}: ${appVersion ?? '?'}`,
    `${t('about.gatewayVersion')}: ${gatewayVersion ?? t('about.notConnected')}`,
  ].join('\n');
}

export interface DiagnosticsDeps {
  invoke: <T>(name: string, args?: object) => Promise<T>;
  status: () => Promise<{ version?: unknown } | null>;
  logs: (count: number) => Promise<{ lines?: unknown } | null>;
  canViewNetwork: boolean;
  appVersion: string | null;
  language: string;
}

/** Reads what support needs from the gateway and has the application save the package; the path or null. */
export async function saveDiagnostics(deps: DiagnosticsDeps): Promise<string | null> {
  let reachable = false;
  let version: string | null = null;
  try {
    const status = await deps.status();
    reachable = true;
    version = typeof status?.version === 'string' ? status.version : null;
  } catch {
    reachable = false;
  }
  let gatewayLog: string | null = null;
  if (deps.canViewNetwork) {
    try {
      const logs = await deps.logs(2000);
      gatewayLog = Array.isArray(logs?.lines) ? logs.lines.map(String).join('\n') : null;
    } catch {
      gatewayLog = null;
    }
  }
  return deps.invoke<string | null>('diag_save_package', {
    interface: { app_version: deps.appVersion, gateway_reachable: reachable, gateway_version: version, language: deps.language },
    gatewayLog,
  });
}
