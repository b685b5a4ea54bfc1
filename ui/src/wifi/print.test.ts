import { describe, expect, it } from 'vitest';
import { cutSheets, effectiveLayout, slipHeightMm, slipPageRule, slipPrintPaper } from './print_layout';
import { A4_PAPER, makePrinter, printProblemOf, printProblemText, type PrintDeps } from './print';

describe('A4 layouts', () => {
  it.each([
    [10, '2x5', [10]],
    [11, '2x8', [11]],
    [17, '3x8', [17]],
    [25, '3x8', [24, 1]],
  ])('%i vouchers on auto give %s sheets of %j', (count, layout, sizes) => {
    const eff = effectiveLayout('auto', count);
    expect(eff).toBe(layout);
    expect(cutSheets(Array.from({ length: count }, (_, i) => i), eff).map((s) => s.length)).toEqual(sizes);
  });

  it('sizes the slip page from the tallest slip', () => {
    expect(slipHeightMm(300)).toBe(82);
    expect(slipPageRule('mm58', 82)).toBe('@page { size: 58mm 86mm; margin: 2mm; }');
    expect(slipPageRule('mm80', 82)).toBe('@page { size: 80mm 88mm; margin: 3mm; }');
    expect(slipPageRule('mm58', null)).toContain('58mm 297mm');
  });

  // The desktop window's engine ignores the page rule: the same paper goes to the print command.
  it.each([
    ['mm58', 82, { width_mm: 58, height_mm: 86, margin_mm: 2 }],
    ['mm80', 82, { width_mm: 80, height_mm: 88, margin_mm: 3 }],
    ['mm58', null, { width_mm: 58, height_mm: 297, margin_mm: 2 }],
  ])('a %s slip measured at %s mm prints on %j', (width, height, paper) => {
    expect(slipPrintPaper(width, height)).toEqual(paper);
  });
});

// A hand-driven clock and window for the print flow.
function rig(reply: Promise<unknown>) {
  let time = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  const listeners = new Map<string, Set<() => void>>();
  const classes = new Set<string>();
  const calls: [string, object | undefined][] = [];
  const deps: PrintDeps = {
    call: (name, args) => {
      calls.push([name, args]);
      return reply;
    },
    body: { classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c) } },
    win: {
      addEventListener: (type, fn) => {
        if (!listeners.has(type)) listeners.set(type, new Set());
        listeners.get(type)!.add(fn);
      },
      removeEventListener: (type, fn) => listeners.get(type)?.delete(fn),
    },
    setTimeout: (fn, ms) => {
      timers.set(next, { at: time + ms, fn });
      return next++;
    },
    clearTimeout: (h) => timers.delete(h as number),
  };
  const advance = async (ms: number) => {
    const end = time + ms;
    for (;;) {
      await Promise.resolve();
      await Promise.resolve();
      const due = [...timers.entries()].filter(([, x]) => x.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      timers.delete(due[0]);
      time = due[1].at;
      due[1].fn();
    }
    time = end;
    await Promise.resolve();
  };
  const fire = (type: string) => [...(listeners.get(type) ?? [])].forEach((fn) => fn());
  return { deps, advance, fire, classes, listeners, calls };
}

const SLIP = { width_mm: 58, height_mm: 86, margin_mm: 2 };

