// The settings screen: the application's own settings and its administration, in tabs that follow the signed-in
// cashier's permissions.
import { signal } from '@preact/signals';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { AboutTab } from '../about/AboutTab';
import { AccountCard } from '../account/AccountCard';
import { CashiersCard, RolesCard } from '../access/CashiersCards';
import { accessSession } from '../access/session';
import { errorKey, invoke } from '../bridge';
import { BackupCard } from '../backup/BackupCard';
import { gatewayApi, gatewayErrorText } from '../gateway/api';
import { errorTextKey } from '../i18n/error_texts';
import { dateTimeOfStamp, languageName } from '../i18n/format';
import { LANGUAGE_CODES, language, setLanguage, translate as t } from '../i18n/language';
import type { ScreenProps } from '../shell/screens';
import type { ShellStore } from '../shell/store';
import { ActionCancelButtons, Button, Card, Dialog, FingerprintField, SegmentedControl, SelectField, Switch, TabStrip, TextField } from '../ui/components';
import { pageThemeTarget, setTheme, theme, type ThemeChoice } from '../ui/theme';
import { toast } from '../ui/toasts';
import { PaymentMethodsCard } from '../wifi/PaymentMethodsCard';
import { InstallPanel, installFlow } from '../welcome/InstallPanel';
import {
  canSaveCredentials,
  credentialsErrorText,
  isSettingsTab,
  parseLogLine,
  passwordsDiffer,
  shownLogLines,
  shownTab,
  TAB_LABELS,
  visibleTabs,
  type LogLine,
  type SettingsTab,
} from './logic';
import '../wifi/wifi.css';
import './settings.css';

/** The tab picked last, for the page's life. */
export const rememberedTab = signal<SettingsTab>('general');

export function SettingsPage({ shell }: ScreenProps) {
  // A banner or link that opened this screen may ask for a tab.
  const asked = shell.settingsTab.value;
  if (asked !== null) {
    if (isSettingsTab(asked)) rememberedTab.value = asked;
    shell.settingsTab.value = null;
  }
  const session = accessSession.session.value;
  const isAdmin = session?.role_id === 'admin';
  const tabs = visibleTabs((p) => accessSession.can(p), isAdmin);
  // A running installation keeps its tab in front, wherever it was started.
  const tab = shownTab(rememberedTab.value, tabs, installFlow.running());
  let panel;
  switch (tab) {
    case 'account':
      panel = (
        <>
          <AccountCard />
          <ChangeCredentialsCard shell={shell} />
          <ConnectionCard shell={shell} />
        </>
      );
      break;
    case 'till':
      panel = (
        <>
          <PaymentMethodsCard />
          <BackupCard />
        </>
      );
      break;
    case 'cashiers':
      panel = <CashiersTab shell={shell} />;
      break;
    case 'install':
      panel = <InstallPanel title={t('setupManualTitle')} subtitle={t('setupDownloadIntro')} onFinished={(name) => void installed(shell, name)} />;
      break;
    case 'serviceLog':
      panel = <ServiceLog />;
      break;
    case 'about':
      panel = <AboutTab />;
      break;
    default:
      panel = <GeneralTab />;
  }
  return (
    <div class="screen settings-screen" data-screen="settings" data-tab={tab}>
      <h1 class="screen-title">{t('settingsTitle')}</h1>
      {tabs.length > 1 && (
        <TabStrip
          tabs={tabs.map((id) => ({ id, label: t(TAB_LABELS[id]) }))}
          value={tab}
          onChange={(id) => (rememberedTab.value = id)}
        />
      )}
      {tabs.length > 1 ? (
        <div class="settings-panel" role="tabpanel" aria-label={t(TAB_LABELS[tab])}>
          {panel}
        </div>
      ) : (
        <div class="settings-panel">{panel}</div>
      )}
    </div>
  );
}

// --- General ----------------------------------------------------------------------------------------------

function GeneralTab() {
  const themeOptions: { value: ThemeChoice; label: string }[] = [
    { value: 'system', label: t('settingsThemeSystem') },
    { value: 'light', label: t('settingsThemeLight') },
    { value: 'dark', label: t('settingsThemeDark') },
  ];
  return (
    <>
      <Card title={t('settingsLanguage')}>
        <SelectField
          id="language"
          value={language.value}
          options={LANGUAGE_CODES.map((code) => ({ value: code, label: languageName(code) }))}
          onChange={(code) => void setLanguage(code)}
        />
      </Card>
      <Card title={t('settingsAppearance')}>
        <SegmentedControl
          label={t('settingsAppearance')}
          options={themeOptions}
          value={theme.value}
          onChange={(choice) => setTheme(choice, pageThemeTarget())}
        />
      </Card>
      {accessSession.can('settings') && <BackgroundCard />}
    </>
  );
}

