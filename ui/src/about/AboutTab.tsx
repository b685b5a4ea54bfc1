// The About tab: what runs here, application updates with their install dialog, support with the diagnostics
// package, and the legal pages.
import { useEffect, useState } from 'preact/hooks';
import { accessSession } from '../access/session';
import { errorKey, invoke } from '../bridge';
import { gatewayApi } from '../gateway/api';
import { dateTimeOfStamp } from '../i18n/format';
import { currentLanguage, translate as t } from '../i18n/language';
import { startUpdateStore, updatePercent, updateState } from '../shell/update_store';
import { Button, Card, Dialog, SegmentedControl } from '../ui/components';
import { Icon } from '../ui/icons';
import { toast } from '../ui/toasts';
import {
  detailsText,
  saveDiagnostics,
  siteUrl,
  stateLine,
  SUPPORT_EMAIL,
  supportChatUrl,
  updateErrorText,
  type SitePage,
} from './logic';
import './about.css';

/** The diagnostics package as support needs it; shared with the shell's crash banner. */
export async function saveDiagnosticsPackage(): Promise<string | null> {
  return saveDiagnostics({
    invoke,
    status: () => gatewayApi.status(),
    logs: (n) => gatewayApi.logs(n),
    canViewNetwork: accessSession.can('network_view'),
    appVersion: updateState.value?.current ?? null,
    language: document.documentElement.getAttribute('lang') ?? currentLanguage(),
  });
}

const openLink = (url: string) => {
  invoke('open_link', { url }).catch(() => toast('error', t('genericError')));
};

export function AboutTab() {
  const [gatewayVersion, setGatewayVersion] = useState<string | null>(null);
  useEffect(() => {
    startUpdateStore();
    gatewayApi.status().then(
      (s) => setGatewayVersion(typeof s?.version === 'string' ? s.version : null),
      () => setGatewayVersion(null),
    );
  }, []);
  return (
    <div class="about-tab">
      <AboutCard gatewayVersion={gatewayVersion} />
      <UpdatesCard />
      <SupportCard />
      <LegalCard />
    </div>
  );
}

function AboutCard({ gatewayVersion }: { gatewayVersion: string | null }) {
  const appVersion = updateState.value?.current ?? null;
  const copy = () => {
    const text = detailsText(t, appVersion, gatewayVersion);
    const clipboard = navigator.clipboard;
    if (!clipboard) {
      toast('error', t('genericError'));
      return;
    }
    clipboard.writeText(text).then(
      () => toast('success', t('about.copied')),
      () => toast('error', t('genericError')),
    );
  };
  return (
    <Card class="about-card" actions={<Button onClick={copy}>{t('about.copyDetails')}</Button>}>
      <div class="about-head">
        <span class="about-icon" aria-hidden="true">
          <Icon name="wifi" size={48} />
        </span>
        <div>
          <h2 class="card-title">{t('about.productName')}</h2>
          <p class="muted">{t('about.tagline')}</p>
        </div>
      </div>
      <dl class="facts">
        <dt>{t('about.appVersion')}</dt>
        <dd class="mono" dir="ltr">
          {appVersion ?? '…'}
        </dd>
        <dt>{t('about.gatewayVersion')}</dt>
        <dd dir="ltr">{gatewayVersion ?? t('about.notConnected')}</dd>
      </dl>
    </Card>
  );
}

function StateLineView() {
  const state = updateState.value;
  if (!state) return null;
  const line = stateLine(state, updatePercent.value);
  switch (line.kind) {
    case 'available':
      return (
        <div class="update-line">
          <strong>{t(line.key, line.params)}</strong>
          {line.required && <span class="badge badge-warning">{t('update.required')}</span>}
          {line.notes && <p class="muted update-notes">{line.notes}</p>}
        </div>
      );
    case 'error':
      return <p class="field-error update-line">{t(line.key)}</p>;
    case 'upToDate':
      return (
        <p class="update-line">
          {t('update.upToDate')} {t('update.lastChecked', { time: dateTimeOfStamp(line.checkedAt) })}
        </p>
      );
    case 'installing':
      return <p class="update-line">{t(line.key, line.params)}</p>;
    default:
      return <p class="update-line">{t(line.key)}</p>;
  }
}

