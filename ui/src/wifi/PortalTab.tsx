// The guest Wi-Fi tab: the gateway's captive-portal switch and port, and the settings record edited by three
// cards (Wi-Fi, sales, online sales) and saved whole.
import { useEffect, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { runConfigTransaction, workingCopy, type ConfigAnswer } from '../gateway/config_transaction';
import { currentLanguage, LANGUAGE_CODES, translate as t } from '../i18n/language';
import { languageName } from '../i18n/format';
import { Banner, Button, Card, Dialog, SelectField, Switch, TextField } from '../ui/components';
import { toast } from '../ui/toasts';
import { wifi, wifiErrorText } from './commands';
import { formatCode } from './display';
import type { OnlineStatus, Settings } from './types';
import { Badge } from './VouchersTable';

export const COUNTRIES = [
  'AE', 'AT', 'AU', 'BE', 'BG', 'CA', 'CH', 'CY', 'CZ', 'DE', 'DK', 'EE', 'ES', 'FI', 'FR', 'GB', 'GR', 'HK', 'HR', 'HU',
  'IE', 'IT', 'JP', 'LI', 'LT', 'LU', 'LV', 'MT', 'MX', 'NL', 'NO', 'NZ', 'PL', 'PT', 'RO', 'SE', 'SG', 'SI', 'SK', 'US',
] as const;

export function portValid(text: string): boolean {
  if (!/^\d+$/.test(text.trim())) return false;
  const n = Number(text);
  return n >= 1 && n <= 65535 && n !== 80 && n !== 443;
}

export function currencyValid(text: string): boolean {
  return text === '' || /^[A-Za-z]{3}$/.test(text);
}

export function sampleCode(letters: number): string {
  return formatCode('ABCDEF'.slice(0, letters) + '123456');
}

/** Why online sales are not live, from the form and the last status; null when they are live. */
export function onlineReason(form: Pick<Settings, 'online_sale_enabled' | 'online_currency'>, status: OnlineStatus | null): string | null {
  if (!status) return 'not_loaded';
  if (!form.online_sale_enabled) return 'off';
  if (form.online_currency.length !== 3) return 'currency_missing';
  if (status.unavailable === 'off' || status.unavailable === 'currency_missing') return null;
  return status.unavailable ?? null;
}

export function rescaleFactor(from: number, to: number): number {
  return 10 ** Math.abs(from - to);
}

function readPortal(answer: ConfigAnswer): { enabled: boolean; port: number } {
  const portal = workingCopy(answer).portal as { enabled?: unknown; listen_port?: unknown } | undefined;
  return {
    enabled: portal?.enabled === true,
    port: typeof portal?.listen_port === 'number' ? portal.listen_port : 8080,
  };
}

function PortalCard() {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [port, setPort] = useState('8080');
  const [lastPort, setLastPort] = useState(8080);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const read = async () => {
    try {
      const p = readPortal((await gatewayApi.config()) as ConfigAnswer);
      setEnabled(p.enabled);
      setPort(String(p.port));
      setLastPort(p.port);
    } catch {
      // unknown: the card keeps showing that it is loading
    }
  };
  useEffect(() => {
    void read();
  }, []);
  const apply = async (keys: { enabled?: boolean; listen_port?: number }) => {
    setApplying(true);
    setError(null);
    const result = await runConfigTransaction(
      gatewayApi,
      (doc) => {
        const portal = (doc.portal ??= { enabled: false, listen_port: 8080 }) as Record<string, unknown>;
        Object.assign(portal, keys);
      },
      true,
    );
    if (result.outcome === 'applied') {
      const key = keys.enabled === undefined ? 'wifiSales.portalSwitch.settingsSaved' : keys.enabled ? 'wifiSales.portalSwitch.enabledSuccess' : 'wifiSales.portalSwitch.disabledSuccess';
      toast('success', t(key));
    } else if (result.outcome === 'invalid') setError(t('wifiSales.portalSwitch.applyInvalid'));
    else setError(t('wifiSales.portalSwitch.applyFailed'));
    await read();
    setApplying(false);
  };
  const onBlur = () => {
    if (!portValid(port)) {
      setPort(String(lastPort));
      return;
    }
    if (Number(port) !== lastPort) void apply({ listen_port: Number(port) });
  };
  return (
    <Card title={t('wifiSales.portal')} tip={t('gateway.ui.setup.wifiHint')}>
      {enabled === null ? (
        <p class="muted">{t('loading')}</p>
      ) : (
        <div class="form">
          <Switch
            label={enabled ? t('common.enabled') : t('common.disabled')}
            checked={enabled}
            disabled={applying}
            onChange={(on) => {
              if (on) setAsking(true);
              else void apply({ enabled: false });
            }}
          />
          <div class={'field' + (portValid(port) ? '' : ' has-error')}>
            <label class="field-label" for="portal-port">{t('wifiSales.portalSwitch.portLabel')}</label>
            <input id="portal-port" class="input mono" dir="ltr" inputMode="numeric" value={port} disabled={applying}
              onInput={(e) => setPort((e.currentTarget as HTMLInputElement).value)} onBlur={onBlur} />
            {!portValid(port) && <div class="field-error" role="alert">{t('wifiSales.portalSwitch.portInvalid')}</div>}
          </div>
          {applying && <p class="muted">{t('wifiSales.portalSwitch.applying')}</p>}
          {error && <Banner kind="danger">{error}</Banner>}
        </div>
      )}
      <Dialog
        open={asking}
        title={t('wifiSales.portalSwitch.enableTitle')}
        onClose={() => setAsking(false)}
        footer={
          <>
            <Button variant="primary" onClick={() => { setAsking(false); void apply({ enabled: true }); }}>
              {t('wifiSales.portalSwitch.enableOk')}
            </Button>
            <Button onClick={() => setAsking(false)}>{t('cancel')}</Button>
          </>
        }
      >
        <p>{t('wifiSales.portalSwitch.enableConfirmNote')}</p>
      </Dialog>
    </Card>
  );
}

function accountTone(status: OnlineStatus | null): string {
  const a = status?.account;
  if (!a || a.status === 'not_started') return 'neutral';
  if (a.ready) return 'success';
  if (a.status === 'rejected') return 'danger';
  return 'warning';
}

export function PortalTab({ settings, onSaved }: { settings: Settings; onSaved: (s: Settings) => void }) {
  const [form, setForm] = useState<Settings>(() => ({ ...settings }));
  const [busy, setBusy] = useState(false);
  const [askDigits, setAskDigits] = useState(false);
  const [online, setOnline] = useState<OnlineStatus | null>(null);
  const [onlineBusy, setOnlineBusy] = useState(false);
  const [connectOpen, setConnectOpen] = useState(false);
  const [country, setCountry] = useState('');
  const readOnline = () => wifi.onlineStatus().then(setOnline, () => undefined);
  useEffect(() => {
    void readOnline();
  }, []);
  const changed = JSON.stringify(form) !== JSON.stringify(settings);
  const set = <K extends keyof Settings>(key: K) => (value: Settings[K]) => setForm((f) => ({ ...f, [key]: value }));
  const doSave = async () => {
    setAskDigits(false);
    const copy = { ...form, online_currency: form.online_currency.trim().toUpperCase() };
    setForm(copy);
    setBusy(true);
    try {
      await wifi.settingsSave(copy);
      void readOnline();
      toast('success', t('setupSaved'));
      onSaved(copy);
    } catch (e) {
      toast('error', wifiErrorText(e));
    } finally {
      setBusy(false);
    }
  };
  const save = () => {
    if (form.fraction_digits !== settings.fraction_digits) setAskDigits(true);
    else void doSave();
  };
  const cancel = () => setForm({ ...settings });
  const buttons = (extraDisabled = false) => (
    <div class="wifi-toolbar">
      <Button variant="primary" busy={busy} disabled={!changed || extraDisabled} onClick={save}>
        {t('save')}
      </Button>
      <Button disabled={!changed || busy} onClick={cancel}>
        {t('cancel')}
      </Button>
    </div>
  );
  const languages = [...LANGUAGE_CODES].sort();
  const reason = onlineReason(form, online);
  const currencyOk = currencyValid(form.online_currency);
  const account = online?.account ?? null;
  const regionName = (code: string) => {
    try {
      return new Intl.DisplayNames([currentLanguage()], { type: 'region', fallback: 'none' }).of(code) ?? code;
    } catch {
      return code;
    }
  };
  const countries = [...COUNTRIES].map((c) => ({ value: c as string, label: regionName(c) }));
  countries.sort((a, b) => a.label.localeCompare(b.label, currentLanguage()));
  return (
    <div class="portal-cards">
      <PortalCard />
      <Card title={t('wifiSales.settings.title')}>
        <div class="settings-grid">
          <div>
            <TextField label={t('wifiVenueName')} value={form.venue_name} maxLength={64} onInput={set('venue_name')} />
            <p class="muted small">{t('wifiVenueNameAbout')}</p>
          </div>
          <TextField label={t('wifiSales.strip.networkName')} placeholder={t('wifiSales.strip.networkNamePlaceholder')} value={form.network_name} maxLength={64} onInput={set('network_name')} />
          <div>
            <SelectField
              label={t('wifiSales.settings.codeLettersLabel')}
              value={String(form.code_letters)}
              onChange={(v) => set('code_letters')(Number(v))}
              options={[2, 3, 4, 5, 6].map((n) => ({ value: String(n), label: t('wifiSales.settings.codeLettersOption', { count: n }) }))}
            />
            <p class="muted small">{t('wifiSales.settings.codeLettersHint')}</p>
            <p class="mono sample-code" dir="ltr">{sampleCode(form.code_letters)}</p>
          </div>
          <SelectField
            label={t('appearance_color')}
            value={form.accent}
            onChange={set('accent')}
            options={[
              { value: 'cyan', label: t('wifiAccentCyan') },
              { value: 'crimson', label: t('wifiAccentCrimson') },
              { value: 'emerald', label: t('wifiAccentEmerald') },
            ]}
          />
          <SelectField label={t('wifiDefaultLanguage')} value={form.default_lang} onChange={set('default_lang')} options={languages.map((c) => ({ value: c, label: languageName(c) }))} />
          <TextField id="wifi-currency-symbol" label={t('settings.currency')} value={form.currency_symbol} maxLength={8} onInput={set('currency_symbol')} />
          <SelectField
            id="wifi-fraction-digits"
            label={t('setupWizard.fields.fractionDigits')}
            value={String(form.fraction_digits)}
            onChange={(v) => set('fraction_digits')(Number(v))}
            options={[0, 1, 2, 3].map((n) => ({ value: String(n), label: String(n) }))}
          />
        </div>
        {buttons()}
      </Card>
      <Card title={t('wifiSales.settings.salesTitle')}>
        <div class="form">
          <SelectField
            label={t('wifiSales.settings.businessDayHourLabel')}
            value={String(form.business_day_start_hour)}
            onChange={(v) => set('business_day_start_hour')(Number(v))}
            options={Array.from({ length: 24 }, (_, h) => ({ value: String(h), label: t('wifiSales.settings.businessDayHourOption', { hour: String(h).padStart(2, '0') }) }))}
          />
          <p class="muted small">{t('wifiSales.settings.businessDayHourHint')}</p>
          <SelectField
            id="wifi-slip-width"
            label={t('wifiSales.settings.paperWidthLabel')}
            value={form.slip_paper_width}
            onChange={set('slip_paper_width')}
            options={[
              { value: 'mm58', label: t('wifiSales.settings.paperWidthMm58') },
              { value: 'mm80', label: t('wifiSales.settings.paperWidthMm80') },
            ]}
          />
          <Switch label={t('wifiSales.settings.printOnCreate')} checked={form.print_on_create} onChange={set('print_on_create')} />
          <Switch label={t('wifiSales.settings.printOnSell')} checked={form.print_on_sell} onChange={set('print_on_sell')} />
        </div>
        {buttons()}
      </Card>
      <Card title={t('wifiSales.online.title')} tip={t('wifiSales.online.about')}>
        <div class="form online-card">
          {online === null && reason === 'not_loaded' ? (
            <Banner kind="muted">{t('loading')}</Banner>
          ) : reason === null ? (
            <Banner kind="success">{t('wifiSales.online.live')}</Banner>
          ) : reason === 'off' ? (
            <Banner kind="muted">{t('wifiSales.online.blocked.off')}</Banner>
          ) : (
            <Banner kind="warning">{t('wifiSales.online.blocked.' + reason)}</Banner>
          )}
          <Switch label={t('wifiSales.online.enable')} checked={form.online_sale_enabled} onChange={set('online_sale_enabled')} />
          <div class={'field' + (currencyOk ? '' : ' has-error')}>
            <label class="field-label" for="wifi-online-currency">{t('wifiSales.online.currencyLabel')}</label>
            <input id="wifi-online-currency" class="input mono" dir="ltr" maxLength={3} value={form.online_currency}
              onInput={(e) => set('online_currency')((e.currentTarget as HTMLInputElement).value)}
              onBlur={() => set('online_currency')(form.online_currency.trim().toUpperCase())} />
            <p class="muted small">{t('wifiSales.online.currencyHint')}</p>
            {!currencyOk && <div class="field-error" role="alert">{t('wifiSales.online.currencyInvalid')}</div>}
          </div>
          <div class="wifi-toolbar">
            <div class="grow">
              <div class="field-label">{t('wifiSales.online.accountLabel')}</div>
              <p class="muted small">{t('wifiSales.online.accountHint')}</p>
            </div>
            <Badge tone={accountTone(online)}>
              {account?.ready ? t('wifiSales.online.accountReady') : t('wifiSales.online.accountStatus.' + (account?.status ?? 'not_started'))}
            </Badge>
            <Button
              busy={onlineBusy}
              onClick={() => {
                if (connectOpen) return;
                setOnlineBusy(true);
                wifi.onlineRefresh().then(setOnline, (e) => toast('error', wifiErrorText(e))).finally(() => setOnlineBusy(false));
              }}
            >
              {t('wifiSales.online.refresh')}
            </Button>
            {!account?.ready && (
              <Button variant="primary" onClick={() => { setCountry(''); setConnectOpen(true); }}>
                {t(account?.status === 'pending' ? 'wifiSales.online.continueSetup' : 'wifiSales.online.connect')}
              </Button>
            )}
          </div>
        </div>
        {buttons(!currencyOk)}
      </Card>
      <Dialog
        open={connectOpen}
        title={t('wifiSales.online.connectTitle')}
        dismissable={!onlineBusy}
        onClose={() => setConnectOpen(false)}
        footer={
          <>
            <Button
              variant="primary"
              busy={onlineBusy}
              disabled={!country}
              onClick={() => {
                setOnlineBusy(true);
                wifi.onlineOnboard(country).then(
                  () => {
                    setConnectOpen(false);
                    toast('success', t('wifiSales.online.onboardOpened'));
                  },
                  (e) => toast('error', wifiErrorText(e)),
                ).finally(() => setOnlineBusy(false));
              }}
            >
              {t('wifiSales.online.continueInBrowser')}
            </Button>
            <Button disabled={onlineBusy} onClick={() => setConnectOpen(false)}>{t('cancel')}</Button>
          </>
        }
      >
        <SelectField
          label={t('wifiSales.online.countryLabel')}
          value={country}
          onChange={setCountry}
          options={[{ value: '', label: t('wifiSales.online.countryLabel') }, ...countries]}
        />
        <p class="muted small">{t('wifiSales.online.browserNote')}</p>
      </Dialog>
      <Dialog
        open={askDigits}
        title={t('settings.fractionDigitsChangeTitle')}
        onClose={() => setAskDigits(false)}
        footer={
          <>
            <Button variant="primary" onClick={() => void doSave()}>{t('save')}</Button>
            <Button onClick={() => setAskDigits(false)}>{t('cancel')}</Button>
          </>
        }
      >
        <p class="digits-warning">
          {t('wifiSales.settings.fractionDigitsChangeWarning', {
            from: settings.fraction_digits,
            to: form.fraction_digits,
            factor: rescaleFactor(settings.fraction_digits, form.fraction_digits),
          })}
        </p>
      </Dialog>
    </div>
  );
}
