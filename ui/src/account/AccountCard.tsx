// The cloud account on the settings page: sign in, the signed-in account with a warning when its session ended,
// sign out; and the sign-in form shared with the shell's dialog.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { translate as t } from '../i18n/language';
import { ActionCancelButtons, Banner, Button, Card, Dialog, InfoTip, TextField } from '../ui/components';
import { toast } from '../ui/toasts';
import { accountErrorText } from './errors';
import { accountStore, AccountSignInFlow } from './store';

export function AccountSignInForm({
  flow,
  prefix,
  cancelLabel,
  onCancel,
  onDone,
}: {
  flow: AccountSignInFlow;
  prefix: string;
  cancelLabel?: string;
  onCancel?: () => void;
  onDone?: () => void;
}) {
  const submit = async (e: Event) => {
    e.preventDefault();
    if (await flow.submit()) onDone?.();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    // Enter while an input method composes a character belongs to the input method.
    if (e.key === 'Enter' && e.isComposing) e.preventDefault();
  };
  return (
    <form class="form" onSubmit={submit} onKeyDown={onKeyDown} noValidate>
      <TextField
        id={`${prefix}-email`}
        label={t('members.emailLabel')}
        type="email"
        autocomplete="email"
        ltr
        value={flow.email.value}
        onInput={(v) => (flow.email.value = v)}
      />
      <TextField
        id={`${prefix}-password`}
        label={t('password')}
        type="password"
        autocomplete="current-password"
        value={flow.password.value}
        onInput={(v) => (flow.password.value = v)}
      />
      {flow.needTotp.value && (
        <TextField
          id={`${prefix}-totp`}
          label={t('accountTotpLabel')}
          extra={<InfoTip text={t('accountTotpAbout')} />}
          autocomplete="one-time-code"
          inputMode="numeric"
          maxLength={8}
          ltr
          mono
          autofocus
          value={flow.totp.value}
          onInput={(v) => (flow.totp.value = v)}
        />
      )}
      {flow.error.value && (
        <p class="field-error" role="alert">
          {t(flow.error.value)}
        </p>
      )}
      <div class="form-actions">
        <Button type="submit" variant="primary" busy={flow.busy.value} disabled={!flow.canSubmit.value}>
          {t('signIn')}
        </Button>
        {cancelLabel !== undefined && (
          <Button disabled={flow.busy.value} onClick={onCancel}>
            {cancelLabel}
          </Button>
        )}
      </div>
    </form>
  );
}

export function AccountCard() {
  const flow = useMemo(() => new AccountSignInFlow(accountStore), []);
  const [confirm, setConfirm] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => accountStore.start(), []);
  const account = accountStore.account.value;
  const signOut = async () => {
    setBusy(true);
    try {
      await accountStore.signOut();
      flow.reset();
      setConfirm(false);
      toast('success', t('accountSignedOut'));
    } catch (key) {
      toast('error', t(accountErrorText(String(key), false)));
    } finally {
      setBusy(false);
    }
  };
  let body;
  if (account === null) {
    body = <p class="muted">{t('loading')}</p>;
  } else if (!accountStore.signedIn.value) {
    body = (
      <>
        <p class="muted">{t('accountSignInSubtitle')}</p>
        <AccountSignInForm flow={flow} prefix="account-settings" onDone={() => flow.reset()} />
      </>
    );
  } else {
    body = (
      <>
        {accountStore.sessionLost.value && (
          <Banner
            kind="warning"
            actions={<Button onClick={() => (accountStore.dialog.value = 'signIn')}>{t('accountSignInAction')}</Button>}
          >
            {t('accountBannerSessionLost')}
          </Banner>
        )}
        <dl class="facts">
          <dt>{t('members.emailLabel')}</dt>
          <dd dir="ltr">{account.email ?? ''}</dd>
        </dl>
        <div class="form-actions">
          <Button onClick={() => setConfirm(true)}>{t('accountSignOut')}</Button>
        </div>
      </>
    );
  }
  return (
    <Card title={t('accountCardTitle')} tip={t('accountCardAbout')} class="account-card">
      {body}
      <Dialog
        open={confirm}
        title={t('accountSignOutConfirmTitle')}
        dismissable={!busy}
        onClose={() => setConfirm(false)}
        footer={
          <ActionCancelButtons
            label={t('accountSignOut')}
            variant="danger"
            busy={busy}
            onAction={() => void signOut()}
            onCancel={() => setConfirm(false)}
          />
        }
      >
        <p>{t('accountSignOutConfirmBody')}</p>
      </Dialog>
    </Card>
  );
}

/** The shell's sign-in dialog, open while the account store asks for it. */
export function AccountSignInDialog() {
  const open = accountStore.dialog.value === 'signIn';
  return open ? <SignInDialogBody /> : null;
}

function SignInDialogBody() {
  // A fresh flow each time the dialog opens, with the account's e-mail filled in.
  const flow = useMemo(() => new AccountSignInFlow(accountStore, accountStore.account.value?.email ?? ''), []);
  const close = () => {
    if (!flow.busy.value) accountStore.dialog.value = null;
  };
  return (
    <Dialog open title={t('accountSignInTitle')} width={480} dismissable={!flow.busy.value} onClose={close}>
      <p class="muted">{t('accountSignInSubtitle')}</p>
      <AccountSignInForm
        flow={flow}
        prefix="account-dialog"
        cancelLabel={t('cancel')}
        onCancel={close}
        onDone={() => (accountStore.dialog.value = null)}
      />
    </Dialog>
  );
}