interface BackgroundSettings {
  autostart: boolean;
  close_to_tray: boolean;
}

function BackgroundCard() {
  const [state, setState] = useState<BackgroundSettings | null>(null);
  const [busy, setBusy] = useState(false);
  const read = () =>
    invoke<BackgroundSettings>('app_background_get').then(
      (s) => setState(s),
      () => undefined,
    );
  useEffect(() => void read(), []);
  if (!state) return null;
  const change = async (next: BackgroundSettings) => {
    setBusy(true);
    try {
      setState(await invoke<BackgroundSettings>('app_background_set', { autostart: next.autostart, closeToTray: next.close_to_tray }));
    } catch (e) {
      toast('error', t(errorTextKey(errorKey(e)) ?? 'genericError'));
      await read();
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card title={t('background.title')} tip={t('background.about')}>
      <Switch
        id="background-autostart"
        label={t('background.autostart')}
        checked={state.autostart}
        disabled={busy}
        onChange={(on) => void change({ ...state, autostart: on })}
      />
      <Switch
        id="background-close-to-tray"
        label={t('background.closeToTray')}
        checked={state.close_to_tray}
        disabled={busy}
        onChange={(on) => void change({ ...state, close_to_tray: on })}
      />
    </Card>
  );
}

// --- Account ----------------------------------------------------------------------------------------------

function ChangeCredentialsCard({ shell }: { shell: ShellStore }) {
  const username = shell.connection.value?.username ?? '';
  // The success text outlives the form, which is built anew whenever the connection's user name changes.
  const [saved, setSaved] = useState(false);
  return (
    <Card title={t('changeCredentials')} subtitle={t('changeSubtitleVoluntary')}>
      <ChangeCredentialsForm key={username} shell={shell} username={username} saved={saved} setSaved={setSaved} />
    </Card>
  );
}

function ChangeCredentialsForm({
  shell,
  username,
  saved,
  setSaved,
}: {
  shell: ShellStore;
  username: string;
  saved: boolean;
  setSaved: (saved: boolean) => void;
}) {
  const [form, setForm] = useState({ current: '', username, password: '', repeat: '' });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const set = (field: keyof typeof form) => (value: string) => setForm((f) => ({ ...f, [field]: value }));
  const submit = async (e: Event) => {
    e.preventDefault();
    if (!canSaveCredentials(form) || busy) return;
    setBusy(true);
    setError(null);
    setSaved(false);
    try {
      const answer = await gatewayApi.changeCredentials(form.current, form.username.trim(), form.password);
      setForm((f) => ({ ...f, current: '', password: '', repeat: '' }));
      setSaved(true);
      shell.credentialsChanged(typeof answer?.username === 'string' ? answer.username : form.username.trim());
    } catch (err) {
      const { key, params } = credentialsErrorText(err);
      setError(t(key, params));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form class="form" onSubmit={submit} noValidate>
      <TextField id="cc-current" label={t('currentPassword')} type="password" autocomplete="current-password" value={form.current} onInput={set('current')} />
      <TextField id="cc-user" label={t('newUsername')} autocomplete="username" value={form.username} onInput={set('username')} />
      <TextField id="cc-new" label={t('newPassword')} type="password" autocomplete="new-password" value={form.password} onInput={set('password')} />
      <TextField
        id="cc-repeat"
        label={t('repeatPassword')}
        type="password"
        autocomplete="new-password"
        value={form.repeat}
        onInput={set('repeat')}
        error={passwordsDiffer(form) ? t('passwordsDiffer') : null}
      />
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
      {saved && <p class="text-success" role="status">{t('changeSavedManager')}</p>}
      <div class="form-actions">
        <Button type="submit" variant="primary" busy={busy} disabled={!canSaveCredentials(form)}>
          {t('save')}
        </Button>
      </div>
    </form>
  );
}

function ConnectionCard({ shell }: { shell: ShellStore }) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const connection = shell.connection.value;
  if (!connection) return null;
  const forget = async () => {
    setBusy(true);
    setError(null);
    try {
      await invoke('forget');
      setBusy(false);
      setAsking(false);
      shell.gatewayForgotten();
    } catch (e) {
      // The connection is still saved: say so and keep the card as it is.
      const key = errorKey(e);
      setError(t(key === 'access.denied' ? 'accessDenied' : 'genericError'));
      setBusy(false);
    }
  };
  const close = () => {
    setAsking(false);
    setError(null);
  };
  return (
    <Card title={t('settingsConnection')} tip={t('settingsConnectionAbout')}>
      <dl class="facts">
        <dt>{t('settingsAddress')}</dt>
        <dd class="mono" dir="ltr">
          {connection.address}
        </dd>
        <dt>{t('username')}</dt>
        <dd>{connection.username}</dd>
      </dl>
      <FingerprintField label={t('welcomeFingerprint')} value={connection.fingerprint} />
      <div class="form-actions">
        <Button variant="danger" onClick={() => setAsking(true)}>
          {t('settingsForget')}
        </Button>
        {accessSession.can('network_manage') && (
          <Button onClick={() => shell.navigateTo('setup')}>{t('setupRunAgain')}</Button>
        )}
      </div>
      <Dialog
        open={asking}
        title={t('settingsForget')}
        dismissable={!busy}
        onClose={close}
        footer={
          <ActionCancelButtons
            label={t('settingsForgetYes')}
            variant="danger"
            busy={busy}
            onAction={() => void forget()}
            onCancel={close}
          />
        }
      >
        <p>{t('settingsForgetBody')}</p>
        {error && (
          <p class="field-error" role="alert">
            {error}
          </p>
        )}
      </Dialog>
    </Card>
  );
}

// --- Service log ------------------------------------------------------------------------------------------

function ServiceLog() {
  const [lines, setLines] = useState<string[]>([]);
  const [parsed, setParsed] = useState<LogLine[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [copied, setCopied] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const load = async () => {
    setLoading(true);
    try {
      const answer = await gatewayApi.logs(2000);
      const all = Array.isArray(answer?.lines) ? answer.lines.map(String) : [];
      setLines(all);
      setParsed(all.map(parseLogLine));
      setError(null);
    } catch (e) {
      setError(t(gatewayErrorText(e)));
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => void load(), []);
  useLayoutEffect(() => {
    const el = box.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [parsed]);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    navigator.clipboard?.writeText(lines.join('\n')).then(
      () => setCopied(true),
      () => undefined,
    );
  };
  const shown = shownLogLines(parsed, search);
  return (
    <Card
      title={t('logsTitle')}
      tip={t('logsAbout')}
      fill
      actions={
        <>
          <input
            id="log-search"
            class="input log-search"
            type="search"
            placeholder={t('logsSearch')}
            aria-label={t('logsSearch')}
            value={search}
            onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
          />
          <Button disabled={lines.length === 0} onClick={copy}>
            {copied ? t('logsCopied') : t('logsCopy')}
          </Button>
          <Button busy={loading} onClick={() => void load()}>
            {t('statusRefresh')}
          </Button>
        </>
      }
    >
      {error ? (
        <p class="field-error" role="alert">
          {error}
        </p>
      ) : (
        <div class="service-log" ref={box}>
          {shown.length === 0 ? (
            <p class="muted">{loading ? t('loading') : t('logsEmpty')}</p>
          ) : (
            shown.map((line, i) => (
              <div key={i} class={'log-entry' + (line.level ? ' log-' + line.level.toLowerCase() : '')}>
                <span class="log-time">{line.time === null ? '' : dateTimeOfStamp(line.time)}</span>
                <span class="log-level">{line.level ?? ''}</span>
                <span class="log-message">
                  {line.message}
                  {line.source && <span class="log-source">{line.source}</span>}
                </span>
              </div>
            ))
          )}
        </div>
      )}
    </Card>
  );
}

// --- Install ----------------------------------------------------------------------------------------------

// The installation may have saved a new connection: the shell reads it again, takes the gateway user name that
// replaced the factory one, and the gateway's own setup follows.
async function installed(shell: ShellStore, username?: string) {
  await shell.decideState();
  if (username) shell.credentialsChanged(username);
  shell.navigateTo('setup');
}

// --- Cashiers ---------------------------------------------------------------------------------------------

// Cashiers and roles. A change may end the signed-in cashier's own session: the shell reads it again (and goes
// back to the cashier sign-in when it ended) before both cards reload.
function CashiersTab({ shell }: { shell: ShellStore }) {
  const [version, setVersion] = useState(0);
  const changed = () => {
    void shell.cashiersChanged().then(() => setVersion((v) => v + 1));
  };
  return (
    <>
      <CashiersCard version={version} onChanged={changed} />
      <RolesCard version={version} onChanged={changed} />
    </>
  );
}