describe('the print flow', () => {
  it('asks the print command for the paper it was given', async () => {
    const r = rig(Promise.resolve({ dialog_closed: true }));
    void makePrinter(r.deps)('slip-printing', SLIP);
    await r.advance(100);
    expect(r.calls).toEqual([['print_window', { paper: SLIP }]]);
  });

  it('settles 1.5 s after a dialog that answered closed, keeping the class for two minutes', async () => {
    const r = rig(Promise.resolve({ dialog_closed: true }));
    let result: boolean | null = null;
    void makePrinter(r.deps)('slip-printing', SLIP).then((v) => (result = v));
    await r.advance(1000);
    expect(result).toBeNull();
    await r.advance(600);
    expect(result).toBe(true);
    expect(r.classes.has('slip-printing')).toBe(true);
    await r.advance(120_000);
    expect(r.classes.has('slip-printing')).toBe(false);
  });

  it('waits for a window signal when the dialog is still open, then drops every listener', async () => {
    const r = rig(Promise.resolve({ dialog_closed: false }));
    let result: boolean | null = null;
    void makePrinter(r.deps)('sheet-printing', A4_PAPER).then((v) => (result = v));
    await r.advance(5000);
    expect(result).toBeNull();
    r.fire('focus');
    await r.advance(1500);
    expect(result).toBe(true);
    expect([...r.listeners.values()].every((s) => s.size === 0)).toBe(true);
  });

  // The window answers print_window once its print is over, and WebKit's afterprint may come before or after
  // that answer; a failed print shows as failed either way, and a cancelled dialog (answered as closed) stays quiet.
  it.each([
    ['a failure answered before afterprint', ['fail', 'afterprint'], 'failed: Invalid page range'],
    ['a failure answered after afterprint', ['afterprint', 'fail'], 'failed: Invalid page range'],
    ['a cancelled dialog', ['closed'], 'printed'],
    ['a print answered before afterprint', ['closed', 'afterprint'], 'printed'],
    ['a print answered after afterprint', ['afterprint', 'closed'], 'printed'],
    ['a dialog that may still be open, then afterprint', ['open', 'afterprint'], 'printed'],
    ['afterprint, then a dialog that may still be open', ['afterprint', 'open'], 'printed'],
  ])('%s', async (_name, steps, want) => {
    let answer!: (v: unknown) => void;
    let refuse!: (e: unknown) => void;
    const r = rig(
      new Promise((res, rej) => {
        answer = res;
        refuse = rej;
      }),
    );
    let outcome = 'pending';
    void makePrinter(r.deps)('slip-printing', SLIP).then(
      () => (outcome = 'printed'),
      (e: Error) => (outcome = 'failed: ' + e.message),
    );
    await r.advance(100);
    for (const step of steps) {
      if (step === 'afterprint') r.fire('afterprint');
      else if (step === 'fail') refuse(new Error('Invalid page range'));
      else answer({ dialog_closed: step === 'closed' });
      await r.advance(5000);
      // The page's signal alone settles nothing while the window's answer may still say the print failed.
      if (step === 'afterprint' && steps[0] === 'afterprint') expect(outcome).toBe('pending');
    }
    expect(outcome).toBe(want);
    expect(r.classes.has('slip-printing')).toBe(want === 'printed');
    expect([...r.listeners.values()].every((set) => set.size === 0)).toBe(true);
  });

  it('ends after ten minutes when afterprint came and the answer never does', async () => {
    const r = rig(new Promise(() => {}));
    let result: boolean | null = null;
    void makePrinter(r.deps)('slip-printing', SLIP).then((v) => (result = v));
    await r.advance(100);
    r.fire('afterprint');
    await r.advance(599_000);
    expect(result).toBeNull();
    await r.advance(2_600);
    expect(result).toBe(true);
  });

  it('removes the class and rejects when print_window fails', async () => {
    const r = rig(Promise.reject(new Error('access.signed_out')));
    const p = makePrinter(r.deps)('slip-printing', SLIP);
    const outcome = p.then(() => 'ok', (e: Error) => e.message);
    await r.advance(100);
    expect(await outcome).toBe('access.signed_out');
    expect(r.classes.size).toBe(0);
  });

  it('takes the previous class off when a second print starts', async () => {
    const r = rig(Promise.resolve({ dialog_closed: true }));
    const print = makePrinter(r.deps);
    void print('slip-printing', SLIP);
    await r.advance(2000);
    void print('sheet-printing', A4_PAPER);
    expect([...r.classes]).toEqual(['sheet-printing']);
  });
});

describe('a print that will not come out', () => {
  const problem = (state: string, message: string) =>
    new Error('print.not_printed ' + JSON.stringify({ printer: 'Kitchen receipt', state, message }));

  it.each([
    ['paused', 'Paper out', 'Not printed on Kitchen receipt: the printer is paused (Paper out). Print again or choose another printer.'],
    ['rejecting', '', 'Not printed on Kitchen receipt: the printer does not accept jobs. Print again or choose another printer.'],
    ['job_aborted', '', 'Not printed on Kitchen receipt: the job was aborted by an error. Print again or choose another printer.'],
    ['job_stopped', 'Cover open', 'Not printed on Kitchen receipt: the job was stopped (Cover open). Print again or choose another printer.'],
    ['job_canceled', '', 'Not printed on Kitchen receipt: the job was cancelled. Print again or choose another printer.'],
    // a state this page does not know is told in the print system's own words
    ['something_new', 'Toner low', 'Not printed on Kitchen receipt: Toner low. Print again or choose another printer.'],
  ])('names the printer and says %s', (state, message, text) => {
    const p = printProblemOf(problem(state, message));
    expect(p).toEqual({ printer: 'Kitchen receipt', state, message });
    expect(printProblemText(p!)).toBe(text);
  });

  it.each([
    ['another failure', new Error('Invalid page range')],
    ['a damaged problem', new Error('print.not_printed {"printer":')],
    ['no object', new Error('print.not_printed null')],
  ])('is not read from %s', (_, error) => {
    expect(printProblemOf(error)).toBeNull();
  });
});
