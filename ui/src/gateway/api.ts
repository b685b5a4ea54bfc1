// The front end's client of the gateway's administration API. Every request goes through the application's
// `api` command; the client turns its answers into values or `GatewayApiError`s and keeps the shared
// `ConnectionFlags` current, which the shell shows as banners and dialogs.
import { signal, type Signal } from '@preact/signals';
import { errorKey, invoke as bridgeInvoke } from '../bridge';

export type PowerAction = 'restartService' | 'restartPc' | 'stopService' | 'shutdownPc';

export interface PendingPower {
  kind: PowerAction;
  /** When the gateway accepted the action, in milliseconds. */
  since: number;
  /** Whether the gateway has gone offline since (the action took effect). */
  wentOffline?: boolean;
}

/** The connection's state as the whole front end sees it. */
export interface ConnectionFlags {
  offline: Signal<boolean>;
  certificateChanged: Signal<boolean>;
  needsPassword: Signal<boolean>;
  expected: Signal<PendingPower | null>;
}

export function createConnectionFlags(): ConnectionFlags {
  return {
    offline: signal(false),
    certificateChanged: signal(false),
    needsPassword: signal(false),
    expected: signal<PendingPower | null>(null),
  };
}

/** The one set of flags of the page. */
export const connectionFlags = createConnectionFlags();

export function resetConnectionFlags(flags: ConnectionFlags = connectionFlags): void {
  flags.offline.value = false;
  flags.certificateChanged.value = false;
  flags.needsPassword.value = false;
  flags.expected.value = null;
}

/** A failed gateway request: status 0 when nothing answered, 403 when the application refused for rights. */
export class GatewayApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string | null,
    readonly body: unknown,
  ) {
    super(`gateway answered ${status} ${code ?? ''}`);
    this.name = 'GatewayApiError';
  }
}

/** The flag that an error key of the gateway link raises, if any. */
export function applyFlagRule(flags: ConnectionFlags, key: string): void {
  switch (key) {
    case 'offline':
      flags.offline.value = true;
      break;
    case 'certificate_changed':
      flags.certificateChanged.value = true;
      break;
    case 'login_rejected':
    case 'login_locked':
    case 'no_password':
      flags.needsPassword.value = true;
      break;
  }
}

/** The dictionary key to show for a failed request. */
export function gatewayErrorText(error: unknown): string {
  if (!(error instanceof GatewayApiError)) return 'genericError';
  if (error.code === 'access.denied') return 'accessDenied';
  if (error.code === 'access.signed_out') return 'accessSignedOut';
  if (error.status === 0) return 'offline';
  return 'genericError';
}

interface ApiReply {
  status: number;
  body: unknown;
}

export type Method = 'GET' | 'POST' | 'PUT';
type Invoke = <T>(name: string, args?: object) => Promise<T>;

export interface GatewayStatus {
  hostname?: string;
  version?: string;
  setup_needed?: boolean;
  state?: string;
  confirm_seconds_remaining?: number;
  [key: string]: unknown;
}

export interface GatewaySession {
  must_change_password?: boolean;
  [key: string]: unknown;
}

export class GatewayApi {
  constructor(
    private readonly call: Invoke,
    readonly flags: ConnectionFlags,
  ) {}

  /** One request; resolves to the gateway's JSON body, rejects with a `GatewayApiError`. */
  async request<T = unknown>(method: Method, path: string, body?: unknown): Promise<T> {
    let reply: ApiReply;
    try {
      reply = await this.call<ApiReply>('api', { method, path, body: body === undefined ? null : body });
    } catch (e) {
      const key = errorKey(e);
      if (key.startsWith('access.')) throw new GatewayApiError(403, key, null);
      applyFlagRule(this.flags, key);
      throw new GatewayApiError(0, key, null);
    }
    // Any answer proves the gateway is there, whatever it says.
    this.flags.offline.value = false;
    const status = typeof reply?.status === 'number' ? reply.status : 0;
    const replyBody = reply?.body ?? null;
    if (status >= 400) {
      let code: string | null = null;
      if (replyBody !== null && typeof replyBody === 'object' && !Array.isArray(replyBody) && 'error' in replyBody) {
        const word = (replyBody as { error: unknown }).error;
        if (word !== null && word !== undefined) code = String(word);
      }
      throw new GatewayApiError(status, code, replyBody);
    }
    return replyBody as T;
  }

