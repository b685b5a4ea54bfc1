// The browser run's bounded wait, and the limit of every wait in the run. A wait ends as soon as what it waits for
// has happened; the limit only ends a hang, so it is generous: the run shares a loaded two-core CI machine with
// the other tests.

export const STEP_MS = 60_000;

/** Waits until `probe` gives a truthy value and gives that value; past `ms` it fails, naming `what`. */
export async function until(probe, what, ms = STEP_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
