// The root's state: which of the six states the window shows, the current screen, the facts kept about the
// gateway while the application is shown, and the pending power action. The view (AppRoot) only draws it.
import { computed, effect, signal } from '@preact/signals';
import type { AccessStore } from '../access/session';
import type { ConnectionFlags, GatewayApi, PowerAction } from '../gateway/api';
import { resetConnectionFlags } from '../gateway/api';
import { errorKey } from '../bridge';
import { safeGet, safeSet, type StorageLike } from '../i18n/language';
import {
  allowedItems,
  fixScreen,
  initialScreen,
  landingScreen,
  LAST_SCREEN_KEY,
  resolveTarget,
  type InternetTab,
  type LogsTab,
  type ScreenId,
} from './nav';

export type RootState = 'loading' | 'welcome' | 'noGateway' | 'firstAdmin' | 'cashier' | 'app';

export interface Connection {
  address: string;
  username: string;
  fingerprint: string;
}

export interface CertificateState {
  pinned: string;
  seen: string | null;
}

export const RESTORED_KEY = 'lumivane.restored';

/** How long each power action may take before the banner calls it slow; null: it does not come back by itself. */
export const POWER_SLOW_MS: Record<PowerAction, number | null> = {
  restartService: 2 * 60_000,
  restartPc: 5 * 60_000,
  stopService: null,
  shutdownPc: null,
};
const POWER_FORGET_MS = 30 * 60_000;
const POWER_NEVER_OFFLINE_MS = 2 * 60_000;

export type PowerBanner =
  | { kind: 'warning'; text: 'power.bannerStopped' | 'power.bannerOff' | 'power.bannerSlow' }
  | { kind: 'info'; text: 'power.bannerRestarting' };

/** The power banner for a pending action at a given time; null when none is due. */
export function powerBanner(kind: PowerAction, elapsedMs: number): PowerBanner | null {
  if (elapsedMs > POWER_FORGET_MS) return null;
  if (kind === 'stopService') return { kind: 'warning', text: 'power.bannerStopped' };
  if (kind === 'shutdownPc') return { kind: 'warning', text: 'power.bannerOff' };
  const slow = POWER_SLOW_MS[kind]!;
  return elapsedMs > slow ? { kind: 'warning', text: 'power.bannerSlow' } : { kind: 'info', text: 'power.bannerRestarting' };
}

export interface ShellDeps {
  invoke: <T>(name: string, args?: object) => Promise<T>;
  api: GatewayApi;
  flags: ConnectionFlags;
  access: AccessStore;
  local: StorageLike | null;
  session: StorageLike | null;
  /** Shows a success notice with the text of a dictionary key. */
  notify: (key: string) => void;
  now: () => number;
}

export class ShellStore {
  readonly state = signal<RootState>('loading');
  readonly screen = signal<ScreenId>('devices');
  readonly internetTab = signal<InternetTab>('wan');
  readonly logsTab = signal<LogsTab>('ipLogs');
  /** The settings screen's tab to open next, when a banner or link asked for one. */
  readonly settingsTab = signal<string | null>(null);
  readonly connection = signal<Connection | null>(null);
  readonly hostname = signal('');
  readonly gatewayVersion = signal<string | null>(null);
  readonly setupNeeded = signal(false);
  readonly pendingSeconds = signal<number | null>(null);
  readonly mustChangePassword = signal(false);
  readonly remount = signal(0);
  readonly unseenCrash = signal<number | boolean | null>(null);
  readonly certificate = signal<CertificateState | null>(null);
  /** The time that the power banner reads; advanced by the power clock while an action is pending. */
  readonly clock = signal(0);

  // `can` reads the session signal, so the list follows every sign-in and sign-out.
  readonly allowed = computed(() => allowedItems((p) => this.deps.access.can(p)));

