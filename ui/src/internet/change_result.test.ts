import { describe, expect, it } from 'vitest';
import type { ConfigOutcome } from '../gateway/config_transaction';
import { changeDone, changeErrorKey } from './change_result';

describe('results of a change in the internet tabs', () => {
  it.each<[ConfigOutcome, boolean, string | null]>([
    [{ outcome: 'applied' }, true, null],
    // Written and applied beside another pending change: not a failure, so nobody saves it twice.
    [{ outcome: 'awaitingConfirm', revision: 7, seconds: 60 }, true, null],
    [{ outcome: 'conflict' }, false, 'changeConflict'],
    [{ outcome: 'invalid', problems: [{ message: 'no' }] }, false, 'internet.validation.rejected'],
    [{ outcome: 'failed', offline: true }, false, 'internet.validation.saveFailed'],
    [{ outcome: 'failed', offline: false }, false, 'internet.validation.saveFailed'],
  ])('%j: done %s, message %s', (result, done, key) => {
    expect(changeDone(result)).toBe(done);
    expect(changeErrorKey(result)).toBe(key);
  });
});