function UpdatesCard() {
  const [installOpen, setInstallOpen] = useState(false);
  const state = updateState.value;
  const canSettings = accessSession.can('settings');
  const check = () => {
    invoke('app_update_check').catch((e) => toast('error', t(updateErrorText(errorKey(e)))));
  };
  const setChannel = (channel: 'stable' | 'beta') => {
    invoke('app_update_set_channel', { channel }).catch((e) => toast('error', t(updateErrorText(errorKey(e)))));
  };
  return (
    <Card
      title={t('update.title')}
      tip={t('update.info')}
      class="updates-card"
      actions={
        <Button busy={state?.checking === true} disabled={state?.installing === true} onClick={check}>
          {t('update.checkNow')}
        </Button>
      }
    >
      {state && (
        <>
          <StateLineView />
          {state.available && !state.installing && (
            canSettings ? (
              <div class="form-actions">
                <Button variant="primary" onClick={() => setInstallOpen(true)}>
                  {t('update.install')}
                </Button>
              </div>
            ) : (
              <p class="muted">{t('update.askAdmin')}</p>
            )
          )}
          <div class="update-channel">
            <span class="field-label">{t('update.channel')}</span>
            <SegmentedControl
              label={t('update.channel')}
              options={[
                { value: 'stable', label: t('update.channelStable') },
                { value: 'beta', label: t('update.channelBeta') },
              ]}
              value={state.channel}
              disabled={!canSettings || state.checking || state.installing}
              onChange={setChannel}
            />
          </div>
        </>
      )}
      {installOpen && <InstallDialog onClose={() => setInstallOpen(false)} />}
    </Card>
  );
}

function InstallDialog({ onClose }: { onClose: () => void }) {
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const state = updateState.value;
  const installing = sending || state?.installing === true;
  const version = state?.available?.version ?? '';
  const confirm = async () => {
    setError(null);
    setSending(true);
    try {
      await invoke('app_update_install');
    } catch (e) {
      setError(t(updateErrorText(errorKey(e))));
    } finally {
      setSending(false);
    }
  };
  return (
    <Dialog
      open
      title={t('update.installTitle', { version })}
      width={480}
      dismissable={!installing}
      onClose={onClose}
      class="install-dialog"
      footer={
        <>
          <Button variant="primary" busy={installing} onClick={() => void confirm()}>
            {t('update.installConfirm')}
          </Button>
          <button type="button" class="btn btn-default" autofocus disabled={installing} onClick={onClose}>
            {t('cancel')}
          </button>
        </>
      }
    >
      <p>{t('update.installBody')}</p>
      {state?.installing && <StateLineView />}
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}

function LinkRow({ label, value, onClick }: { label: string; value?: string; onClick: () => void }) {
  return (
    <button type="button" class="link-row" onClick={onClick}>
      <span class="link-label">{label}</span>
      {value !== undefined && (
        <span class="link-value muted" dir="ltr">
          {value}
        </span>
      )}
      <span class="link-mark" aria-hidden="true">
        {'\u2197'}
      </span>
    </button>
  );
}

function SupportCard() {
  const [saving, setSaving] = useState(false);
  // The chat row shows only when the build gives the chat's link; a failed read hides it.
  const [chatUrl, setChatUrl] = useState<string | null>(null);
  useEffect(() => {
    invoke('diag_state').then(
      (state) => setChatUrl(supportChatUrl(state)),
      () => setChatUrl(null),
    );
  }, []);
  const lang = currentLanguage();
  const page = (p: SitePage) => () => openLink(siteUrl(p, lang));
  const copyEmail = () => {
    navigator.clipboard?.writeText(SUPPORT_EMAIL).then(
      () => toast('success', t('about.emailCopied')),
      () => toast('error', t('genericError')),
    );
  };
  const save = async () => {
    setSaving(true);
    try {
      if (await saveDiagnosticsPackage()) toast('success', t('diag.saved'));
    } catch {
      toast('error', t('diag.failed'));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Card title={t('about.support')} tip={t('about.supportInfo')} class="support-card">
      <div class="link-rows">
        <LinkRow label={t('about.email')} value={SUPPORT_EMAIL} onClick={copyEmail} />
        {chatUrl && <LinkRow label={t('about.whatsapp')} onClick={() => openLink(chatUrl)} />}
        <LinkRow label={t('about.helpCenter')} onClick={page('docs/')} />
        <LinkRow label={t('about.contact')} onClick={page('contact')} />
      </div>
      <p class="muted">{t('diag.about')}</p>
      <Button busy={saving} onClick={() => void save()}>
        {t('diag.save')}
      </Button>
    </Card>
  );
}

function LegalCard() {
  const lang = currentLanguage();
  return (
    <Card title={t('about.legal')} tip={t('about.legalInfo')} class="legal-card">
      <div class="link-rows">
        <LinkRow label={t('about.eula')} onClick={() => openLink(siteUrl('eula', lang))} />
        <LinkRow label={t('about.privacy')} onClick={() => openLink(siteUrl('privacy', lang))} />
        <LinkRow label={t('about.terms')} onClick={() => openLink(siteUrl('policy', lang))} />
      </div>
    </Card>
  );
}