  /** "bad" while offline or the certificate changed, "ok" once the gateway's name is known, else "idle". */
  readonly dot = computed<'ok' | 'bad' | 'idle'>(() => {
    const f = this.deps.flags;
    if (f.offline.value || f.certificateChanged.value) return 'bad';
    return this.hostname.value ? 'ok' : 'idle';
  });

  readonly powerBanner = computed(() => {
    const pending = this.deps.flags.expected.value;
    if (!pending) return null;
    return powerBanner(pending.kind, this.clock.value - pending.since);
  });

  private retrying = false;
  private watching = false;
  private readonly disposers: (() => void)[] = [];

  constructor(private readonly deps: ShellDeps) {
    this.screen.value = initialScreen(safeGet(deps.local, LAST_SCREEN_KEY));
    this.clock.value = deps.now();
    // Whenever the application is shown on a screen the cashier may not open, move to one they may.
    this.disposers.push(
      effect(() => {
        if (this.state.value !== 'app') return;
        const fixed = fixScreen(this.screen.value, this.allowed.value);
        if (fixed !== this.screen.value) this.setScreen(fixed);
      }),
    );
    // A pending power action learns whether the gateway went away, and is settled when it comes back.
    this.disposers.push(
      effect(() => {
        const offline = deps.flags.offline.value;
        const pending = deps.flags.expected.peek();
        if (!pending) return;
        if (offline && !pending.wentOffline) deps.flags.expected.value = { ...pending, wentOffline: true };
        else if (!offline && pending.wentOffline) {
          deps.flags.expected.value = null;
          deps.notify('power.back');
        }
      }),
    );
  }

  dispose(): void {
    for (const d of this.disposers.splice(0)) d();
  }

  /** Chooses what the window shows from the session and the saved connection. */
  async decideState(): Promise<void> {
    const { access, invoke } = this.deps;
    try {
      if (this.deps.session?.getItem(RESTORED_KEY) === '1') {
        this.deps.session.removeItem(RESTORED_KEY);
        this.deps.notify('backup.restored');
      }
    } catch {
      // no notice when the storage cannot be read
    }
    await access.refresh();
    if (!access.session.value) {
      this.state.value = access.firstRun.value ? 'firstAdmin' : 'cashier';
      return;
    }
    let connection: Connection | null = null;
    try {
      connection = (await invoke<Connection | null>('connection_info')) ?? null;
    } catch {
      connection = null;
    }
    this.connection.value = connection;
    if (!connection) {
      this.state.value = access.can('settings') ? 'welcome' : 'noGateway';
      return;
    }
    const landed = landingScreen(this.screen.value, this.allowed.value, access.can('settings'));
    if (landed !== this.screen.value) safeSet(this.deps.local, LAST_SCREEN_KEY, landed);
    this.screen.value = landed;
    this.state.value = 'app';
    void this.refreshGatewayFacts();
  }

  /** Signs the cashier out and goes back to the sign-in screen. */
  async switchCashier(): Promise<void> {
    this.state.value = 'cashier';
    await this.deps.access.signOut();
    await this.decideState();
  }

  setScreen(id: ScreenId): void {
    const changed = id !== this.screen.value;
    this.screen.value = id;
    safeSet(this.deps.local, LAST_SCREEN_KEY, id);
    if (changed && this.state.value === 'app') void this.refreshGatewayFacts();
  }

  /** Follows a link of one screen to another (or to a tab of one); unknown targets are ignored. */
  navigateTo(target: string): void {
    const resolved = resolveTarget(target);
    if (!resolved) return;
    if (resolved.internetTab) this.internetTab.value = resolved.internetTab;
    if (resolved.logsTab) this.logsTab.value = resolved.logsTab;
    this.setScreen(resolved.screen);
  }

  openSettings(tab: string): void {
    this.settingsTab.value = tab;
    this.setScreen('settings');
  }

