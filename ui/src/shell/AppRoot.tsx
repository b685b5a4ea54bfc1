// The root view: draws the state the shell store decided, and hosts what concerns the whole application: the
// title bar, toasts, connection banners and dialogs, the shell's own events and the tray texts.
import { effect, signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { accessSession, cashierErrorText } from '../access/session';
import { errorKey, invoke, listen } from '../bridge';
import { connectionFlags, gatewayApi } from '../gateway/api';
import { CountdownBanner } from '../gateway/CountdownBanner';
import { translate as t, type StorageLike } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import { saveDiagnosticsPackage } from '../about/AboutTab';
import { AccountSignInDialog } from '../account/AccountCard';
import { FirstAdminForm } from '../signin/FirstAdmin';
import { CashierSignIn } from '../signin/CashierSignIn';
import { WelcomeWizard } from '../welcome/WelcomeWizard';
import { TitleBar, ToastList } from '../ui/chrome';
import { Banner, Button, Card, Dialog, FingerprintField, Switch, TextField } from '../ui/components';
import { toast } from '../ui/toasts';
import { NavRail } from './NavRail';
import { ScreenView } from './screens';
import { ShellStore, type CertificateState, type Connection } from './store';
import { startUpdateStore, updatePercent, updateProgress, updateState } from './update_store';
import { visibility, whenVisible } from './visibility';

function storage(kind: 'localStorage' | 'sessionStorage'): StorageLike | null {
  try {
    return globalThis[kind] ?? null;
  } catch {
    return null;
  }
}

/** The page's shell. */
export const shell = new ShellStore({
  invoke,
  api: gatewayApi,
  flags: connectionFlags,
  access: accessSession,
  local: storage('localStorage'),
  session: storage('sessionStorage'),
  notify: (key) => toast('success', t(key)),
  now: () => Date.now(),
});

const OFFLINE_RETRY_MS = 5000;
const POWER_CLOCK_MS = 5000;
/** How often the root looks whether a gateway thought to answer still does. */
const GATEWAY_WATCH_MS = 10_000;

// The shell's long-lived subscriptions, made once per page when the root first mounts.
let started = false;
function startShell(openNotice: () => void, openQuit: () => void): () => void {
  const stops: (() => void)[] = [];
  if (!started) {
    started = true;
    stops.push(listen<boolean>('app://visibility', (v) => visibility.fromEvent(v)));
    invoke<boolean>('app_window_visible').then(
      (v) => visibility.fromQuery(v),
      () => undefined,
    );
    startUpdateStore();
  }
  stops.push(listen('app://first-close', openNotice));
  stops.push(listen('app://quit-requested', openQuit));
  stops.push(listen('app://switch-cashier', () => void shell.switchCashier()));

  const retry = setInterval(whenVisible(() => void shell.retryOffline()), OFFLINE_RETRY_MS);
  stops.push(() => clearInterval(retry));
  const watch = setInterval(whenVisible(() => void shell.watchGateway()), GATEWAY_WATCH_MS);
  stops.push(() => clearInterval(watch));

  // The power clock runs only while an action is pending.
  let clock: ReturnType<typeof setInterval> | null = null;
  stops.push(
    effect(() => {
      const pending = connectionFlags.expected.value !== null;
      if (pending && clock === null) {
        shell.tickPower();
        clock = setInterval(() => shell.tickPower(), POWER_CLOCK_MS);
      } else if (!pending && clock !== null) {
        clearInterval(clock);
        clock = null;
      }
    }),
  );
  stops.push(() => {
    if (clock !== null) clearInterval(clock);
  });

  // A changed certificate: read which fingerprint the gateway presents now.
  stops.push(
    effect(() => {
      if (!connectionFlags.certificateChanged.value) return;
      invoke<CertificateState>('certificate_state').then(
        (c) => (shell.certificate.value = c),
        () => undefined,
      );
    }),
  );

  // The tray menu follows the language and the connection.
  stops.push(
    effect(() => {
      const connected = shell.state.value === 'app' && shell.dot.value === 'ok';
      const texts = {
        status: connected ? t('tray.connected') : t('tray.offline'),
        tooltip: t('tray.tooltip'),
        open: t('tray.open'),
        switch_cashier: t('cashiersSwitch'),
        quit: t('tray.quit'),
      };
      invoke('tray_update', { texts }).catch(() => undefined);
    }),
  );

  // The first time the application is shown, ask whether a crash is waiting to be reported.
  let crashAsked = false;
  stops.push(
    effect(() => {
      if (shell.state.value !== 'app' || crashAsked) return;
      crashAsked = true;
      invoke<{ unseen_crash: number | boolean | null }>('diag_state').then(
        (d) => (shell.unseenCrash.value = d?.unseen_crash ?? null),
        () => undefined,
      );
    }),
  );

  const onAwaiting = () => void shell.refreshGatewayFacts();
  window.addEventListener('lumivane:awaiting-confirm', onAwaiting);
  stops.push(() => window.removeEventListener('lumivane:awaiting-confirm', onAwaiting));

  return () => {
    for (const stop of stops) stop();
  };
}

export function AppRoot() {
  const [notice, setNotice] = useState(false);
  const [quit, setQuit] = useState<null | { allowed: boolean }>(null);

  useEffect(() => {
    const stop = startShell(
      () => setNotice(true),
      () => {
        void accessSession.refresh().then(() => setQuit({ allowed: accessSession.can('settings') }));
      },
    );
    void shell.decideState();
    return stop;
  }, []);

  const state = shell.state.value;
  let content;
  if (state === 'app' && shell.connection.value) {
    content = <AppFrame />;
  } else {
    let stage;
    if (state === 'firstAdmin') stage = <FirstAdminForm onCreated={() => void shell.decideState()} />;
    else if (state === 'cashier')
      stage = <CashierSignIn onSignedIn={() => shell.decideState()} onNobody={() => void shell.decideState()} />;
    else if (state === 'noGateway') stage = <NoGateway />;
    else if (state === 'welcome') stage = <WelcomeWizard onConnected={() => void shell.decideState()} />;
    else stage = <p class="muted center-stage">{t('loading')}</p>;
    content = (
      <div class="window" data-state={state}>
        <TitleBar />
        <div class="stage">{stage}</div>
      </div>
    );
  }

  return (
    <>
      {content}
      <BackgroundNotice open={notice} onClose={() => setNotice(false)} />
      <QuitDialog quit={quit} onClose={() => setQuit(null)} />
      <ToastList />
    </>
  );
}

function NoGateway() {
  return (
    <div class="center-stage">
      <Card title={t('cashiersNoGatewayTitle')} class="signin-card">
        <p>{t('cashiersNoGatewayBody')}</p>
        <Button variant="primary" onClick={() => void shell.switchCashier()}>
          {t('cashiersSwitch')}
        </Button>
      </Card>
    </div>
  );
}

function AppFrame() {
  const dim = connectionFlags.offline.value || connectionFlags.certificateChanged.value;
  const screen = shell.screen.value;
  const wizard =
    shell.setupNeeded.value && accessSession.can('network_manage') && screen !== 'settings' && screen !== 'updates';
  const shown = wizard ? 'setup' : screen;
  return (
    <div class="app-grid" data-state="app">
      <NavRail shell={shell} />
      <div class="main-col">
        <TitleBar />
        <main class="main-area">
          <Banners />
          <div class={dim ? 'screen-area is-dimmed' : 'screen-area'}>
            <ScreenView key={`${shown}:${shell.remount.value}`} id={shown} shell={shell} />
          </div>
        </main>
      </div>
      <CertificateDialog />
      <PasswordDialog />
      <AccountSignInDialog />
    </div>
  );
}

function Banners() {
  const flags = connectionFlags;
  const canSettings = accessSession.can('settings');
  const screen = shell.screen.value;
  const connection = shell.connection.value as Connection;
  const retryButton = (
    <Button onClick={() => void shell.retryOffline()}>{t('offlineRetryNow')}</Button>
  );

  let connectionBanner = null;
  const power = shell.powerBanner.value;
  if (flags.certificateChanged.value) {
    connectionBanner = (
      <Banner
        kind="danger"
        title={t('certChangedTitle')}
        actions={
          canSettings ? (
            <Button disabled={!shell.certificate.value?.seen} onClick={() => (certDialogOpen.value = true)}>
              {t('certChangedReview')}
            </Button>
          ) : undefined
        }
      >
        {t('certChangedBody')}
      </Banner>
    );
  } else if (flags.offline.value && power) {
    connectionBanner = (
      <Banner kind={power.kind} actions={retryButton}>
        {t(power.text)}
      </Banner>
    );
  } else if (flags.offline.value) {
    connectionBanner = (
      <Banner kind="warning" actions={retryButton}>
        {t('offlineBanner', { address: isolate(connection.address) })}
      </Banner>
    );
  }

  const update = updateState.value;
  let updateBanner = null;
  if (update?.installing) {
    const percent = updatePercent.value;
    updateBanner = (
      <Banner kind="info">
        {percent !== null && updateProgress.value ? t('update.bannerInstallingPercent', { percent }) : t('update.bannerInstalling')}
      </Banner>
    );
  } else if (update?.available && screen !== 'settings') {
    updateBanner = (
      <Banner
        kind={update.available.required ? 'warning' : 'info'}
        actions={<Button onClick={() => shell.openSettings('about')}>{t('update.bannerOpen')}</Button>}
      >
        {t(update.available.required ? 'update.bannerRequired' : 'update.bannerAvailable', { version: update.available.version })}
      </Banner>
    );
  }

  return (
    <div class="banners">
      {connectionBanner}
      {shell.unseenCrash.value !== null && shell.unseenCrash.value !== false && <CrashBanner />}
      {updateBanner}
      {shell.mustChangePassword.value && screen !== 'settings' && canSettings && (
        <Banner
          kind="warning"
          actions={<Button onClick={() => shell.openSettings('account')}>{t('changeCredentials')}</Button>}
        >
          {t('changeSubtitle')}
        </Banner>
      )}
      {shell.pendingSeconds.value !== null && screen !== 'localNetwork' && accessSession.can('network_manage') && (
        <CountdownBanner
          seconds={shell.pendingSeconds.value}
          title={t('changePendingElsewhere')}
          onSettled={() => (shell.pendingSeconds.value = null)}
        />
      )}
    </div>
  );
}

function CrashBanner() {
  const [saving, setSaving] = useState(false);
  const seen = () => {
    shell.unseenCrash.value = null;
    invoke('diag_crash_seen').catch(() => undefined);
  };
  const save = async () => {
    setSaving(true);
    try {
      const saved = await saveDiagnosticsPackage();
      if (saved) {
        toast('success', t('diag.saved'));
        seen();
      }
    } catch {
      toast('error', t('diag.failed'));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Banner
      kind="warning"
      actions={
        <>
          <Button busy={saving} onClick={save}>
            {t('diag.save')}
          </Button>
          <Button variant="ghost" onClick={seen}>
            {t('diag.dismiss')}
          </Button>
        </>
      }
    >
      {t('diag.crashBanner')}
    </Banner>
  );
}

// Opened by the banner's review button; shown only while the certificate is still changed.
const certDialogOpen = signal(false);

function CertificateDialog() {
  const [matches, setMatches] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const cert = shell.certificate.value;
  const open = certDialogOpen.value && connectionFlags.certificateChanged.value;
  const close = () => {
    certDialogOpen.value = false;
    setMatches(false);
    setError(null);
  };
  const trust = async () => {
    if (!cert?.seen) return;
    setBusy(true);
    setError(null);
    try {
      await invoke('trust_certificate', { fingerprint: cert.seen });
      try {
        shell.connection.value = (await invoke<Connection | null>('connection_info')) ?? shell.connection.value;
      } catch {
        // the pinned fingerprint changed; the rest of the connection stays as it was
      }
      connectionFlags.certificateChanged.value = false;
      close();
      shell.remount.value++;
    } catch (e) {
      const key = errorKey(e);
      setError(key.startsWith('access.') ? cashierErrorText(key, t) : t('genericError'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={open}
      title={t('certChangedTitle')}
      width={560}
      dismissable={!busy}
      onClose={close}
      footer={
        <>
          <Button onClick={close} disabled={busy}>
            {t('cancel')}
          </Button>
          <Button variant="danger" busy={busy} disabled={!matches || !cert?.seen} onClick={trust}>
            {t('certTrustNew')}
          </Button>
        </>
      }
    >
      <p>{t('certChangedExplain')}</p>
      {cert && <FingerprintField label={t('certPinned')} value={cert.pinned} />}
      {cert?.seen && <FingerprintField label={t('certPresented')} value={cert.seen} />}
      <p class="muted">{t('welcomeCertificateWhere')}</p>
      <Switch label={t('welcomeCertificateMatches')} checked={matches} onChange={setMatches} />
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}

function PasswordDialog() {
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [forgetting, setForgetting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const open = connectionFlags.needsPassword.value && !connectionFlags.certificateChanged.value;
  const submit = async (e: Event) => {
    e.preventDefault();
    if (password === '' || busy) return;
    setBusy(true);
    setError(null);
    try {
      await invoke('reauthenticate', { password });
      setPassword('');
      connectionFlags.needsPassword.value = false;
      shell.remount.value++;
    } catch (err) {
      const key = errorKey(err);
      setError(t(key === 'login_locked' ? 'signInLocked' : key === 'offline' ? 'offline' : 'signInFailed'));
    } finally {
      setBusy(false);
    }
  };
  // Only a connection that is really gone leads to the wizard: while `connection.json` and the password remain,
  // the next start would reconnect to this gateway, so a failure is shown here instead.
  const forget = async () => {
    setForgetting(true);
    setError(null);
    const key = await shell.forgetGateway();
    setForgetting(false);
    if (key !== null) {
      setError(key.startsWith('access.') ? cashierErrorText(key, t) : t('genericError'));
      return;
    }
    setPassword('');
  };
  return (
    <Dialog open={open} title={t('reauthTitle')} dismissable={false}>
      <form class="form" onSubmit={submit} noValidate>
        <p>{t('reauthBody', { username: isolate(shell.connection.value?.username ?? '') })}</p>
        <TextField
          id="reauth-password"
          label={t('password')}
          type="password"
          value={password}
          onInput={setPassword}
          autocomplete="current-password"
          error={error}
          autofocus
        />
        <div class="dialog-footer">
          {accessSession.can('settings') && (
            <Button variant="ghost" busy={forgetting} disabled={busy} onClick={forget}>
              {t('settingsForget')}
            </Button>
          )}
          <Button type="submit" variant="primary" busy={busy} disabled={password === ''}>
            {t('signIn')}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

function BackgroundNotice({ open, onClose }: { open: boolean; onClose: () => void }) {
  const done = () => {
    onClose();
    invoke('app_hide').catch(() => toast('error', t('genericError')));
  };
  return (
    <Dialog
      open={open}
      title={t('background.noticeTitle')}
      onClose={done}
      footer={
        <Button variant="primary" onClick={done}>
          {t('background.noticeOk')}
        </Button>
      }
    >
      <p>{t('background.noticeBody')}</p>
      <p class="muted">{t('background.noticeHint')}</p>
    </Dialog>
  );
}

function QuitDialog({ quit, onClose }: { quit: null | { allowed: boolean }; onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await invoke('app_quit');
    } catch {
      toast('error', t('accessDenied'));
      onClose();
    } finally {
      setBusy(false);
    }
  };
  if (quit?.allowed) {
    return (
      <Dialog
        open
        title={t('quit.title')}
        dismissable={!busy}
        onClose={onClose}
        footer={
          <>
            <FocusedButton onClick={onClose} disabled={busy}>
              {t('cancel')}
            </FocusedButton>
            <Button variant="danger" busy={busy} onClick={confirm}>
              {t('quit.confirm')}
            </Button>
          </>
        }
      >
        <p>{t('quit.body')}</p>
      </Dialog>
    );
  }
  return (
    <Dialog
      open={quit !== null}
      title={t('quit.deniedTitle')}
      onClose={onClose}
      footer={
        <>
          <Button
            variant="primary"
            onClick={() => {
              onClose();
              void shell.switchCashier();
            }}
          >
            {t('cashiersSwitch')}
          </Button>
          <FocusedButton onClick={onClose}>{t('common.close')}</FocusedButton>
        </>
      }
    >
      <p>{t('quit.deniedBody')}</p>
    </Dialog>
  );
}

// A plain button that the dialog focuses when it opens.
function FocusedButton({ onClick, disabled, children }: { onClick: () => void; disabled?: boolean; children: string }) {
  return (
    <button type="button" class="btn btn-default" autofocus onClick={onClick} disabled={disabled}>
      {children}
    </button>
  );
}
