// Periodic work of the sales screens: held back while the window is hidden (the shell's `whenVisible`), never
// overlapping its own previous run, and stopped with the component.
import { useEffect, useRef } from 'preact/hooks';
import { whenVisible } from '../shell/visibility';

export interface Poller {
  stop(): void;
}

/** Runs `work` every `ms`; a round that falls due while the previous one runs is skipped. */
export function startPoll(
  work: () => Promise<unknown> | void,
  ms: number,
  timers: { setInterval: (fn: () => void, ms: number) => unknown; clearInterval: (h: unknown) => void } = {
    setInterval: (fn, m) => setInterval(fn, m),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  },
  gate: (fn: () => void) => () => void = whenVisible,
): Poller {
  let running = false;
  let stopped = false;
  const round = gate(() => {
    if (running || stopped) return;
    running = true;
    Promise.resolve()
      .then(work)
      .catch(() => undefined)
      .finally(() => {
        running = false;
      });
  });
  const handle = timers.setInterval(round, ms);
  return {
    stop() {
      stopped = true;
      timers.clearInterval(handle);
    },
  };
}

/** `startPoll` for the life of a component; `work` is read fresh on every round. */
export function usePoll(work: () => Promise<unknown> | void, ms: number): void {
  const ref = useRef(work);
  ref.current = work;
  useEffect(() => {
    const poller = startPoll(() => ref.current(), ms);
    return () => poller.stop();
  }, [ms]);
}
