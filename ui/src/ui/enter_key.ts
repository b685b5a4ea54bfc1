// Enter in a form dialog: which key presses run the dialog's Save, and a Save that runs once at a time.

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
 * Whether this key press runs the dialog's Save: Enter, first press only (a held key does not save again), with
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
 * nothing, so Enter pressed twice, or Enter and a click, before the dialog shows itself busy save once.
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
