// The gateway updates screen: the version the gateway runs, the update it found, how updates may be installed,
// and the buttons to approve, install at once or look for one now.
import { useEffect, useMemo } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { dateTimeOfStamp, number } from '../i18n/format';
import { currentLanguage, translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import type { ScreenProps } from '../shell/screens';
import { Banner, Button, Card, Dialog, SelectField } from '../ui/components';
import { sizeText, statusLine, UpdatesModel, type UpdateMode } from './updates';
import '../lan/lan.css';

export function UpdatesView(_props: ScreenProps) {
  const model = useMemo(() => new UpdatesModel(gatewayApi), []);
  useEffect(() => {
    model.start();
    return () => model.stop();
  }, []);

  const s = model.state.value;
  const error = model.error.value;
  const effective = model.effectiveState;
  const line = statusLine(s, effective, model.manualOnly, { dateTime: dateTimeOfStamp, number });
  const pending = s && s.pending && typeof s.pending === 'object' ? s.pending : null;
  const lastError = s && typeof s.last_error === 'string' ? s.last_error : null;
  return (
    <div class="screen lan-screen" data-screen="updates" data-reads={model.readsDone.value}>
      <h1 class="screen-title">{t('updateTitle')}</h1>
      <Card title={t('updateTitle')} subtitle={t('updateSubtitle')}>
        {error && <Banner kind="danger">{t(error)}</Banner>}
        {s === null ? (
          !error && <p class="muted">{t('loading')}</p>
        ) : (
          <>
            <dl class="facts update-facts">
              <div class="fact">
                <dt class="muted">{t('updateInstalled')}</dt>
                <dd>
                  <span dir="ltr">{s.installed_version ?? '-'}</span>
                </dd>
              </div>
              {pending && (
                <div class="fact">
                  <dd class="update-available">
                    {t('updateAvailable', { version: isolate(pending.version) })}
                    {' · '}
                    {sizeText(typeof pending.size_bytes === 'number' ? pending.size_bytes : 0, currentLanguage())}
                    {pending.notes ? <div class="update-notes muted">{pending.notes}</div> : null}
                  </dd>
                </div>
              )}
              <div class="fact">
                <dt class="muted">{t('updateLastChecked')}</dt>
                <dd>{typeof s.last_check_at === 'number' ? dateTimeOfStamp(s.last_check_at) : t('updateNever')}</dd>
              </div>
            </dl>
            <div class="update-mode">
              <SelectField<UpdateMode>
                id="update-mode"
                label={t('updateMode')}
                value={s.mode === 'server_approved' ? 'server_approved' : 'automatic'}
                options={[
                  { value: 'automatic', label: t('updateModeAutomatic') },
                  { value: 'server_approved', label: t('updateModeApproved') },
                ]}
                onChange={(mode) => void model.setMode(mode)}
                disabled={model.modeBusy.value}
              />
            </div>
            <p class={'update-line tone-dot tone-' + line.tone} data-line={line.key}>
              {t(line.key, line.params)}
            </p>
            {lastError !== null && (
              <p class="tone-warning update-last-error">
                {t('updateCheckFailed')} <span dir="auto">{lastError}</span>
              </p>
            )}
            <div class="update-actions">
              {model.showApprove && (
                <Button variant="primary" busy={model.approveBusy.value} onClick={() => void model.approve()}>
                  {t('updateApprove')}
                </Button>
              )}
              {model.showUpdateNow && <Button onClick={() => (model.dialogOpen.value = true)}>{t('updateNow')}</Button>}
              <Button busy={model.checkBusy.value} disabled={model.checkDisabled} onClick={() => void model.check()}>
                {t('updateCheckNow')}
              </Button>
            </div>
          </>
        )}
      </Card>
      <Dialog
        open={model.dialogOpen.value}
        title={t('updateNow')}
        onClose={() => (model.dialogOpen.value = false)}
        footer={
          <>
            <Button onClick={() => (model.dialogOpen.value = false)}>{t('cancel')}</Button>
            <Button variant="primary" onClick={() => void model.applyNow()}>
              {t('updateConfirmYes')}
            </Button>
          </>
        }
      >
        <p>{t('updateConfirmBody')}</p>
      </Dialog>
    </div>
  );
}
