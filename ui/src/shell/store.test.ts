import { afterEach, describe, expect, it, vi } from 'vitest';
import { AccessStore, type CashierSession } from '../access/session';
import { CommandError } from '../bridge';
import { GatewayApi, createConnectionFlags } from '../gateway/api';
import { allowedItems, fixScreen, initialScreen, initials, resolveTarget } from './nav';
import { ShellStore, powerBanner, type ShellDeps } from './store';
import { Visibility } from './visibility';

const admin: CashierSession = {
  id: 'a1',
  name: 'Ann Admin',
  role_id: 'admin',
  role_name: '',
  permissions: ['wifi_sell', 'wifi_refund', 'members', 'reports', 'network_view', 'network_manage', 'settings', 'power'],
};
const staff: CashierSession = { id: 's1', name: 'Sam', role_id: 'staff', role_name: '', permissions: ['wifi_sell', 'members'] };
const connection = { address: '127.0.0.1:8443', username: 'admin', fingerprint: 'ab'.repeat(32) };

function memory(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

interface World {
  accessState?: () => Promise<unknown>;
  connectionInfo?: () => Promise<unknown>;
  api?: (path: string) => Promise<unknown>;
  local?: Record<string, string>;
  session?: Record<string, string>;
  now?: () => number;
  forget?: () => Promise<unknown>;
}

function shellFor(world: World) {
  const calls: string[] = [];
  const invoke = vi.fn((name: string, args?: object) => {
    calls.push(name);
    switch (name) {
      case 'access_state':
        return (world.accessState ?? (async () => ({ first_run: false, session: admin })))();
      case 'connection_info':
        return (world.connectionInfo ?? (async () => connection))();
      case 'cashier_logout':
        return Promise.resolve(null);
      case 'forget':
        return (world.forget ?? (async () => null))();
      case 'api':
        return (world.api ?? (async () => ({ status: 200, body: {} })))((args as { path: string }).path);
    }
    return Promise.reject(new CommandError(`Command ${name} not found`));
  }) as unknown as ShellDeps['invoke'];
  const flags = createConnectionFlags();
  const access = new AccessStore(invoke);
  const notices: string[] = [];
  const local = memory(world.local);
  const session = memory(world.session);
  const shell = new ShellStore({
    invoke,
    api: new GatewayApi(invoke, flags),
    flags,
    access,
    local,
    session,
    notify: (key) => notices.push(key),
    now: world.now ?? (() => 0),
  });
  return { shell, calls, flags, access, notices, local, session };
}

const stores: ShellStore[] = [];
afterEach(() => {
  for (const s of stores.splice(0)) s.dispose();
});
function make(world: World) {
  const made = shellFor(world);
  stores.push(made.shell);
  return made;
}

describe('navigation filter', () => {
  const ids = (s: CashierSession) => allowedItems((p) => s.permissions.includes(p)).map((i) => i.id);

  it('gives an administrator every item', () => {
    expect(ids(admin)).toHaveLength(12);
  });

  it('gives a staff cashier Wi-Fi, members and settings only', () => {
    expect(ids(staff)).toEqual(['wifi', 'members', 'settings']);
  });

  it('moves a stored screen the cashier may not open to the first allowed item', () => {
    const staffItems = allowedItems((p) => staff.permissions.includes(p));
    expect(fixScreen(initialScreen('reports'), staffItems)).toBe('wifi');
    expect(fixScreen('settings', staffItems)).toBe('settings');
    expect(fixScreen('devices', [])).toBe('settings');
  });

  it('lands a cashier without the settings permission on their first screen, not on the Settings left open', async () => {
    const till: CashierSession = { id: 't1', name: 'Till', role_id: 'till', role_name: 'Till', permissions: ['wifi_sell'] };
    for (const [who, expected] of [
      [till, 'wifi'],
      [staff, 'wifi'],
      [admin, 'settings'],
    ] as const) {
      const { shell, local } = make({ accessState: async () => ({ first_run: false, session: who }), local: { 'lumivane.last-screen': 'settings' } });
      await shell.decideState();
      expect(shell.state.value).toBe('app');
      expect(shell.screen.value, who.name).toBe(expected);
      expect(local.data.get('lumivane.last-screen')).toBe(expected);
    }
    // Nothing else to open: Settings it is.
    const bare: CashierSession = { id: 'b1', name: 'Bare', role_id: 'x', role_name: 'x', permissions: [] };
    const { shell } = make({ accessState: async () => ({ first_run: false, session: bare }), local: { 'lumivane.last-screen': 'settings' } });
    await shell.decideState();
    expect(shell.screen.value).toBe('settings');
  });

  it('starts on devices when the stored screen is unknown', () => {
    expect(initialScreen('nonsense')).toBe('devices');
    expect(initialScreen(null)).toBe('devices');
  });

  it.each([
    ['accessLog', { screen: 'logs', logsTab: 'ipLogs' }],
    ['ipLogs', { screen: 'logs', logsTab: 'ipLogs' }],
    ['gatewayLogs', { screen: 'logs', logsTab: 'gatewayLogs' }],
    ['firewall', { screen: 'internet', internetTab: 'firewall' }],
    ['members', { screen: 'members' }],
    ['nowhere', null],
  ])('resolves the link %s', (target, expected) => {
    expect(resolveTarget(target)).toEqual(expected);
  });

  it('makes avatar initials from the first two words in the language casing', () => {
    expect(initials('ann  marie smith', 'en')).toBe('AM');
    expect(initials('ismail', 'tr')).toBe('İ');
    expect(initials('  ', 'en')).toBe('');
  });
});

describe('state decision', () => {
  it.each([
    ['first run', { first_run: true, session: null }, 'firstAdmin'],
    ['nobody signed in', { first_run: false, session: null }, 'cashier'],
  ])('%s shows %s', async (_why, state, expected) => {
    const { shell, calls } = make({ accessState: async () => state });
    await shell.decideState();
    expect(shell.state.value).toBe(expected);
    expect(calls).not.toContain('connection_info');
  });

  it('counts a failed access_state as the sign-in screen', async () => {
    const { shell } = make({ accessState: () => Promise.reject(new CommandError('database unavailable')) });
    await shell.decideState();
    expect(shell.state.value).toBe('cashier');
  });

  it('without a connection shows welcome to a cashier who may change settings, else no gateway', async () => {
    const a = make({ connectionInfo: async () => null });
    await a.shell.decideState();
    expect(a.shell.state.value).toBe('welcome');
    const s = make({
      accessState: async () => ({ first_run: false, session: staff }),
      connectionInfo: () => Promise.reject(new CommandError('Command connection_info not found')),
    });
    await s.shell.decideState();
    expect(s.shell.state.value).toBe('noGateway');
  });

  it('with a connection shows the application on an allowed screen and reads the gateway facts', async () => {
    const { shell, local } = make({
      accessState: async () => ({ first_run: false, session: staff }),
      local: { 'lumivane.last-screen': 'reports' },
      api: async (path) =>
        path === '/api/status'
          ? { status: 200, body: { hostname: 'gw-1', setup_needed: true, state: 'awaiting_confirm' } }
          : { status: 200, body: { must_change_password: true } },
    });
    await shell.decideState();
    expect(shell.state.value).toBe('app');
    expect(shell.screen.value).toBe('wifi');
    await vi.waitFor(() => expect(shell.hostname.value).toBe('gw-1'));
    expect(shell.setupNeeded.value).toBe(true);
    expect(shell.pendingSeconds.value).toBe(60);
    expect(shell.mustChangePassword.value).toBe(true);
    shell.setScreen('members');
    expect(local.data.get('lumivane.last-screen')).toBe('members');
  });

  it('shows the restored-backup notice exactly once', async () => {
    const { shell, notices, session } = make({ session: { 'lumivane.restored': '1' } });
    await shell.decideState();
    await shell.decideState();
    expect(notices).toEqual(['backup.restored']);
    expect(session.data.has('lumivane.restored')).toBe(false);
  });

  it('switching cashier signs out and goes back to the sign-in screen', async () => {
    let signedIn = true;
    const { shell, calls, access } = make({
      accessState: async () => ({ first_run: false, session: signedIn ? admin : null }),
    });
    await shell.decideState();
    signedIn = false;
    const switching = shell.switchCashier();
    expect(shell.state.value).toBe('cashier');
    expect(access.session.value).toBeNull();
    await switching;
    expect(calls).toContain('cashier_logout');
    expect(shell.state.value).toBe('cashier');
  });

  it('keeps the facts when the gateway reads fail', async () => {
    let fail = false;
    const { shell, flags } = make({
      api: async () => (fail ? Promise.reject(new CommandError('offline')) : { status: 200, body: { hostname: 'gw' } }),
    });
    await shell.decideState();
    await vi.waitFor(() => expect(shell.dot.value).toBe('ok'));
    fail = true;
    await shell.refreshGatewayFacts();
    expect(shell.hostname.value).toBe('gw');
    expect(flags.offline.value).toBe(true);
    expect(shell.dot.value).toBe('bad');
  });

  it('forgetting the gateway clears the flags and goes to welcome', async () => {
    const { shell, flags } = make({});
    await shell.decideState();
    flags.certificateChanged.value = true;
    flags.expected.value = { kind: 'restartService', since: 0 };
    shell.gatewayForgotten();
    expect(shell.state.value).toBe('welcome');
    expect(shell.connection.value).toBeNull();
    expect(flags.certificateChanged.value).toBe(false);
    expect(flags.expected.value).toBeNull();
  });

  it('a failed forget stays connected and gives the error, so the wizard never shows over a kept connection', async () => {
    const { shell, flags, calls } = make({ forget: async () => Promise.reject(new CommandError('connection_remove_failed')) });
    await shell.decideState();
    flags.needsPassword.value = true;
    await expect(shell.forgetGateway()).resolves.toBe('connection_remove_failed');
    expect(calls).toContain('forget');
    expect(shell.state.value).toBe('app');
    expect(shell.connection.value).not.toBeNull();
    expect(flags.needsPassword.value).toBe(true);

    const ok = make({});
    await ok.shell.decideState();
    await expect(ok.shell.forgetGateway()).resolves.toBeNull();
    expect(ok.shell.state.value).toBe('welcome');
  });
});

describe('offline retry', () => {
  it('runs only in the application, while offline and the certificate is unchanged, one at a time', async () => {
    let hold = false;
    let release: () => void = () => undefined;
    let statusCalls = 0;
    const { shell, flags } = make({
      api: (path) => {
        if (path !== '/api/status') return Promise.resolve({ status: 200, body: {} });
        statusCalls++;
        const answer = { status: 200, body: { hostname: 'back' } };
        if (!hold) return Promise.resolve(answer);
        return new Promise((resolve) => (release = () => resolve(answer)));
      },
    });
    flags.offline.value = true;
    await shell.retryOffline(); // not in the application yet
    expect(statusCalls).toBe(0);
    await shell.decideState();
    await vi.waitFor(() => expect(shell.hostname.value).toBe('back'));
    const before = statusCalls;
    flags.offline.value = true;
    flags.certificateChanged.value = true;
    await shell.retryOffline();
    expect(statusCalls).toBe(before);
    flags.certificateChanged.value = false;
    hold = true;
    const first = shell.retryOffline();
    void shell.retryOffline(); // a second tick while the first still waits
    expect(statusCalls).toBe(before + 1);
    hold = false;
    release();
    await first;
    expect(flags.offline.value).toBe(false);
    expect(shell.remount.value).toBe(1);
  });
});

describe('watching the gateway', () => {
  it('notices a gateway that stopped answering while no screen asks it anything, so the rail stops saying connected', async () => {
    let silent = false;
    let statusCalls = 0;
    const { shell, flags } = make({
      api: (path) => {
        if (path === '/api/status') statusCalls++;
        return silent ? Promise.reject(new CommandError('offline')) : Promise.resolve({ status: 200, body: { hostname: 'gw' } });
      },
    });
    await shell.watchGateway(); // not in the application yet
    expect(statusCalls).toBe(0);
    await shell.decideState();
    await vi.waitFor(() => expect(shell.dot.value).toBe('ok'));
    silent = true;
    await shell.watchGateway();
    expect(flags.offline.value).toBe(true);
    expect(shell.dot.value).toBe('bad');
    // Once offline, the offline retry does the asking.
    const before = statusCalls;
    await shell.watchGateway();
    expect(statusCalls).toBe(before);
    silent = false;
    await shell.retryOffline();
    expect(shell.dot.value).toBe('ok');
  });
});

describe('power banner', () => {
  it.each([
    ['restartService', 60_000, { kind: 'info', text: 'power.bannerRestarting' }],
    ['restartService', 2 * 60_000 + 1, { kind: 'warning', text: 'power.bannerSlow' }],
    ['restartPc', 4 * 60_000, { kind: 'info', text: 'power.bannerRestarting' }],
    ['restartPc', 5 * 60_000 + 1, { kind: 'warning', text: 'power.bannerSlow' }],
    ['stopService', 1000, { kind: 'warning', text: 'power.bannerStopped' }],
    ['shutdownPc', 1000, { kind: 'warning', text: 'power.bannerOff' }],
    ['shutdownPc', 30 * 60_000 + 1, null],
  ] as const)('%s after %s ms', (kind, elapsed, expected) => {
    expect(powerBanner(kind, elapsed)).toEqual(expected);
  });

  it('says the gateway is back once it went offline and answers again', () => {
    let now = 0;
    const { shell, flags, notices } = make({ now: () => now });
    flags.expected.value = { kind: 'restartService', since: 0 };
    flags.offline.value = true;
    now = 150_000;
    shell.tickPower();
    expect(shell.powerBanner.value).toEqual({ kind: 'warning', text: 'power.bannerSlow' });
    flags.offline.value = false;
    expect(flags.expected.value).toBeNull();
    expect(notices).toEqual(['power.back']);
  });

  it('forgets an action that never took the gateway offline after 2 minutes, without a notice', () => {
    let now = 0;
    const { shell, flags, notices } = make({ now: () => now });
    flags.expected.value = { kind: 'restartService', since: 0 };
    now = 119_000;
    shell.tickPower();
    expect(flags.expected.value).not.toBeNull();
    now = 121_000;
    shell.tickPower();
    expect(flags.expected.value).toBeNull();
    expect(notices).toEqual([]);
  });
});

describe('whenVisible', () => {
  it('runs at once while visible, and once on showing however often it fired while hidden', () => {
    const v = new Visibility();
    const work = vi.fn();
    const wrapped = v.whenVisible(work);
    wrapped();
    expect(work).toHaveBeenCalledTimes(1);
    v.set(false);
    wrapped();
    wrapped();
    wrapped();
    expect(work).toHaveBeenCalledTimes(1);
    v.set(true);
    expect(work).toHaveBeenCalledTimes(2);
    v.set(true);
    expect(work).toHaveBeenCalledTimes(2);
  });

  it('lets an event win over a query answer that arrives later', () => {
    const v = new Visibility();
    v.fromEvent(false);
    v.fromQuery(true);
    expect(v.visible.value).toBe(false);
    const w = new Visibility();
    w.fromQuery('anything but false');
    expect(w.visible.value).toBe(true);
    w.fromQuery(false);
    expect(w.visible.value).toBe(false);
  });
});
