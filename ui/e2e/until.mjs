// The browser run's bounded wait.

/** Waits until `probe` gives a truthy value and gives that value; past `ms` it fails, naming `what`. */
export async function until(probe, what, ms = 10_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