  session() {
    return this.request<GatewaySession>('GET', '/api/auth/session');
  }
  changeCredentials(current_password: string, new_username: string, new_password: string) {
    return this.request<{ username: string }>('POST', '/api/auth/change-credentials', {
      current_password,
      new_username,
      new_password,
    });
  }
  status() {
    return this.request<GatewayStatus>('GET', '/api/status');
  }
  wans() {
    return this.request('GET', '/api/wans');
  }
  logs(count = 500) {
    return this.request<{ lines: string[] }>('GET', '/api/logs?lines=' + count);
  }
  config() {
    return this.request('GET', '/api/config');
  }
  putConfig(revision: number, document: unknown) {
    return this.request('PUT', '/api/config?revision=' + revision, document);
  }
  applyAt(revision: number) {
    return this.request('POST', '/api/apply?revision=' + revision);
  }
  confirm() {
    return this.request('POST', '/api/confirm');
  }
  confirmAt(revision: number) {
    return this.request('POST', '/api/confirm?revision=' + revision);
  }
  rollback() {
    return this.request('POST', '/api/rollback');
  }
  discard() {
    return this.request('POST', '/api/config/discard');
  }
  leases() {
    return this.request('GET', '/api/dhcp/leases');
  }
  seenDevices() {
    return this.request('GET', '/api/devices/seen');
  }
  filteringStatus() {
    return this.request('GET', '/api/filtering/status');
  }
  upnpMappings() {
    return this.request('GET', '/api/upnp/mappings');
  }
  /** The traffic history; `query` is already encoded ("range=5m" or "ip=..."). */
  trafficHistory(query: string) {
    return this.request('GET', '/api/traffic/history?' + query);
  }
  update() {
    return this.request('GET', '/api/update');
  }
  setUpdateMode(mode: string) {
    return this.request('POST', '/api/update/mode', { mode });
  }
  approveUpdate() {
    return this.request('POST', '/api/update/approve');
  }
  applyUpdate() {
    return this.request('POST', '/api/update/apply');
  }
  checkForUpdate() {
    return this.request('POST', '/api/update/check');
  }
  accessLogDays(limit = 800) {
    return this.request('GET', '/api/access-log/days?limit=' + limit);
  }
  accessLogDay(day: string) {
    return this.request('GET', '/api/access-log/day/' + encodeURIComponent(day));
  }
  accessLogVerify() {
    return this.request('GET', '/api/access-log/verify');
  }
  accessLogPublicKey() {
    return this.request('GET', '/api/access-log/public-key');
  }
  restartService() {
    return this.request<Record<string, unknown>>('POST', '/api/service/restart');
  }
  stopService() {
    return this.request<Record<string, unknown>>('POST', '/api/service/stop');
  }
  restartPc() {
    return this.request<Record<string, unknown>>('POST', '/api/power/reboot');
  }
  shutdownPc() {
    return this.request<Record<string, unknown>>('POST', '/api/power/shutdown');
  }

  /** Saves one day's access-log file or seal; the path written, or null when the save dialog was cancelled. */
  async saveAccessLogFile(day: string, kind: 'file' | 'seal'): Promise<string | null> {
    const path = '/api/access-log/day/' + encodeURIComponent(day) + '/' + kind;
    const suggestedName = 'access-log-' + day + (kind === 'file' ? '.log' : '.seal');
    try {
      const reply = await this.call<{ saved_to: string | null } | null>('download', { path, suggestedName });
      return reply?.saved_to ?? null;
    } catch (e) {
      const key = errorKey(e);
      applyFlagRule(this.flags, key);
      throw new GatewayApiError(0, key, null);
    }
  }

  /** Saves a text through the save dialog; the path written, or null when cancelled. */
  async saveText(suggestedName: string, contents: string): Promise<string | null> {
    const reply = await this.call<{ saved_to: string | null } | null>('save_text_file', { suggestedName, contents });
    return reply?.saved_to ?? null;
  }
}

/** The page's client, on the shared flags. */
export const gatewayApi = new GatewayApi(bridgeInvoke, connectionFlags);
