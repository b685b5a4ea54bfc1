// The welcome wizard: find the gateway (scan or address), check and trust its certificate, sign in to it, then
// the venue's cloud account. The installation panel sits under the card when no gateway was found. A desk that
// moves to a new computer can start from a backup instead.
import { useEffect, useState } from 'preact/hooks';
import { accountErrorText } from '../account/errors';
import { StartFromBackup } from '../backup/StartFromBackup';
import { errorKey, invoke } from '../bridge';
import { translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import { Banner, Button, Card, FingerprintField, InfoTip, Switch, TextField } from '../ui/components';
import { InstallPanel, installFlow } from './InstallPanel';
import { addressOf, connectErrorText, DEFAULT_PORT, portValid, scanPort, splitAddress } from './rules';

type Step = 'address' | 'certificate' | 'credentials' | 'account';
const STEP_LABELS: readonly [Step, string][] = [
  ['address', 'welcomeStepAddress'],
  ['certificate', 'welcomeStepCertificate'],
  ['credentials', 'welcomeStepSignIn'],
  ['account', 'accountStepTitle'],
];

interface AccountStatus {
  signed_in?: boolean;
  lost?: boolean;
  email?: string | null;
}

export function WelcomeWizard({ onConnected }: { onConnected: () => void }) {
  const [step, setStep] = useState<Step>('address');
  const [host, setHost] = useState('');
  const [port, setPort] = useState(DEFAULT_PORT);
  const [fingerprint, setFingerprint] = useState('');
  const [notGateway, setNotGateway] = useState(false);
  const [compared, setCompared] = useState(false);
  const [username, setUsername] = useState('admin');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [scanning, setScanning] = useState(false);
  const [found, setFound] = useState<string[] | null>(null);
  const [accountEmail, setAccountEmail] = useState('');
  const address = addressOf(host, port);
  const portOk = port.trim() === '' || portValid(port);

  const scan = async () => {
    setScanning(true);
    let hits: string[] = [];
    try {
      const answer = await invoke<{ address: string }[]>('scan_lan', { port: scanPort(port) });
      hits = Array.isArray(answer) ? answer.map((h) => h.address).filter((a) => typeof a === 'string') : [];
    } catch {
      hits = [];
    }
    setFound(hits);
    setScanning(false);
    if (hits.length === 1) {
      setHost((current) => {
        if (current.trim() !== '') return current;
        const split = splitAddress(hits[0]!);
        setPort(split.port);
        return split.host;
      });
    }
  };
  useEffect(() => {
    void scan();
  }, []);

  // An installation that could not connect leaves this computer's own address for a try by hand.
  const failed = installFlow.failedStep();
  useEffect(() => {
    if (failed === 'connect' && host.trim() === '') {
      setHost('127.0.0.1');
      setPort(DEFAULT_PORT);
    }
  }, [failed]);

  const probe = async (target: string) => {
    setBusy(true);
    setError(null);
    try {
      const answer = await invoke<{ fingerprint: string; is_gateway: boolean }>('probe', { address: target });
      setFingerprint(answer.fingerprint);
      setNotGateway(!answer.is_gateway);
      setCompared(false);
      setStep('certificate');
    } catch {
      setError(t('welcomeNoAnswer', { address: isolate(target) }));
    } finally {
      setBusy(false);
    }
  };

  const accountCheck = async () => {
    let status: AccountStatus | null = null;
    try {
      status = await invoke<AccountStatus>('account_status');
    } catch {
      status = null;
    }
    if (status?.signed_in && !status.lost) {
      onConnected();
      return;
    }
    setAccountEmail(status?.email ?? '');
    setError(null);
    setStep('account');
  };

  const signIn = async (e: Event) => {
    e.preventDefault();
    if (busy || username.trim() === '' || password === '') return;
    setBusy(true);
    setError(null);
    try {
      await invoke('connect', { address, fingerprint, username, password });
      setPassword('');
      await accountCheck();
    } catch (err) {
      setError(t(connectErrorText(errorKey(err)), { address: isolate(address) }));
    } finally {
      setBusy(false);
    }
  };

  const next = (e: Event) => {
    e.preventDefault();
    if (host.trim() === '' || !portOk || busy) return;
    void probe(address);
  };

  let card;
  if (step === 'address') {
    card = (
      <form class="form" onSubmit={next} noValidate>
        <TextField
          id="welcome-host"
          label={t('welcomeHost')}
          extra={<InfoTip text={t('welcomeHostAbout')} />}
          value={host}
          onInput={setHost}
          placeholder="192.168.1.1"
          ltr
          mono
          autofocus
        />
        <TextField
          id="welcome-port"
          label={t('welcomePort')}
          value={port}
          onInput={setPort}
          inputMode="numeric"
          maxLength={5}
          ltr
          error={portOk ? null : t('welcomePortInvalid')}
        />
        {error && (
          <p class="field-error" role="alert">
            {error}
          </p>
        )}
        <div class="form-actions">
          <Button type="submit" variant="primary" busy={busy} disabled={host.trim() === '' || !portOk}>
            {t('welcomeNext')}
          </Button>
          <Button disabled={scanning} onClick={() => void scan()}>
            {t('welcomeScan')}
          </Button>
          <InfoTip text={t('welcomeScanAbout')} />
        </div>
        {scanning ? (
          <p class="muted">{t('welcomeScanning')}</p>
        ) : found !== null && found.length === 0 ? (
          <p class="muted">{t('welcomeScanNone')}</p>
        ) : found !== null ? (
          <div class="welcome-found">
            <p class="muted">{t('welcomeScanFound')}</p>
            {found.map((a) => (
              <Button
                key={a}
                class="mono"
                onClick={() => {
                  const split = splitAddress(a);
                  setHost(split.host);
                  setPort(split.port);
                  void probe(addressOf(split.host, split.port));
                }}
              >
                {isolate(a)}
              </Button>
            ))}
          </div>
        ) : null}
      </form>
    );
  } else if (step === 'certificate') {
    card = (
      <div class="form">
        <p>{t('welcomeCertificateBody', { address: isolate(address) })}</p>
        {notGateway && <Banner kind="warning">{t('welcomeNotGateway')}</Banner>}
        <FingerprintField label={t('welcomeFingerprint')} value={fingerprint} />
        <p class="muted">
          {t('welcomeCertificateWhere')} <InfoTip text={t('welcomeCertificateAbout')} />
        </p>
        <Switch label={t('welcomeCertificateMatches')} checked={compared} onChange={setCompared} />
        <div class="form-actions">
          <Button variant="primary" disabled={!compared} onClick={() => setStep('credentials')}>
            {t('welcomeTrust')}
          </Button>
          <Button
            onClick={() => {
              setError(null);
              setStep('address');
            }}
          >
            {t('welcomeBack')}
          </Button>
        </div>
      </div>
    );
  } else if (step === 'credentials') {
    card = (
      <form class="form" onSubmit={signIn} noValidate>
        <TextField id="welcome-username" label={t('username')} value={username} onInput={setUsername} autocomplete="username" ltr />
        <TextField
          id="welcome-password"
          label={t('password')}
          extra={<InfoTip text={t('welcomePasswordAbout')} />}
          type="password"
          value={password}
          onInput={setPassword}
          autocomplete="current-password"
          autofocus
        />
        {error && (
          <p class="field-error" role="alert">
            {error}
          </p>
        )}
        <div class="form-actions">
          <Button type="submit" variant="primary" busy={busy} disabled={username.trim() === '' || password === ''}>
            {t('signIn')}
          </Button>
          <Button
            disabled={busy}
            onClick={() => {
              setError(null);
              setStep('certificate');
            }}
          >
            {t('welcomeBack')}
          </Button>
        </div>
      </form>
    );
  } else {
    card = <AccountStep email={accountEmail} onDone={onConnected} />;
  }

  const showInstall = step !== 'account' && (installFlow.active.value || (step === 'address' && found !== null && found.length === 0 && !scanning));
  return (
    <div class="welcome">
      <Card
        title={step === 'account' ? t('accountStepTitle') : t('welcomeTitle')}
        subtitle={step === 'account' ? t('accountStepIntro') : t('welcomeSubtitle')}
        class="welcome-card"
      >
        <ol class="welcome-steps">
          {STEP_LABELS.map(([id, label]) => (
            <li key={id} class={id === step ? 'is-current' : undefined} aria-current={id === step ? 'step' : undefined}>
              {t(label)}
            </li>
          ))}
        </ol>
        {card}
        {step === 'address' && <StartFromBackup />}
      </Card>
      {showInstall && (
        <InstallPanel title={t('setupDownloadTitle')} subtitle={t('setupDownloadIntro')} onFinished={() => void accountCheck()} />
      )}
    </div>
  );
}

// The venue's cloud account, offered once the gateway is connected; skipping is always possible.
function AccountStep({ email: initialEmail, onDone }: { email: string; onDone: () => void }) {
  const [email, setEmail] = useState(initialEmail);
  const [password, setPassword] = useState('');
  const [totp, setTotp] = useState('');
  const [needTotp, setNeedTotp] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const canSubmit = email.trim() !== '' && password !== '' && (!needTotp || totp.trim() !== '');
  const submit = async (e: Event) => {
    e.preventDefault();
    if (busy || !canSubmit) return;
    setBusy(true);
    setError(null);
    try {
      await invoke('account_login', { email, password, totp: needTotp ? totp : null });
      setPassword('');
      setTotp('');
      onDone();
    } catch (err) {
      const key = errorKey(err);
      if (key === 'totp_required') {
        if (needTotp) setError(t(accountErrorText('invalid_credentials', true)));
        setNeedTotp(true);
      } else {
        setError(t(accountErrorText(key, needTotp)));
      }
    } finally {
      setBusy(false);
    }
  };
  return (
    <form class="form" onSubmit={submit} noValidate>
      <p class="muted">{t('accountStepAbout')}</p>
      <TextField id="account-email" label={t('members.emailLabel')} type="email" value={email} onInput={setEmail} autocomplete="email" ltr />
      <TextField id="account-password" label={t('password')} type="password" value={password} onInput={setPassword} autocomplete="current-password" />
      {needTotp && (
        <TextField
          id="account-totp"
          label={t('accountTotpLabel')}
          extra={<InfoTip text={t('accountTotpAbout')} />}
          value={totp}
          onInput={setTotp}
          autocomplete="one-time-code"
          inputMode="numeric"
          maxLength={8}
          ltr
          mono
          autofocus
        />
      )}
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
      <div class="form-actions">
        <Button type="submit" variant="primary" busy={busy} disabled={!canSubmit}>
          {t('accountSignInAction')}
        </Button>
        <Button disabled={busy} onClick={onDone}>
          {t('accountSkip')}
        </Button>
      </div>
    </form>
  );
}
