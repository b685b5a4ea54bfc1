// A browser of a step's own beside the run's page: for a second program, whose session cookie would clash with
// the run's on the same host, or for a page clock of its own. It gathers the page's console and page errors.
import path from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.LUMIVANE_CHROMIUM || '/usr/bin/chromium';
// run.mjs is called as `node run.mjs <lumivane binary> <screenshot folder> ...`.
const SHOT_DIR = path.resolve(process.argv[3] ?? '.');

/**
 * Launches it and opens one page; `prepare` may set up the context first. Gives the browser (the caller closes
 * it), its context, the page, the list of problems seen on the page and a screenshot taker.
 */
export async function ownBrowser(prepare = async () => undefined) {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const problems = [];
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await prepare(context);
    const page = await context.newPage();
    page.on('console', (msg) => {
      if (msg.type() !== 'error') return;
      // A refused command is how the bridge reports an error key.
      if (/^Failed to load resource: the server responded with a status of 4\d\d/.test(msg.text())) return;
      problems.push(msg.text());
    });
    page.on('pageerror', (err) => problems.push(err.message));
    const shot = (name) => page.screenshot({ path: path.join(SHOT_DIR, name + '.png') });
    return { browser, context, page, problems, shot };
  } catch (e) {
    await browser.close();
    throw e;
  }
}
