// Short notices at the bottom corner. Errors stay 6 s, the others 3.5 s; newest last.
import { signal } from '@preact/signals';

export type ToastKind = 'success' | 'warning' | 'error' | 'info';

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

export const ERROR_TOAST_MS = 6000;
export const TOAST_MS = 3500;

export class Toasts {
  readonly list = signal<readonly Toast[]>([]);
  private nextId = 1;

  add(kind: ToastKind, text: string): number {
    const id = this.nextId++;
    this.list.value = [...this.list.value, { id, kind, text }];
    setTimeout(() => this.remove(id), kind === 'error' ? ERROR_TOAST_MS : TOAST_MS);
    return id;
  }

  remove(id: number): void {
    const rest = this.list.value.filter((t) => t.id !== id);
    if (rest.length !== this.list.value.length) this.list.value = rest;
  }
}

/** The page's toasts. */
export const toasts = new Toasts();

/** Shows a notice; `text` is already translated. */
export function toast(kind: ToastKind, text: string): void {
  toasts.add(kind, text);
}

/**
 * Runs `action` with `setBusy` held; a failure shows `errorText(e)` as an error toast. What a success says, and
 * what follows it, is the action's own.
 */
export async function withBusy(
  setBusy: (busy: boolean) => void,
  errorText: (e: unknown) => string,
  action: () => Promise<unknown>,
): Promise<void> {
  setBusy(true);
  try {
    await action();
  } catch (e) {
    toast('error', errorText(e));
  } finally {
    setBusy(false);
  }
}
