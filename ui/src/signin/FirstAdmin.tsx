// The first run: the form that creates the first administrator and signs them in.
import { useState } from 'preact/hooks';
import { accessSession, cashierErrorText, type CashierSession } from '../access/session';
import { errorKey, invoke } from '../bridge';
import { translate as t } from '../i18n/language';
import { Button, Card, TextField } from '../ui/components';
import { firstAdminErrors, hasErrors } from './rules';

export function FirstAdminForm({ onCreated }: { onCreated: () => void }) {
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [submitted, setSubmitted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const errors = firstAdminErrors(name, password, repeat);
  const shown = (key: string | null) => (submitted && key ? t(key) : null);

  const submit = async (e: Event) => {
    e.preventDefault();
    setSubmitted(true);
    if (hasErrors(errors) || busy) return;
    setBusy(true);
    setFailure(null);
    try {
      const session = await invoke<CashierSession>('cashier_setup_admin', { name: name.trim(), password });
      accessSession.signedIn(session);
      onCreated();
    } catch (err) {
      setFailure(cashierErrorText(errorKey(err), t));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="center-stage">
      <Card title={t('cashiersFirstAdminTitle')} subtitle={t('cashiersFirstAdminSubtitle')} class="signin-card">
        <form class="form" onSubmit={submit} noValidate>
          <TextField
            id="first-admin-name"
            label={t('wifiSales.paymentMethod.nameLabel')}
            value={name}
            onInput={setName}
            autocomplete="username"
            error={shown(errors.name)}
            autofocus
          />
          <TextField
            id="first-admin-password"
            label={t('password')}
            type="password"
            value={password}
            onInput={setPassword}
            autocomplete="new-password"
            error={shown(errors.password)}
          />
          <TextField
            id="first-admin-repeat"
            label={t('cashiersPasswordRepeat')}
            type="password"
            value={repeat}
            onInput={setRepeat}
            autocomplete="new-password"
            error={shown(errors.repeat) ?? failure}
          />
          <Button type="submit" variant="primary" block busy={busy}>
            {t('cashiersFirstAdminCreate')}
          </Button>
        </form>
      </Card>
    </div>
  );
}
