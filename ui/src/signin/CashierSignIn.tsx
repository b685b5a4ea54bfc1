// The cashier sign-in screen, with the recovery of an administrator's forgotten password in the same card.
import { useEffect, useRef, useState } from 'preact/hooks';
import { accountErrorText } from '../account/errors';
import { accessSession, cashierErrorText, type CashierSession } from '../access/session';
import { errorKey, invoke } from '../bridge';
import { safeGet, safeSet, translate as t } from '../i18n/language';
import { Banner, Button, Card, SelectField, TextField } from '../ui/components';
import { activeCashiers, admins, LAST_CASHIER_KEY, preselect, recoveryTarget, type Cashier } from './rules';

function localStore() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

type Phase = 'loading' | 'failed' | 'empty' | 'form' | 'recover';

export function CashierSignIn({
  onSignedIn,
  onNobody,
}: {
  /** A cashier signed in; the root decides what comes next. */
  onSignedIn: () => Promise<void> | void;
  /** Nobody is there to sign in after all (first run, or a session exists). */
  onNobody: () => void;
}) {
  const [phase, setPhase] = useState<Phase>('loading');
  const [retrying, setRetrying] = useState(false);
  const [cashiers, setCashiers] = useState<Cashier[]>([]);
  const [chosen, setChosen] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const passwordRef = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const focusPassword = () => setTimeout(() => passwordRef.current?.focus(), 0);

  const load = async () => {
    let list: Cashier[];
    try {
      const answer = await invoke<Cashier[]>('cashiers_list');
      list = activeCashiers(Array.isArray(answer) ? answer : []);
    } catch {
      if (alive.current) setPhase('failed');
      return;
    }
    if (list.length === 0) {
      await accessSession.refresh();
      if (accessSession.firstRun.value || accessSession.session.value) {
        onNobody();
        return;
      }
      if (alive.current) setPhase('empty');
      return;
    }
    if (!alive.current) return;
    setCashiers(list);
    setChosen(preselect(list, safeGet(localStore(), LAST_CASHIER_KEY)));
    setPhase('form');
    focusPassword();
  };

  useEffect(() => {
    void load();
  }, []);

  const retry = async () => {
    setRetrying(true);
    try {
      await load();
    } finally {
      if (alive.current) setRetrying(false);
    }
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!chosen || password === '' || busy) return;
    setBusy(true);
    setError(null);
    try {
      const session = await invoke<CashierSession>('cashier_login', { id: chosen, password });
      accessSession.signedIn(session);
      safeSet(localStore(), LAST_CASHIER_KEY, chosen);
      await onSignedIn();
      if (alive.current && !accessSession.session.value) setError(t('cashiersSignInIncomplete'));
    } catch (err) {
      if (!alive.current) return;
      setError(cashierErrorText(errorKey(err), t));
      setPassword('');
      focusPassword();
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  let body;
  if (phase === 'loading') {
    body = <p class="muted">{t('loading')}</p>;
  } else if (phase === 'failed' || phase === 'empty') {
    body = (
      <Banner
        kind="danger"
        actions={
          <Button busy={retrying} onClick={retry}>
            {t('offlineRetryNow')}
          </Button>
        }
      >
        {phase === 'failed' ? t('cashiersLoadFailed') : t('cashiersListEmpty')}
      </Banner>
    );
  } else if (phase === 'recover') {
    body = (
      <RecoveryForm
        cashiers={cashiers}
        chosen={chosen}
        onDone={onSignedIn}
        onCancel={() => {
          setPhase('form');
          focusPassword();
        }}
      />
    );
  } else {
    body = (
      <form class="form" onSubmit={submit} noValidate>
        <SelectField
          id="cashier-pick"
          label={t('cashiersCashier')}
          value={chosen}
          options={cashiers.map((c) => ({ value: c.id, label: c.name }))}
          onChange={(id) => {
            setChosen(id);
            setError(null);
            focusPassword();
          }}
        />
        <TextField
          id="cashier-password"
          label={t('password')}
          type="password"
          value={password}
          onInput={setPassword}
          autocomplete="current-password"
          error={error}
          inputRef={passwordRef}
        />
        <Button type="submit" variant="primary" block busy={busy} disabled={!chosen || password === ''}>
          {t('cashiersSignInButton')}
        </Button>
        {admins(cashiers).length > 0 && (
          <Button
            variant="ghost"
            block
            onClick={() => {
              setError(null);
              setPhase('recover');
            }}
          >
            {t('cashiersForgotPassword')}
          </Button>
        )}
      </form>
    );
  }

  return (
    <div class="center-stage">
      <Card title={t('cashiersSignInTitle')} subtitle={t('cashiersSignInSubtitle')} class="signin-card">
        {body}
      </Card>
    </div>
  );
}

function RecoveryForm({
  cashiers,
  chosen,
  onDone,
  onCancel,
}: {
  cashiers: Cashier[];
  chosen: string;
  onDone: () => Promise<void> | void;
  onCancel: () => void;
}) {
  const adminList = admins(cashiers);
  const [admin, setAdmin] = useState(() => recoveryTarget(cashiers, chosen));
  const [email, setEmail] = useState('');
  const [accountPassword, setAccountPassword] = useState('');
  const [totp, setTotp] = useState('');
  const [needTotp, setNeedTotp] = useState(false);
  const [newPassword, setNewPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [submitted, setSubmitted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const totpRef = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const newPasswordError = submitted && newPassword.trim() === '' ? t('cashiersErrorPasswordRequired') : null;
  const mismatch = submitted && repeat !== newPassword ? t('cashiersErrorPasswordMismatch') : null;
  const canSubmit = email.trim() !== '' && accountPassword !== '';

  const submit = async (e: Event) => {
    e.preventDefault();
    setSubmitted(true);
    if (!admin || !canSubmit || newPassword.trim() === '' || repeat !== newPassword || busy) return;
    setBusy(true);
    setFailure(null);
    try {
      const session = await invoke<CashierSession>('cashier_recover', {
        email,
        password: accountPassword,
        totp: needTotp ? totp : null,
        id: admin,
        newPassword,
      });
      accessSession.signedIn(session);
      await onDone();
      if (alive.current && !accessSession.session.value) setFailure(t('cashiersSignInIncomplete'));
    } catch (err) {
      if (!alive.current) return;
      const key = errorKey(err);
      if (key === 'totp_required') {
        setNeedTotp(true);
        setTimeout(() => totpRef.current?.focus(), 0);
      } else if (key.startsWith('cashier.') || key.startsWith('account.') || key.startsWith('access.')) {
        setFailure(cashierErrorText(key, t));
      } else {
        setFailure(t(accountErrorText(key, needTotp)));
      }
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  return (
    <form class="form" onSubmit={submit} noValidate>
      <h3 class="form-heading">{t('cashiersRecoverTitle')}</h3>
      <p class="muted">{t('cashiersRecoverAbout')}</p>
      <SelectField
        id="recover-admin"
        label={t('cashiersRecoverAdmin')}
        value={admin}
        options={adminList.map((c) => ({ value: c.id, label: c.name }))}
        onChange={setAdmin}
      />
      <TextField id="recover-email" label={t('about.email')} type="email" value={email} onInput={setEmail} autocomplete="email" ltr autofocus />
      <TextField
        id="recover-password"
        label={t('cashiersRecoverAccountPassword')}
        type="password"
        value={accountPassword}
        onInput={setAccountPassword}
        autocomplete="current-password"
      />
      {needTotp && (
        <TextField
          id="recover-totp"
          label={t('accountTotpLabel')}
          value={totp}
          onInput={setTotp}
          inputMode="numeric"
          maxLength={8}
          autocomplete="one-time-code"
          ltr
          inputRef={totpRef}
        />
      )}
      <TextField
        id="recover-new"
        label={t('cashiersRecoverNewPassword')}
        type="password"
        value={newPassword}
        onInput={setNewPassword}
        autocomplete="new-password"
        error={newPasswordError}
      />
      <TextField
        id="recover-repeat"
        label={t('cashiersPasswordRepeat')}
        type="password"
        value={repeat}
        onInput={setRepeat}
        autocomplete="new-password"
        error={mismatch ?? failure}
      />
      <Button type="submit" variant="primary" block busy={busy} disabled={!canSubmit}>
        {t('cashiersRecoverAction')}
      </Button>
      <Button variant="ghost" block disabled={busy} onClick={onCancel}>
        {t('cancel')}
      </Button>
    </form>
  );
}
