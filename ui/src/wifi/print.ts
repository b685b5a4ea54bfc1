// The one print flow of the front end: a body class switches the document into a print mode, `print_window`
// opens the system's print dialog on the paper the view names (the desktop window's engine does not take the
// page's CSS page size), and the class stays on until the dialog is surely over. A print that the window reports
// as failed rejects, so the view shows its print-failed text; a cancelled dialog resolves like a print.
import { errorKey, invoke } from '../bridge';
import { translate as t } from '../i18n/language';
import { toast } from '../ui/toasts';

/** The paper a print asks for, in whole millimetres; the margin goes round every edge. */
export interface PrintPaper {
  width_mm: number;
  height_mm: number;
  margin_mm: number;
}

/** A4 portrait with 10 mm margins: voucher sheets, reports and the access log. */
export const A4_PAPER: PrintPaper = { width_mm: 210, height_mm: 297, margin_mm: 10 };

export interface PrintDeps {
  call: (name: string, args?: object) => Promise<unknown>;
  body: { classList: { add(c: string): void; remove(c: string): void } };
  win: {
    addEventListener(type: string, fn: () => void, capture?: boolean): void;
    removeEventListener(type: string, fn: () => void, capture?: boolean): void;
  };
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export const KEEP_CLASS_MS = 120_000;
export const SETTLE_MS = 1_500;
export const LOST_END_MS = 600_000;

/** A print flow over its dependencies; the page uses `printWithClass`. */
export function makePrinter(deps: PrintDeps) {
  let pending: { cls: string; timer: unknown } | null = null;

  return function printWithClass(cls: string, paper: PrintPaper): Promise<boolean> {
    if (pending) {
      deps.clearTimeout(pending.timer);
      deps.body.classList.remove(pending.cls);
      pending = null;
    }
    deps.body.classList.add(cls);
    return new Promise<boolean>((resolve, reject) => {
      let done = false;
      let answered = false; // print_window has answered
      let ended = false; // the page's own end-of-printing signal came
      let lostTimer: unknown = null;
      const waitLost = () => {
        if (lostTimer === null) lostTimer = deps.setTimeout(() => finish(true), LOST_END_MS);
      };
      // The page's own end of printing. A window answers print_window only once its print is over, and that answer
      // says whether the print failed, so the page's signal ends nothing before it.
      const onEnd = () => {
        ended = true;
        if (answered) finish(true);
        else waitLost();
      };
      const finish = (ok: boolean, error?: unknown) => {
        if (done) return;
        done = true;
        if (lostTimer !== null) deps.clearTimeout(lostTimer);
        deps.win.removeEventListener('afterprint', onEnd);
        deps.win.removeEventListener('focus', onEnd);
        deps.win.removeEventListener('pointerdown', onEnd, true);
        deps.win.removeEventListener('keydown', onEnd, true);
        if (!ok) {
          deps.body.classList.remove(cls);
          if (error === undefined) resolve(false);
          else reject(error);
          return;
        }
        const mine = {
          cls,
          timer: deps.setTimeout(() => {
            if (pending === mine) {
              deps.body.classList.remove(cls);
              pending = null;
            }
          }, KEEP_CLASS_MS),
        };
        pending = mine;
        deps.setTimeout(() => resolve(true), SETTLE_MS);
      };
      deps.win.addEventListener('afterprint', onEnd);
      deps.setTimeout(() => {
        deps.call('print_window', { paper }).then(
          (reply) => {
            answered = true;
            if ((reply as { dialog_closed?: boolean } | null)?.dialog_closed === true) {
              finish(true);
              return;
            }
            if (done) return;
            if (ended) {
              finish(true);
              return;
            }
            deps.win.addEventListener('focus', onEnd);
            deps.win.addEventListener('pointerdown', onEnd, true);
            deps.win.addEventListener('keydown', onEnd, true);
            waitLost();
          },
          // A failed print fails the flow whenever the answer comes, before or after the page's afterprint.
          (e: unknown) => finish(false, e ?? new Error('print_window')),
        );
      }, 30);
    });
  };
}

/**
 * A print the window handed over that will not come out: the printer it went to is paused or refuses jobs, or the
 * job stopped or was aborted. print_window fails with "print.not_printed " and this as JSON.
 */
export interface PrintProblem {
  printer: string;
  state: string;
  message: string;
}

const NOT_PRINTED = 'print.not_printed ';

const STATE_KEYS: Record<string, string> = {
  paused: 'printStatePaused',
  rejecting: 'printStateRejecting',
  job_stopped: 'printStateJobStopped',
  job_aborted: 'printStateJobAborted',
  job_canceled: 'printStateJobCanceled',
};

/** The problem a failed print reports, or null for any other failure. */
export function printProblemOf(error: unknown): PrintProblem | null {
  const key = errorKey(error);
  if (!key.startsWith(NOT_PRINTED)) return null;
  try {
    const p = JSON.parse(key.slice(NOT_PRINTED.length)) as Partial<PrintProblem> | null;
    if (!p || typeof p !== 'object') return null;
    const text = (v: unknown) => (typeof v === 'string' ? v : '');
    return { printer: text(p.printer), state: text(p.state), message: text(p.message) };
  } catch {
    return null;
  }
}

/** The warning for a print that will not come out: the printer, its state, and the print system's own words. */
export function printProblemText(p: PrintProblem): string {
  const key = STATE_KEYS[p.state];
  const said = p.message.trim();
  let state = key ? t(key) : said;
  if (key && said) state += ' (' + said + ')';
  return t('printNotPrinted', { printer: p.printer, state });
}

/**
 * Shows a print's failure: a printer that will not print the job as a warning that names it, anything else as the
 * view's own error text.
 */
export function showPrintFailure(error: unknown, failedText: string): void {
  const problem = printProblemOf(error);
  if (problem) toast('warning', printProblemText(problem));
  else toast('error', failedText);
}

let pagePrinter: ((cls: string, paper: PrintPaper) => Promise<boolean>) | null = null;

export function printWithClass(cls: string, paper: PrintPaper): Promise<boolean> {
  pagePrinter ??= makePrinter({
    call: (name, args) => invoke(name, args),
    body: document.body,
    win: window,
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (h) => window.clearTimeout(h as number),
  });
  return pagePrinter(cls, paper);
}