  /** Reads the gateway's status and session at the same time; a failure leaves the facts as they were. */
  async refreshGatewayFacts(): Promise<void> {
    const { api } = this.deps;
    const [status, session] = await Promise.allSettled([api.status(), api.session()]);
    if (status.status === 'fulfilled') this.takeStatus(status.value);
    if (session.status === 'fulfilled' && session.value && typeof session.value === 'object') {
      this.mustChangePassword.value = session.value.must_change_password === true;
    }
  }

  /**
   * The periodic look at a gateway that is thought to answer. Screens that only use the desk's own commands send
   * nothing to the gateway, so without it the rail would say "Connected" long after the gateway stopped
   * answering; a failed read raises the offline flag, and the offline retry takes over from there.
   */
  async watchGateway(): Promise<void> {
    const f = this.deps.flags;
    if (this.state.value !== 'app' || f.offline.value || f.certificateChanged.value || this.watching) return;
    this.watching = true;
    try {
      // Only the name the rail shows; the other facts follow screen changes as before.
      const s = await this.deps.api.status();
      if (s && typeof s === 'object' && typeof s.hostname === 'string') this.hostname.value = s.hostname;
    } catch {
      // the flag rule already recorded what went wrong
    } finally {
      this.watching = false;
    }
  }

  private takeStatus(value: unknown): void {
    if (value && typeof value === 'object') {
      const s = value as Record<string, unknown>;
      this.hostname.value = typeof s.hostname === 'string' ? s.hostname : '';
      this.gatewayVersion.value = typeof s.version === 'string' ? s.version : null;
      this.setupNeeded.value = s.setup_needed === true;
      this.pendingSeconds.value =
        s.state === 'awaiting_confirm'
          ? typeof s.confirm_seconds_remaining === 'number'
            ? s.confirm_seconds_remaining
            : 60
          : null;
    }
  }

  /** One attempt to reach a gateway that stopped answering; does nothing while another attempt runs. */
  async retryOffline(): Promise<void> {
    const f = this.deps.flags;
    if (this.state.value !== 'app' || !f.offline.value || f.certificateChanged.value || this.retrying) return;
    this.retrying = true;
    try {
      await this.deps.api.status();
      this.remount.value++;
      await this.refreshGatewayFacts();
    } catch {
      // the flag rule already recorded what went wrong
    } finally {
      this.retrying = false;
    }
  }

  /** The power clock's tick: drops a pending action that is over, silently. */
  tickPower(): void {
    const now = this.deps.now();
    this.clock.value = now;
    const pending = this.deps.flags.expected.value;
    if (!pending) return;
    const elapsed = now - pending.since;
    if (elapsed > POWER_FORGET_MS || (!pending.wentOffline && elapsed > POWER_NEVER_OFFLINE_MS)) {
      this.deps.flags.expected.value = null;
    }
  }

  /** The gateway connection was removed: back to the welcome state with every flag cleared. */
  gatewayForgotten(): void {
    this.connection.value = null;
    this.hostname.value = '';
    resetConnectionFlags(this.deps.flags);
    this.state.value = 'welcome';
  }

  /**
   * Removes the saved connection and goes back to the welcome state. A failure leaves everything as it is and
   * gives the error key: the connection file and the password would remain, and the next start would reconnect.
   */
  async forgetGateway(): Promise<string | null> {
    try {
      await this.deps.invoke('forget');
    } catch (e) {
      return errorKey(e);
    }
    this.gatewayForgotten();
    return null;
  }

  credentialsChanged(username: string): void {
    const c = this.connection.value;
    if (c) this.connection.value = { ...c, username };
    this.mustChangePassword.value = false;
  }

  async cashiersChanged(): Promise<void> {
    await this.deps.access.refresh();
    if (!this.deps.access.session.value) await this.decideState();
  }

  /** The connection's caption: the gateway's name (or the product's) and its address. */
  where(productTitle: string): string {
    const c = this.connection.value;
    const name = this.hostname.value || productTitle;
    return c ? `${name} · ${c.address}` : name;
  }
}
