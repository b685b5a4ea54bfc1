// The keyboard in a dialog: which key presses run the dialog's main button, which button that is, where the focus
// goes when the dialog opens, and a main action that runs once at a time.

/** What the rule reads of a key event. */
export interface EnterKey {
  key: string;
  keyCode: number;
  isComposing: boolean;
  repeat: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  defaultPrevented: boolean;
}

/** What the rule reads of the element that had the focus. */
export interface EnterTarget {
  tagName: string;
  type?: string;
}

// The inputs that hold one line of text; Enter in any other control (a text area, a select, a button, a check
// box) keeps that control's own meaning.
const SINGLE_LINE = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number', 'date', 'time', 'datetime-local', 'month', 'week']);

/**
 * Whether this key press runs the dialog's main button (a form dialog's Save): Enter, first press only (a held key does not save again), with
 * no modifier but Shift, not taken by the field itself, and not while an input method composes a character (that
 * Enter commits the character; WebKit marks it only with key code 229), in a single-line text field.
 */
export function enterSaves(e: EnterKey, target: EnterTarget): boolean {
  if (e.key !== 'Enter' || e.defaultPrevented || e.repeat) return false;
  if (e.isComposing || e.keyCode === 229) return false;
  if (e.altKey || e.ctrlKey || e.metaKey) return false;
  return target.tagName.toUpperCase() === 'INPUT' && SINGLE_LINE.has((target.type || 'text').toLowerCase());
}

/**
 * A runner of one action at a time: while the promise of the last action it ran is pending, a new call does
 * nothing, so Enter pressed twice, or Enter and a click, before the dialog shows itself busy run it once.
 */
export function oneAtATime(): (action: () => unknown) => void {
  let running = false;
  return (action) => {
    if (running) return;
    const result = action();
    if (!(result instanceof Promise)) return;
    running = true;
    const done = () => {
      running = false;
    };
    result.then(done, done);
  };
}

/** What the rules read of one of a dialog's controls (its fields and buttons, body and footer). */
export interface DialogControl {
  /** Only the footer's buttons: "danger", "primary", or "other" for Cancel, Close and the like. */
  footer?: 'danger' | 'primary' | 'other';
  autofocus?: boolean;
  disabled?: boolean;
}

/** The dialog's main button: the footer's first primary button, else its first danger one; -1 for neither. */
export function mainButton(controls: readonly DialogControl[]): number {
  const primary = controls.findIndex((c) => c.footer === 'primary');
  return primary >= 0 ? primary : controls.findIndex((c) => c.footer === 'danger');
}

/**
 * Whether Enter in a single-line field runs the main button: only an enabled one that is not a danger one (a
 * delete, a refund, a take-over is never one key press away).
 */
export function enterRunsMain(controls: readonly DialogControl[]): boolean {
  const main = controls[mainButton(controls)];
  return main !== undefined && main.footer === 'primary' && !main.disabled;
}

/**
 * The control that has the focus when the dialog opens; -1 for the dialog itself. The one marked autofocus;
 * else, when the main button is a danger one, the footer's first enabled button that is not (Cancel), so that
 * Enter or a space right after opening does nothing harmful; else the first enabled control.
 */
export function firstFocus(controls: readonly DialogControl[]): number {
  const usable = (c: DialogControl) => !c.disabled;
  const marked = controls.findIndex((c) => c.autofocus && usable(c));
  if (marked >= 0) return marked;
  if (controls[mainButton(controls)]?.footer === 'danger') {
    return controls.findIndex((c) => usable(c) && c.footer !== undefined && c.footer !== 'danger');
  }
  return controls.findIndex(usable);
}
