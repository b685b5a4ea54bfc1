// Starting the browser run's programs (the fakes and the program itself): each prints one line when it is ready.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { STEP_MS } from './until.mjs';

/** Waits for the first line of `child`'s output that matches `pattern` and gives the match; fails if it ends first. */
export function firstLine(child, pattern, what) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${what} did not start in time`)), STEP_MS);
    lines.on('line', (line) => {
      const m = pattern.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    child.once('exit', (code) => reject(new Error(`${what} ended early with code ${code}`)));
  });
}

export function stopChild(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
}

/** Starts the fake `bin` with `args`, stopped by `cleanup`; gives the child and the match of its ready line. */
export async function startFake(bin, args, pattern, what, cleanup) {
  const child = spawn(bin, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  cleanup.push(() => stopChild(child));
  return { child, match: await firstLine(child, pattern, what) };
}
