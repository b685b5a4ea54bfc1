// The welcome wizard's rules: the port check, the address it connects to, and the texts of its failures.
import { GatewayApiError } from '../gateway/api';

export const DEFAULT_PORT = '8443';

/** One to five digits, trimmed, with a value from 1 to 65535. */
export function portValid(port: string): boolean {
  const p = port.trim();
  return /^[0-9]{1,5}$/.test(p) && Number(p) >= 1 && Number(p) <= 65535;
}

/** The host and port as the gateway link takes them; a blank port means the default. */
export function addressOf(host: string, port: string): string {
  return host.trim() + ':' + (port.trim() === '' ? DEFAULT_PORT : port.trim());
}

/** The port that a scan of the network tries: the typed one when valid, else the default. */
export function scanPort(port: string): number {
  return portValid(port) ? Number(port.trim()) : Number(DEFAULT_PORT);
}

/** A found "host:port" split at its last ":". */
export function splitAddress(address: string): { host: string; port: string } {
  const at = address.lastIndexOf(':');
  if (at < 0) return { host: address, port: DEFAULT_PORT };
  return { host: address.slice(0, at), port: address.slice(at + 1) };
}

/**
 * The text of a failed sign-in to the gateway. The gateway answered when the password could not be stored on
 * this computer, so those keys get their own text rather than "nothing answered".
 */
export function connectErrorText(key: string): string {
  switch (key) {
    case 'login_rejected':
      return 'signInFailed';
    case 'login_locked':
      return 'signInLocked';
    case 'certificate_changed':
      return 'welcomeCertificateMoved';
    case 'gateway_password_encrypt_failed':
    case 'machine_id_unavailable':
    case 'secret_random_unavailable':
      return 'welcomeKeyringFailed';
  }
  if (key.startsWith('keyring')) return 'welcomeKeyringFailed';
  return 'welcomeNoAnswer';
}

export type InstallStep = 'download' | 'permission_install' | 'start' | 'connect';

/** The text of an installation failure; null for an empty key. */
export function installErrorText(key: string | null, step: InstallStep | null): string | null {
  if (!key) return null;
  switch (key) {
    case 'gateway_manifest_unreachable':
    case 'gateway_manifest_invalid':
    case 'gateway_download_failed':
      return 'setupErrorUnreachable';
    case 'gateway_download_corrupt':
      return 'setupErrorCorrupt';
    case 'gateway_manifest_unsigned':
      return 'setupErrorUnsigned';
    case 'gateway_platform_unsupported':
      return 'setupErrorUnsupported';
    case 'gateway_install_cancelled':
      return 'setupErrorCancelled';
    case 'gateway_install_failed':
    case 'gateway_installer_missing':
      return 'setupErrorInstallFailed';
    case 'gateway_start_timeout':
      return 'setupErrorStartTimeout';
  }
  return step === 'connect' ? 'setupErrorConnect' : 'setupErrorGeneric';
}

/**
 * The text of a failed look for the latest gateway software. Only the list of releases was read then: a failure
 * to read it is not a failed download.
 */
export function releaseCheckErrorText(key: string): string {
  if (key === 'gateway_manifest_unreachable' || key === 'gateway_manifest_invalid') return 'setupErrorReleaseList';
  return installErrorText(key, null) ?? 'setupErrorGeneric';
}

export interface InstallPanelFacts {
  finished: boolean;
  active: boolean;
  stepFailed: boolean;
  checking: boolean;
  /** The last look for the latest release failed. */
  checkFailed: boolean;
  release: { path: string | null } | null;
}

/** The installation panel's badge: its tone and text key. */
export function installBadge(f: InstallPanelFacts): [string, string] {
  if (f.finished) return ['ok', 'setupStatusInstalled'];
  if (f.active && f.stepFailed) return ['error', 'setupStatusFailed'];
  if (f.active) return ['info', 'setupStatusWorking'];
  if (f.checking) return ['muted', 'setupStatusChecking'];
  if (f.release?.path) return ['info', 'setupStatusReady'];
  if (f.release) return ['info', 'setupStatusAvailable'];
  // A check that ended without a release is over, not still running.
  if (f.checkFailed) return ['error', 'setupStatusFailed'];
  return ['muted', 'setupStatusChecking'];
}

/** The text of a refused change of the gateway's factory credentials, with its count when it has one. */
export function offerErrorText(e: unknown): { key: string; count?: number } {
  if (!(e instanceof GatewayApiError)) return { key: 'genericError' };
  if (e.status === 0) return { key: 'offline' };
  if (e.status === 403) return { key: 'currentPasswordWrong' };
  if (e.status === 429) return { key: 'signInLocked' };
  switch (e.code) {
    case 'password_too_short': {
      const min = (e.body as { minimum_length?: unknown } | null)?.minimum_length;
      return { key: 'passwordTooShort', count: typeof min === 'number' ? min : 1 };
    }
    case 'password_is_the_published_default':
      return { key: 'passwordIsDefault' };
    case 'username_required':
      return { key: 'usernameRequired' };
  }
  return { key: 'genericError' };
}
