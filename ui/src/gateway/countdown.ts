// The count of a change that waits for the user's confirmation: one second less every 1000 ms, the gateway's own
// rollback at 0, and the user's two answers (keep it: confirm; undo it: roll back).
import { signal } from '@preact/signals';
import type { GatewayApi } from './api';

export interface CountdownDeps {
  api: Pick<GatewayApi, 'confirm' | 'rollback'>;
  /** true: the user kept the change; false: it was rolled back or the time ran out. */
  onSettled: (kept: boolean) => void;
}

export class Countdown {
  readonly count = signal(0);
  readonly busy = signal(false);
  /** Set when a confirmation got no good answer; the count goes on. */
  readonly confirmFailed = signal(false);
  private timer: ReturnType<typeof setInterval> | null = null;
  private settled = false;

  constructor(
    seconds: number,
    private readonly deps: CountdownDeps,
  ) {
    this.follow(seconds);
    this.timer = setInterval(() => this.tick(), 1000);
  }

  /** Takes a new number of seconds from the caller (rounded, never below 0). */
  follow(seconds: number): void {
    this.count.value = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  }

  private tick(): void {
    if (this.settled) return;
    this.count.value = Math.max(0, this.count.value - 1);
    // The gateway puts the old settings back by itself: nothing to send.
    if (this.count.value === 0) this.settle(false);
  }

  private settle(kept: boolean): void {
    this.stop();
    if (this.settled) return;
    this.settled = true;
    this.deps.onSettled(kept);
  }

  async keep(): Promise<void> {
    if (this.busy.value || this.settled) return;
    this.busy.value = true;
    this.confirmFailed.value = false;
    try {
      await this.deps.api.confirm();
      this.settle(true);
    } catch {
      this.confirmFailed.value = true;
    } finally {
      this.busy.value = false;
    }
  }

  async rollback(): Promise<void> {
    if (this.busy.value || this.settled) return;
    this.stop();
    this.busy.value = true;
    await this.deps.api.rollback().catch(() => undefined);
    this.busy.value = false;
    this.settle(false);
  }

  /** Stops the timer (leaving the screen); settles nothing. */
  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}
