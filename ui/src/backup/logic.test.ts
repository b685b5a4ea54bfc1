import { describe, expect, it } from 'vitest';
import { backupErrorText, backupMoney, backupSize, kindLabel, staleDays, type RestorePreview } from './logic';

describe('backup texts', () => {
  it.each([
    ['daily', 'backup.kindDaily'],
    ['manual', 'backup.kindManual'],
    ['before_update', 'backup.kindBeforeUpdate'],
    ['before_restore', 'backup.kindBeforeRestore'],
    ['something new', 'backup.kindBeforeRestore'],
  ])('kind %s is labelled %s', (kind, key) => expect(kindLabel(kind)).toBe(key));

  it('shows sizes in kilobytes below one mebibyte and megabytes from there, one decimal at most', () => {
    expect(backupSize(512, 'en')).toBe('0.5 kB');
    expect(backupSize(1_048_575, 'en')).toBe('1,024 kB');
    expect(backupSize(1_048_576, 'en')).toBe('1 MB');
    expect(backupSize(1_572_864, 'en')).toBe('1.5 MB');
  });

  it('warns from two whole days without a backup', () => {
    const now = 1_800_000_000;
    const entry = (hours: number) => ({ name: 'b', bytes: 1, kind: 'daily', created_at: now - hours * 3600 });
    expect(staleDays(undefined, now)).toBeNull();
    expect(staleDays(entry(47), now)).toBeNull();
    expect(staleDays(entry(48), now)).toBe(2);
    expect(staleDays(entry(24 * 9 + 5), now)).toBe(9);
  });

  it.each([
    ['backup.unreadable', 'backup.errorUnreadable'],
    ['backup.damaged', 'backup.errorDamaged'],
    ['backup.newer_schema', 'backup.errorNewer'],
    ['backup.too_large', 'backup.errorTooLarge'],
    ['backup.second_unwritable', 'backup.errorSecondLocation'],
    ['backup.second_same', 'backup.errorSecondSame'],
    ['backup.not_found', 'backup.restoreFailed'],
    ['access.denied', 'accessDenied'],
    ['database unavailable', 'backup.failed'],
  ])('error %s reads %s', (key, text) => expect(backupErrorText(key)).toBe(text));

  it.each([
    ['backup.failed', 'backup.checkFailed'],
    ['database unavailable', 'backup.checkFailed'],
    ['backup.damaged', 'backup.errorDamaged'],
    ['backup.too_large', 'backup.errorTooLarge'],
  ])('while checking an archive, error %s reads %s', (key, text) =>
    expect(backupErrorText(key, 'check')).toBe(text),
  );

  it("shows the ledger total in the backup's own currency and digits", () => {
    const preview = (minor: number, digits: number, symbol: string): RestorePreview => ({
      id: 'r',
      replaces_data: true,
      created_at: 0,
      app_version: '1.0.0',
      counts: { members: 0, vouchers: 0, ledger_rows: 0, ledger_total_minor: minor },
      currency_symbol: symbol,
      fraction_digits: digits,
    });
    expect(backupMoney(preview(123456, 2, '€'))).toMatch(/^1,?234\.56 €$/);
    expect(backupMoney(preview(5, 0, ''))).toBe('5');
  });
});
