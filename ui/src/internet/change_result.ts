// How the internet tabs report the end of a configuration change. "awaitingConfirm" with automatic confirmation
// means the change was written and applied on top of another change that still waits for its confirmation: it
// is in, and the shell's banner asks about both, so it counts as done and only says that a change is waiting.
import type { ConfigOutcome } from '../gateway/config_transaction';
import { translate as t } from '../i18n/language';
import { toast } from '../ui/toasts';

/** Whether the change is written: "applied", or joined to the change that waits for confirmation. */
export function changeDone(result: ConfigOutcome): boolean {
  return result.outcome === 'applied' || result.outcome === 'awaitingConfirm';
}

/** The dictionary key to show beside the control for a change that did not go in; null when it did. */
export function changeErrorKey(result: ConfigOutcome): string | null {
  switch (result.outcome) {
    case 'applied':
    case 'awaitingConfirm':
      return null;
    case 'conflict':
      return 'changeConflict';
    case 'invalid':
      return 'internet.validation.rejected';
    default:
      return 'internet.validation.saveFailed';
  }
}

/** Tells that a change now waits for confirmation together with the one before it. */
export function notePending(result: ConfigOutcome): void {
  if (result.outcome === 'awaitingConfirm') toast('warning', t('changePendingElsewhere'));
}
