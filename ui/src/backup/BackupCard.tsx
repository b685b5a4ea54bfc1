// The backups of the application: the latest one and the list, Back up now, a copy elsewhere, the second folder,
// and restoring from the list or from a file after a check and a confirmation.
import { useEffect, useState } from 'preact/hooks';
import { accessSession } from '../access/session';
import { errorKey, invoke } from '../bridge';
import { dateTimeOfStamp, number } from '../i18n/format';
import { translate as t } from '../i18n/language';
import { RESTORED_KEY } from '../shell/store';
import { ActionsMenu, Banner, Button, Card, Dialog } from '../ui/components';
import { toast } from '../ui/toasts';
import {
  backupErrorText,
  backupMoney,
  backupSize,
  COLLAPSED_ROWS,
  kindLabel,
  staleDays,
  type BackupEntry,
  type BackupOverview,
  type RestorePreview,
} from './logic';
import './backup.css';

const fail = (e: unknown) => toast('error', t(backupErrorText(errorKey(e))));

function KindBadge({ kind }: { kind: string }) {
  return <span class={'badge badge-kind-' + kind}>{t(kindLabel(kind))}</span>;
}

export function BackupCard() {
  const [overview, setOverview] = useState<BackupOverview | null>(null);
  const [loading, setLoading] = useState(true);
  const [backingUp, setBackingUp] = useState(false);
  const [folderBusy, setFolderBusy] = useState(false);
  const [checking, setChecking] = useState(false);
  const [copying, setCopying] = useState(false);
  const [showAll, setShowAll] = useState(false);
  const [preview, setPreview] = useState<RestorePreview | null>(null);
  const admin = accessSession.session.value?.role_id === 'admin';

  const load = async () => {
    try {
      setOverview(await invoke<BackupOverview>('backup_overview'));
    } catch (e) {
      fail(e);
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => void load(), []);

  const backUpNow = async () => {
    setBackingUp(true);
    try {
      await invoke('backup_now');
      toast('success', t('backup.saved'));
      await load();
    } catch (e) {
      fail(e);
    } finally {
      setBackingUp(false);
    }
  };
  const saveCopy = async (entry: BackupEntry) => {
    if (copying) return;
    setCopying(true);
    try {
      const path = await invoke<string | null>('backup_save_copy', { name: entry.name });
      if (path) toast('success', t('backup.copySaved'));
    } catch (e) {
      fail(e);
    } finally {
      setCopying(false);
    }
  };
  const folder = async (command: 'backup_second_dir_choose' | 'backup_second_dir_clear') => {
    setFolderBusy(true);
    try {
      setOverview(await invoke<BackupOverview>(command));
    } catch (e) {
      fail(e);
    } finally {
      setFolderBusy(false);
    }
  };
  const restore = async (name: string | null) => {
    if (checking) return;
    setChecking(true);
    try {
      const found = await invoke<RestorePreview | null>('backup_restore_check', { name });
      if (found) setPreview(found);
    } catch (e) {
      toast('error', t(backupErrorText(errorKey(e), 'check')));
    } finally {
      setChecking(false);
    }
  };

  let body;
  if (!overview) {
    body = loading ? <p class="muted">{t('loading')}</p> : null;
  } else {
    const latest = overview.backups[0];
    const stale = staleDays(latest, Date.now() / 1000);
    const rows = showAll ? overview.backups : overview.backups.slice(0, COLLAPSED_ROWS);
    body = (
      <>
        {stale !== null && <Banner kind="warning">{t('backup.stale', { days: stale })}</Banner>}
        {admin && overview.second_error && (
          <Banner
            kind="warning"
            actions={
              <Button busy={folderBusy} onClick={() => void folder('backup_second_dir_choose')}>
                {t('backup.changeFolder')}
              </Button>
            }
          >
            {t('backup.errorSecondLocation')}
          </Banner>
        )}
        <dl class="facts">
          <dt>{t('backup.lastBackup')}</dt>
          <dd class="backup-latest">
            {latest ? (
              <>
                {dateTimeOfStamp(latest.created_at)} · {backupSize(latest.bytes)} <KindBadge kind={latest.kind} />
                {admin && (
                  <Button class="btn-small" disabled={copying} onClick={() => void saveCopy(latest)}>
                    {t('backup.saveCopy')}
                  </Button>
                )}
              </>
            ) : (
              t('backup.never')
            )}
          </dd>
          {admin && (
            <>
              <dt>{t('backup.secondLocation')}</dt>
              <dd class="backup-second">
                {overview.second_dir ? (
                  <>
                    <span dir="ltr" class="mono">
                      {overview.second_dir}
                    </span>
                    <Button class="btn-small" busy={folderBusy} onClick={() => void folder('backup_second_dir_choose')}>
                      {t('backup.changeFolder')}
                    </Button>
                    <Button class="btn-small" disabled={folderBusy} onClick={() => void folder('backup_second_dir_clear')}>
                      {t('backup.removeFolder')}
                    </Button>
                  </>
                ) : (
                  <>
                    {t('backup.secondLocationNone')}
                    <Button class="btn-small" busy={folderBusy} onClick={() => void folder('backup_second_dir_choose')}>
                      {t('backup.chooseFolder')}
                    </Button>
                  </>
                )}
              </dd>
            </>
          )}
        </dl>
        {overview.backups.length === 0 ? (
          <p class="muted">{t('backup.empty')}</p>
        ) : (
          <table class="data-table backups-table">
            <thead>
              <tr>
                <th>{t('backup.colDate')}</th>
                <th>{t('backup.colKind')}</th>
                <th>{t('backup.colSize')}</th>
                {admin && <th />}
              </tr>
            </thead>
            <tbody>
              {rows.map((entry) => (
                <tr key={entry.name} data-name={entry.name} data-kind={entry.kind}>
                  <td>{dateTimeOfStamp(entry.created_at)}</td>
                  <td>
                    <KindBadge kind={entry.kind} />
                  </td>
                  <td>{backupSize(entry.bytes)}</td>
                  {admin && (
                    <td class="row-actions">
                      <ActionsMenu
                        items={[
                          { label: t('backup.saveCopy'), disabled: copying, onSelect: () => void saveCopy(entry) },
                          { label: t('backup.restore'), danger: true, disabled: checking, onSelect: () => void restore(entry.name) },
                        ]}
                      />
                    </td>
                  )}
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {overview.backups.length > COLLAPSED_ROWS && (
          <Button variant="ghost" onClick={() => setShowAll(!showAll)}>
            {showAll ? t('backup.showLess') : t('backup.showAll', { count: overview.backups.length })}
          </Button>
        )}
        {admin && (
          <div class="form-actions">
            <Button busy={checking} onClick={() => void restore(null)}>
              {t('backup.restoreFromFile')}
            </Button>
          </div>
        )}
      </>
    );
  }
  return (
    <Card
      title={t('backup.cardTitle')}
      tip={t('backup.cardAbout')}
      class="backup-card"
      actions={
        <Button variant="primary" busy={backingUp} onClick={() => void backUpNow()}>
          {t('backup.backUpNow')}
        </Button>
      }
    >
      {body}
      <RestoreDialog preview={preview} onClose={() => setPreview(null)} />
    </Card>
  );
}

/** Confirms a checked backup and applies it; the page reloads on success. */
export function RestoreDialog({
  preview,
  onClose,
  reload = () => window.location.reload(),
}: {
  preview: RestorePreview | null;
  onClose: () => void;
  reload?: () => void;
}) {
  const [understood, setUnderstood] = useState(false);
  const [failed, setFailed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);
  useEffect(() => {
    setUnderstood(false);
    setFailed(false);
    setError(null);
  }, [preview]);
  if (!preview) return null;
  const close = () => {
    if (applying) return;
    invoke('backup_restore_cancel').catch(() => undefined);
    onClose();
  };
  const apply = async () => {
    setApplying(true);
    setError(null);
    try {
      await invoke('backup_restore_apply', { id: preview.id });
      try {
        sessionStorage.setItem(RESTORED_KEY, '1');
      } catch {
        // the notice after the reload is a courtesy
      }
      reload();
    } catch (e) {
      setError(t(backupErrorText(errorKey(e))));
      setFailed(true);
      setApplying(false);
    }
  };
  const made = dateTimeOfStamp(preview.created_at);
  return (
    <Dialog
      open
      title={t('backup.restoreTitle')}
      width={520}
      dismissable={!applying}
      onClose={close}
      class="restore-dialog"
      footer={
        <>
          <Button
            variant={preview.replaces_data ? 'danger' : 'primary'}
            busy={applying}
            disabled={failed || (preview.replaces_data && !understood)}
            onClick={() => void apply()}
          >
            {t('backup.restoreConfirm')}
          </Button>
          <button type="button" class="btn btn-default" autofocus disabled={applying} onClick={close}>
            {t('cancel')}
          </button>
        </>
      }
    >
      <dl class="facts">
        <dt>{t('backup.summaryCreated')}</dt>
        <dd>{made}</dd>
        <dt>{t('backup.summaryVersion')}</dt>
        <dd dir="ltr">{preview.app_version}</dd>
        <dt>{t('backup.summaryMembers')}</dt>
        <dd>{number(preview.counts.members)}</dd>
        <dt>{t('backup.summaryVouchers')}</dt>
        <dd>{number(preview.counts.vouchers)}</dd>
        <dt>{t('backup.summaryLedger')}</dt>
        <dd>{number(preview.counts.ledger_rows)}</dd>
        <dt>{t('backup.summaryLedgerTotal')}</dt>
        <dd class="money">{backupMoney(preview)}</dd>
      </dl>
      {preview.replaces_data && (
        <>
          <Banner kind="warning">{t('backup.restoreWarning', { date: made })}</Banner>
          <label class="check-row">
            <input
              id="restore-understood"
              type="checkbox"
              checked={understood}
              disabled={applying}
              onChange={(e) => setUnderstood((e.currentTarget as HTMLInputElement).checked)}
            />
            {t('backup.restoreUnderstand')}
          </label>
        </>
      )}
      {applying && <p class="muted">{t('backup.restoring')}</p>}
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
