// Whether the main window is shown, and `whenVisible`, which holds periodic work back while it is hidden.
import { signal } from '@preact/signals';

export class Visibility {
  readonly visible = signal(true);
  private readonly waiting = new Set<() => void>();
  private eventSeen = false;

  /** Sets the flag; turning visible runs every piece of work that waited, once each. */
  set(value: boolean): void {
    this.visible.value = value;
    if (!value) return;
    const due = [...this.waiting];
    this.waiting.clear();
    for (const work of due) work();
  }

  /** An "app://visibility" event: always wins over a query answer that arrives later. */
  fromEvent(payload: unknown): void {
    this.eventSeen = true;
    this.set(payload !== false);
  }

  /** The answer of `app_window_visible`, used only when no event came in the meantime. */
  fromQuery(answer: unknown): void {
    if (this.eventSeen) return;
    this.set(answer !== false);
  }

  /**
   * Wraps periodic work: it runs at once while the window is visible; while hidden, the call is remembered
   * (once, however often it fires) and runs when the window is shown again.
   */
  whenVisible(work: () => void): () => void {
    const run = () => work();
    return () => {
      if (this.visible.value) run();
      else this.waiting.add(run);
    };
  }
}

/** The page's one visibility flag. */
export const visibility = new Visibility();

export function whenVisible(work: () => void): () => void {
  return visibility.whenVisible(work);
}
