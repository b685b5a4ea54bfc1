// Figures of the vouchers table in Debian's Chromium: first draw of 1000 rows, one clock tick, one search
// keystroke. The page is bundled here from the same sources as the application.
//
//   node ui/bench/run.mjs
//
// Goals: first draw about 100 ms, a tick a few ms, a keystroke under one frame (16 ms).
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
    // The application's own table styles, so that style and layout cost what they cost on the desk.
    await page.addStyleTag({ content: readFileSync(path.join(here, '..', 'src', 'wifi', 'wifi.css'), 'utf8') });
    await page.addScriptTag({ content: script });
    const r = await page.waitForFunction(() => window.__bench, null, { timeout: 60_000 }).then((h) => h.jsonValue());
    if (r.rows !== 1000) throw new Error(`drew ${r.rows} rows, not 1000`);
    if (r.found !== 1) throw new Error(`the search for one code found ${r.found} rows`);
    const ms = (n) => n.toFixed(1).padStart(7) + ' ms';
    console.log('vouchers table, 1000 rows (Chromium):');
    console.log(`  first draw           ${ms(r.firstDraw)}   goal about 100 ms`);
    console.log(`  clock tick (median)  ${ms(r.tick)}   goal a few ms`);
    console.log(`  search keystroke     ${ms(r.keystroke)}   goal under 16 ms (slowest ${r.keystrokeMax.toFixed(1)} ms)`);
  } finally {
    await browser.close();
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
