// The gateway installation panel: the latest gateway software, installing it on this computer step by step, or
// downloading it for another one; after a fresh installation, the offer to replace the factory password.
import { effect } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { errorKey, invoke } from '../bridge';
import { gatewayApi } from '../gateway/api';
import { bytes } from '../i18n/format';
import { currentLanguage, translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import { Banner, Button, Card, Dialog, InfoTip, TextField, useSaveAction } from '../ui/components';
import { toast } from '../ui/toasts';
import { GatewayInstallFlow, INSTALL_STEPS } from './install_flow';
import { installBadge, installErrorText, offerErrorText, releaseCheckErrorText, type InstallStep } from './rules';

/** The page's one installation: leaving the welcome screen and coming back shows it where it stands. */
export const installFlow = new GatewayInstallFlow(invoke);

interface ReleaseInfo {
  version: string;
  notes?: string;
  size_bytes: number;
  path: string | null;
  installable: boolean;
}

const STEP_LABEL: Record<InstallStep, string> = {
  download: 'setupStepDownload',
  permission_install: 'setupStepPermission',
  start: 'setupStepStart',
  connect: 'setupStepConnect',
};
const STEP_NOW: Partial<Record<InstallStep, string>> = {
  permission_install: 'setupNowPermission',
  start: 'setupNowStarting',
  connect: 'setupNowConnecting',
};

function releaseErrorText(key: string): string {
  return installErrorText(key, null) ?? 'setupErrorGeneric';
}

export function InstallPanel({
  title,
  subtitle,
  onFinished,
  flow = installFlow,
}: {
  title: string;
  subtitle?: string;
  onFinished: (username?: string) => void;
  flow?: GatewayInstallFlow;
}) {
  const [release, setRelease] = useState<ReleaseInfo | null>(null);
  const [status, setStatus] = useState<'checking' | 'idle' | 'downloading'>('checking');
  const [error, setError] = useState<string | null>(null);
  const [checkFailed, setCheckFailed] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [saving, setSaving] = useState(false);

  const check = async () => {
    setStatus('checking');
    setError(null);
    setCheckFailed(false);
    try {
      setRelease(await invoke<ReleaseInfo>('gateway_latest_release'));
    } catch (e) {
      setCheckFailed(true);
      setError(t(releaseCheckErrorText(errorKey(e))));
    }
    setStatus('idle');
  };
  useEffect(() => {
    void check();
  }, []);

  const finish = (withToast: boolean, username?: string) => {
    const outcome = flow.outcome.value;
    flow.reset();
    if (withToast && outcome) toast('success', t(outcome === 'kept' ? 'setupDoneKept' : 'setupDoneConnected'));
    onFinished(username);
  };

  // A finished installation either offers to replace the factory password or ends with its toast.
  useEffect(
    () =>
      effect(() => {
        if (!flow.awaitingDecision.value) return;
        flow.awaitingDecision.value = false;
        if (flow.onDefaultPassword.peek()) flow.offerOpen.value = true;
        else finish(true);
      }),
    [],
  );

  const download = async () => {
    setStatus('downloading');
    setError(null);
    try {
      setRelease(await invoke<ReleaseInfo>('gateway_download_installer'));
    } catch (e) {
      setError(t(releaseErrorText(errorKey(e))));
    }
    setStatus('idle');
  };

  const saveInstaller = async () => {
    if (!release?.path) return;
    setSaving(true);
    try {
      const saved = await invoke<{ saved_to: string | null } | string | null>('gateway_save_installer', { path: release.path });
      const path = typeof saved === 'string' ? saved : saved?.saved_to ?? null;
      if (path) toast('success', t('setupInstallerSaved', { path: isolate(path) }));
    } catch (e) {
      const key = errorKey(e);
      toast('error', t(key.startsWith('gateway_') ? releaseErrorText(key) : 'genericError'));
    } finally {
      setSaving(false);
    }
  };

  const active = flow.active.value;
  const steps = flow.steps.value;
  const failed = flow.failedStep();
  const badge = installBadge({
    finished: flow.finished.value,
    active,
    stepFailed: failed !== null,
    checking: status === 'checking',
    checkFailed,
    release,
  });

  const retryFor: Record<InstallStep, [string, () => void]> = {
    download: ['retry', () => void flow.retryDownload()],
    permission_install: ['retry', () => void flow.retryInstall()],
    start: ['setupWaitAgain', () => void flow.waitAgain()],
    connect: ['setupConnectAgain', () => void flow.connectAgain()],
  };

  return (
    <Card
      title={title}
      subtitle={subtitle}
      class="install-panel"
      actions={
        <span class={'badge badge-' + badge[0]} data-badge={badge[1]}>
          {t(badge[1])}
        </span>
      }
    >
      {active && (
        <>
          <ol class="install-steps">
            {INSTALL_STEPS.map((step) => {
              const state = steps[step];
              const errorText = state === 'failed' ? installErrorText(flow.errorCode.value, step) : null;
              return (
                <li key={step} class={'install-step is-' + state} data-step={step} data-state={state}>
                  <span class={state === 'waiting' ? 'muted' : undefined}>{t(STEP_LABEL[step])}</span>
                  {state === 'running' && STEP_NOW[step] && <div class="muted small">{t(STEP_NOW[step]!)}</div>}
                  {state === 'running' && step === 'start' && <div class="muted small">{t('setupBrowserNote')}</div>}
                  {errorText && (
                    <div class="field-error" role="alert">
                      {t(errorText)}
                    </div>
                  )}
                </li>
              );
            })}
          </ol>
          {failed && (
            <Button onClick={retryFor[failed][1]}>{t(retryFor[failed][0])}</Button>
          )}
        </>
      )}
      {!active && status === 'checking' && <p class="muted">{t('setupDownloadChecking')}</p>}
      {!active && release && status !== 'checking' && (
        <div class="form">
          <p>
            {release.path
              ? t('setupDownloadReady', { version: release.version })
              : t('setupDownloadAvailable', { version: release.version, size: bytes(release.size_bytes) })}
          </p>
          <div class="form-actions">
            {release.installable && (
              <>
                <Button variant="primary" disabled={status === 'downloading'} onClick={() => setConfirming(true)}>
                  {t('setupInstallHere')}
                </Button>
                <InfoTip text={t('setupInstallHint')} />
              </>
            )}
            {!release.path && (
              <Button variant={release.installable ? 'default' : 'primary'} busy={status === 'downloading'} onClick={() => void download()}>
                {t('setupDownloadForOtherPc')}
              </Button>
            )}
          </div>
          {release.path && (
            <>
              <p class="muted">{t('setupOtherPcHint')}</p>
              <p class="mono" dir="ltr">
                {release.path}
              </p>
              <div class="form-actions">
                <Button busy={saving} onClick={() => void saveInstaller()}>
                  {t('setupSaveInstaller')}
                </Button>
                <Button
                  variant="ghost"
                  onClick={() => invoke('gateway_reveal_installer', { path: release.path }).catch(() => toast('error', t('genericError')))}
                >
                  {t('setupShowInstaller')}
                </Button>
              </div>
            </>
          )}
        </div>
      )}
      {error && !active && (
        <Banner kind="danger" actions={<Button onClick={() => void check()}>{t('retry')}</Button>}>
          {error}
        </Banner>
      )}
      <Button
        variant="ghost"
        onClick={() => invoke('gateway_open_guide', { language: currentLanguage() }).catch(() => toast('error', t('genericError')))}
      >
        {t('setupGuide')}
      </Button>
      <Dialog
        open={confirming}
        title={t('setupInstallConfirmTitle')}
        onClose={() => setConfirming(false)}
        footer={
          <>
            <Button onClick={() => setConfirming(false)}>{t('cancel')}</Button>
            <Button
              variant="primary"
              onClick={() => {
                setConfirming(false);
                void flow.start(release?.path ?? null);
              }}
            >
              {t('setupInstallHere')}
            </Button>
          </>
        }
      >
        <p>{t('setupInstallConfirmBody')}</p>
      </Dialog>
      <CredentialsOffer flow={flow} onDone={finish} />
    </Card>
  );
}

// After a fresh installation the gateway still has its factory password: offer to set the venue's own.
function CredentialsOffer({ flow, onDone }: { flow: GatewayInstallFlow; onDone: (withToast: boolean, username?: string) => void }) {
  const [username, setUsername] = useState('admin');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const differ = repeat !== '' && repeat !== password;
  const canSave = username.trim() !== '' && password.length >= 1 && password === repeat;
  const later = () => {
    flow.offerOpen.value = false;
    onDone(true);
  };
  const save = async () => {
    if (!canSave || busy) return;
    setBusy(true);
    setError(null);
    try {
      // The factory password is the application's own setting, the same one it signed in with.
      const factory = await invoke<string>('gateway_factory_password');
      const answer = await gatewayApi.changeCredentials(factory, username.trim(), password);
      setPassword('');
      setRepeat('');
      flow.offerOpen.value = false;
      toast('success', t('setupCredentialsChanged'));
      onDone(false, answer?.username ?? username.trim());
    } catch (e) {
      const { key, count } = offerErrorText(e);
      setError(t(key, count === undefined ? undefined : { count }));
    } finally {
      setBusy(false);
    }
  };
  const saveOffer = useSaveAction(save, busy || !canSave);
  return (
    <Dialog
      open={flow.offerOpen.value}
      title={t('setupOfferTitle')}
      dismissable={false}
      onEnter={saveOffer}
      footer={
        <>
          <span class="muted small">{t('setupOfferLaterHint')}</span>
          <Button disabled={busy} onClick={later}>
            {t('setupOfferLater')}
          </Button>
          <Button variant="primary" busy={busy} disabled={!canSave} onClick={saveOffer}>
            {t('save')}
          </Button>
        </>
      }
    >
      <p>{t('setupOfferBody')}</p>
      <TextField id="offer-username" label={t('newUsername')} value={username} onInput={setUsername} autocomplete="username" ltr />
      <TextField id="offer-password" label={t('newPassword')} type="password" value={password} onInput={setPassword} autocomplete="new-password" />
      <TextField
        id="offer-repeat"
        label={t('repeatPassword')}
        type="password"
        value={repeat}
        onInput={setRepeat}
        autocomplete="new-password"
        error={differ ? t('passwordsDiffer') : null}
      />
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
