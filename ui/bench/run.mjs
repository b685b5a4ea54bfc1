// Figures of the vouchers table in Debian's Chromium: first draw of 1000 rows, one clock tick, one search
// keystroke. The page is bundled here from the same sources as the application.
//
//   node ui/bench/run.mjs
//
// Goals: first draw about 100 ms, a tick a few ms, a keystroke under one frame (16 ms). The page also checks
// that only the rows in view are drawn, each of the table's fixed row height, and that scrolling to the end
// draws every row that comes into view; a failed check fails the run.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = mkdtempSync(path.join(tmpdir(), 'lumivane-bench-'));
try {
  await build({
    configFile: false,
    root: path.join(here, '..'),
    logLevel: 'warn',
    oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: true,
      lib: { entry: path.join(here, 'vouchers_page.tsx'), formats: ['iife'], name: 'bench', fileName: () => 'bench.js' },
    },
  });
  const script = readFileSync(path.join(out, 'bench.js'), 'utf8');
  const browser = await chromium.launch({
    executablePath: process.env.LUMIVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.setContent('<!doctype html><html lang="en"><body><div id="root"></div></body></html>');
    // The application's own styles, so that style and layout cost what they cost on the desk and the rows have
    // the height they have there.
    for (const sheet of [['styles', 'app.css'], ['wifi', 'wifi.css']]) {
      await page.addStyleTag({ content: readFileSync(path.join(here, '..', 'src', ...sheet), 'utf8') });
    }
    // A failed check in the page throws there: report it rather than wait for the figures.
    const failed = new Promise((_, reject) => page.on('pageerror', reject));
    await page.addScriptTag({ content: script });
    const r = await Promise.race([failed, page.waitForFunction(() => window.__bench, null, { timeout: 60_000 }).then((h) => h.jsonValue())]);
    if (r.rows !== 1000) throw new Error(`the table holds ${r.rows} rows, not 1000`);
    if (r.found !== 1) throw new Error(`the search for one code found ${r.found} rows`);
    // The keyboard walks the whole table: Tab from the first row's buttons reaches rows far beyond those drawn
    // at first, and Shift+Tab walks back, always inside the table.
    const focusedRow = () =>
      page.evaluate(() => Number(document.activeElement?.closest('tr[data-code]')?.getAttribute('aria-rowindex') ?? -1));
    await page.locator('tbody tr[aria-rowindex="2"] button').first().focus();
    for (let i = 0; i < 150; i++) await page.keyboard.press('Tab');
    const reached = await focusedRow();
    if (reached < 45) throw new Error(`150 presses of Tab reached row ${reached}`);
    for (let i = 0; i < 150; i++) await page.keyboard.press('Shift+Tab');
    const back = await focusedRow();
    if (back !== 2) throw new Error(`Shift+Tab back from row ${reached} reached row ${back}, not the first`);
    const ms = (n) => n.toFixed(1).padStart(7) + ' ms';
    console.log(`vouchers table, 1000 rows, ${r.drawn} drawn at a time (Chromium):`);
    console.log(`  first draw           ${ms(r.firstDraw)}   goal about 100 ms`);
    console.log(`  draw again (warm)    ${ms(r.again)}   (the drawn rows as bare markup: ${r.bare.toFixed(1)} ms)`);
    console.log(`  clock tick (median)  ${ms(r.tick)}   goal a few ms (slowest ${r.tickMax.toFixed(1)} ms)`);
    console.log(`  scroll a screenful   ${ms(r.scroll)}   (slowest ${r.scrollMax.toFixed(1)} ms)`);
    console.log(`  search keystroke     ${ms(r.keystroke)}   goal under 16 ms (slowest ${r.keystrokeMax.toFixed(1)} ms)`);
  } finally {
    await browser.close();
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
