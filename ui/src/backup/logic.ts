// The backup card's texts and sums: kind labels, sizes, how stale the latest backup is, error texts and the money
// of a backup's own currency.
import { currentLanguage } from '../i18n/language';
import { formatMoney } from '../wifi/display';

export interface BackupEntry {
  name: string;
  bytes: number;
  kind: string;
  created_at: number;
  [field: string]: unknown;
}

export interface BackupOverview {
  backups: BackupEntry[];
  second_dir: string | null;
  second_error: string | null;
}

export interface RestorePreview {
  id: string;
  replaces_data: boolean;
  created_at: number;
  app_version: string;
  counts: { members: number; vouchers: number; ledger_rows: number; ledger_total_minor: number };
  currency_symbol: string;
  fraction_digits: number;
}

export const COLLAPSED_ROWS = 5;
export const DAY_SECS = 86_400;
export const STALE_DAYS = 2;

export function kindLabel(kind: string): string {
  switch (kind) {
    case 'daily':
      return 'backup.kindDaily';
    case 'manual':
      return 'backup.kindManual';
    case 'before_update':
      return 'backup.kindBeforeUpdate';
    default:
      return 'backup.kindBeforeRestore';
  }
}

/** Megabytes from one mebibyte up, else kilobytes; at most one decimal. */
export function backupSize(bytes: number, lang: string = currentLanguage()): string {
  const mb = bytes / 1_048_576;
  const [value, unit] = mb >= 1 ? [mb, 'megabyte'] : [bytes / 1024, 'kilobyte'];
  return new Intl.NumberFormat(lang, { style: 'unit', unit, unitDisplay: 'short', maximumFractionDigits: 1 }).format(value);
}

/** Whole days since the latest backup when that is worth a warning, else null. */
export function staleDays(latest: BackupEntry | undefined, nowSecs: number): number | null {
  if (!latest) return null;
  const days = Math.floor((nowSecs - latest.created_at) / DAY_SECS);
  return days >= STALE_DAYS ? days : null;
}

/**
 * The text of a backup command's error. A failure to write while checking an archive is the disk's, not the
 * archive's: it reads as a check that could not be made, never as a backup that could not be made.
 */
export function backupErrorText(key: string, during: 'backup' | 'check' = 'backup'): string {
  switch (key) {
    case 'backup.unreadable':
      return 'backup.errorUnreadable';
    case 'backup.damaged':
      return 'backup.errorDamaged';
    case 'backup.newer_schema':
      return 'backup.errorNewer';
    case 'backup.too_large':
      return 'backup.errorTooLarge';
    case 'backup.second_unwritable':
      return 'backup.errorSecondLocation';
    case 'backup.second_same':
      return 'backup.errorSecondSame';
    case 'backup.not_found':
      return 'backup.restoreFailed';
    case 'access.denied':
      return 'accessDenied';
  }
  return during === 'check' ? 'backup.checkFailed' : 'backup.failed';
}

/** An amount in the backup's own currency. */
export function backupMoney(preview: RestorePreview): string {
  return formatMoney(preview.counts.ledger_total_minor, {
    fraction_digits: preview.fraction_digits,
    currency_symbol: preview.currency_symbol,
  });
}
