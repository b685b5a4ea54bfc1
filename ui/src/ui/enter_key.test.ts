import { describe, expect, it } from 'vitest';
import { enterRunsMain, enterSaves, firstFocus, mainButton, oneAtATime, type DialogControl, type EnterKey } from './enter_key';

const enter: EnterKey = {
  key: 'Enter',
  keyCode: 13,
  isComposing: false,
  repeat: false,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  defaultPrevented: false,
};
const textInput = { tagName: 'INPUT', type: 'text' };

describe('enterSaves', () => {
  it.each([
    ['a text field', textInput, true],
    ['an input without a type', { tagName: 'INPUT', type: '' }, true],
    ['a password field', { tagName: 'INPUT', type: 'password' }, true],
    ['an e-mail field', { tagName: 'INPUT', type: 'email' }, true],
    ['a number field', { tagName: 'INPUT', type: 'number' }, true],
    ['a search field', { tagName: 'input', type: 'search' }, true],
    ['a text area: Enter is a new line', { tagName: 'TEXTAREA', type: 'textarea' }, false],
    ['a select: Enter is its own', { tagName: 'SELECT', type: 'select-one' }, false],
    ['a button: Enter presses it', { tagName: 'BUTTON', type: 'button' }, false],
    ['a switch', { tagName: 'INPUT', type: 'checkbox' }, false],
    ['a radio button', { tagName: 'INPUT', type: 'radio' }, false],
    ['a file chooser', { tagName: 'INPUT', type: 'file' }, false],
    ['a range', { tagName: 'INPUT', type: 'range' }, false],
    ['the dialog itself', { tagName: 'DIALOG' }, false],
    ['a summary', { tagName: 'SUMMARY' }, false],
  ])('Enter in %s: %s', (_, target, saves) => {
    expect(enterSaves(enter, target)).toBe(saves);
  });

  it.each<[string, Partial<EnterKey>, boolean]>([
    ['another key', { key: 'a', keyCode: 65 }, false],
    ['Escape', { key: 'Escape', keyCode: 27 }, false],
    ['Enter while an input method composes', { isComposing: true }, false],
    ['the Enter that ends a composition in WebKit', { keyCode: 229 }, false],
    ['Enter held down', { repeat: true }, false],
    ['Ctrl+Enter', { ctrlKey: true }, false],
    ['Alt+Enter', { altKey: true }, false],
    ['Meta+Enter', { metaKey: true }, false],
    ['Enter the field took for itself', { defaultPrevented: true }, false],
  ])('%s in a text field saves: %s', (_, change, saves) => {
    expect(enterSaves({ ...enter, ...change }, textInput)).toBe(saves);
  });
});

describe('oneAtATime', () => {
  it('runs a second action only once the first one has settled, whether it succeeded or failed', async () => {
    const run = oneAtATime();
    const calls: string[] = [];
    let settle = (_ok: boolean) => undefined as void;
    const slow = (name: string) => () => {
      calls.push(name);
      return new Promise<void>((resolve, reject) => {
        settle = (ok) => (ok ? resolve() : reject(new Error('refused')));
      });
    };
    run(slow('first'));
    run(slow('second'));
    expect(calls).toEqual(['first']);
    settle(false);
    await Promise.resolve();
    await Promise.resolve();
    run(slow('third'));
    run(slow('fourth'));
    expect(calls).toEqual(['first', 'third']);
    settle(true);
    await Promise.resolve();
    await Promise.resolve();
    run(slow('fifth'));
    expect(calls).toEqual(['first', 'third', 'fifth']);
  });

  it('does not hold back after an action that gave no promise', () => {
    const run = oneAtATime();
    let count = 0;
    run(() => {
      count++;
    });
    run(() => {
      count++;
    });
    expect(count).toBe(2);
  });
});

// The controls of a dialog in the order they stand: body fields first, then the footer's buttons.
const field: DialogControl = {};
const cancel: DialogControl = { footer: 'other' };
const danger: DialogControl = { footer: 'danger' };
const primary: DialogControl = { footer: 'primary' };
const off = (c: DialogControl): DialogControl => ({ ...c, disabled: true });
const marked = (c: DialogControl): DialogControl => ({ ...c, autofocus: true });

describe('firstFocus', () => {
  it.each<[string, DialogControl[], number]>([
    ['a voucher cancel: Cancel, not the red button before it', [danger, cancel], 1],
    ['a delete whose Cancel comes first', [cancel, danger], 0],
    ['a danger confirmation with a switch to tick: Cancel, not the switch', [field, cancel, off(danger)], 1],
    ['a danger confirmation whose Cancel is marked', [field, danger, marked(cancel)], 2],
    ['a danger confirmation with a text button before Cancel', [field, danger, { footer: 'other' }, cancel], 2],
    ['a danger confirmation whose only other button is disabled: the dialog', [danger, off(cancel)], -1],
    ['a form: its first field', [field, field, primary, cancel], 0],
    ['a form whose first field is disabled', [off(field), field, primary, cancel], 1],
    ['a form with a field marked autofocus', [field, marked(field), primary, cancel], 1],
    ['a disabled control marked autofocus does not take it', [field, marked(off(field)), primary, cancel], 0],
    ['a form with a delete beside Save: the first field', [field, danger, primary, cancel], 0],
    ['a notice with only Close', [cancel], 0],
    ['no controls: the dialog', [], -1],
  ])('%s', (_, controls, index) => {
    expect(firstFocus(controls)).toBe(index);
  });
});

describe('enterRunsMain', () => {
  it.each<[string, DialogControl[], boolean]>([
    ['a form with Save enabled', [field, primary, cancel], true],
    ['a pack with Create after Cancel', [field, cancel, primary], true],
    ['Save disabled (busy, or the form cannot be sent)', [field, off(primary), cancel], false],
    ['a danger main button', [field, danger, cancel], false],
    ['a disabled danger main button', [field, off(danger), cancel], false],
    ['Save beside a delete: Save is the main button', [field, danger, primary, cancel], true],
    ['only Close and other plain buttons', [field, cancel, cancel], false],
    ['no footer', [field], false],
  ])('%s: %s', (_, controls, runs) => {
    expect(enterRunsMain(controls)).toBe(runs);
  });

  it('picks the primary button as the main one, a danger one only without it', () => {
    expect(mainButton([field, danger, primary, cancel])).toBe(2);
    expect(mainButton([field, cancel, danger])).toBe(2);
    expect(mainButton([field, cancel])).toBe(-1);
  });
});
