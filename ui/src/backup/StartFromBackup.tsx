// The welcome wizard's third way in, for a desk moving to a new computer: pick a backup archive and restore it
// through the backup card's own summary and confirmation.
import { useState } from 'preact/hooks';
import { errorKey, invoke } from '../bridge';
import { translate as t } from '../i18n/language';
import { Button } from '../ui/components';
import { RestoreDialog } from './BackupCard';
import { backupErrorText, type RestorePreview } from './logic';

export function StartFromBackup() {
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [preview, setPreview] = useState<RestorePreview | null>(null);
  // The application asks for the archive itself; a cancelled file dialog answers null and opens nothing.
  const start = async () => {
    if (checking) return;
    setChecking(true);
    setError(null);
    try {
      const found = await invoke<RestorePreview | null>('backup_restore_check', { name: null });
      if (found) setPreview(found);
    } catch (e) {
      setError(t(backupErrorText(errorKey(e), 'check')));
    } finally {
      setChecking(false);
    }
  };
  return (
    <div class="welcome-moving">
      <p class="muted">{t('backup.welcomeMoving')}</p>
      <Button busy={checking} onClick={() => void start()}>
        {t('backup.welcomeStart')}
      </Button>
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
      <RestoreDialog preview={preview} onClose={() => setPreview(null)} />
    </div>
  );
}
