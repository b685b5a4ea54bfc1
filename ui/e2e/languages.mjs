// End-to-end steps of the interface languages: each language chosen through the stored choice shows the sign-in
// and Wi-Fi screens in that language and direction, the tray follows it, and no label is clipped in the scripts
// that run longest or right to left.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const CODES = [
  'ar', 'de', 'el', 'en', 'es', 'fa', 'fr', 'hi', 'id', 'it', 'ja', 'ko', 'mk',
  'ms', 'pl', 'pt', 'ro', 'ru', 'th', 'tl', 'tr', 'uk', 'ur', 'vi', 'zh',
];
const RTL = new Set(['ar', 'fa', 'ur']);
const PICTURED = new Set(['ar', 'fa', 'ja', 'hi', 'th', 'de']);

/** The dictionary of `code` as built into the page, or null while its file has not landed. */
function dictionaryOf(code) {
  const file = path.join(here, '..', 'locales', `${code}.json`);
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
}

// Elements inside `selector` whose content is wider than their box, except the ones meant to scroll.
async function clipped(page, selector) {
  return page.locator(selector).evaluate((root) => {
    const found = [];
    for (const el of [root, ...root.querySelectorAll('*')]) {
      // text for screen readers only is clipped on purpose
      if (!(el instanceof HTMLElement) || el.clientWidth <= 1 || el.closest('.sr-only')) continue;
      const style = getComputedStyle(el);
      if (['auto', 'scroll'].includes(style.overflowX) || style.display === 'contents') continue;
      if (el.scrollWidth > el.clientWidth + 1) {
        found.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')} ${el.scrollWidth}>${el.clientWidth} "${el.innerText.slice(0, 40)}"`);
      }
    }
    return found;
  });
}

/** Registers the steps; `ctx()` gives the run's page, program and helpers when a step runs. */
export function languagesSteps(ctx) {
  for (const code of CODES) {
    it(`languages: ${code} on the sign-in and Wi-Fi screens, and in the tray`, async () => {
      const { page, app, text, visible, shot, setStep, ADMIN, STEP_MS } = ctx();
      setStep(`language ${code}`);
      const dict = dictionaryOf(code);
      // what a key reads in this language; the English text while the language has no file
      const own = (key) => (dict && typeof dict[key] === 'string' ? dict[key] : text(key));
      await page.evaluate((c) => localStorage.setItem('lumivane.language', c), code);
      await page.reload();
      const root = page.locator('html');
      await page.locator(`html[lang="${code}"]`).waitFor({ state: 'attached', timeout: STEP_MS });
      assert.equal(await root.getAttribute('dir'), RTL.has(code) ? 'rtl' : 'ltr');

      // Wi-Fi sales
      await page.locator('[data-nav="wifi"]').click();
      await visible(page.getByRole('tab', { name: own('wifiSales.tabs.activeDevices') }));
      if (dict && code !== 'en') assert.notEqual(own('wifiSales.tabs.activeDevices'), text('wifiSales.tabs.activeDevices'));
      await visible(page.locator('.wifi-screen .kpi-row'));
      if (PICTURED.has(code)) {
        await shot(`language-${code}-wifi`);
        assert.deepEqual(await clipped(page, '#app'), [], `clipped labels on the Wi-Fi screen in ${code}`);
      }

      // the tray's menu in the same language
      const tray = async () => (await app.hook('recorded')).value?.tray;
      const hasItem = async (key) => JSON.stringify((await tray()) ?? null).includes(JSON.stringify(own(key)));
      for (const end = Date.now() + STEP_MS; Date.now() < end && !(await hasItem('tray.quit')); ) await page.waitForTimeout(100);
      assert.ok(await hasItem('tray.quit'), `the tray's quit item in ${code}: ${JSON.stringify(await tray())}`);
      assert.ok(await hasItem('tray.open'), `the tray's open item in ${code}`);
      assert.equal((await tray())?.tooltip, own('tray.tooltip'));

      // sign-in
      await page.locator('[data-nav="cashier"]').click();
      await visible(page.locator('.signin-card', { hasText: own('cashiersSignInTitle') }));
      assert.equal(await root.getAttribute('lang'), code);
      if (dict && code !== 'en') assert.notEqual(own('cashiersSignInTitle'), text('cashiersSignInTitle'));
      if (PICTURED.has(code)) {
        await shot(`language-${code}-sign-in`);
        assert.deepEqual(await clipped(page, '#app'), [], `clipped labels on the sign-in screen in ${code}`);
      }
      await page.locator('#cashier-pick').selectOption({ label: ADMIN.name });
      await page.locator('#cashier-password').fill(ADMIN.password);
      await page.locator('#cashier-password').press('Enter');
      await visible(page.locator('.app-grid'));
    });
  }

  it('languages: back to English', async () => {
    const { page, visible, STEP_MS } = ctx();
    await page.evaluate(() => localStorage.setItem('lumivane.language', 'en'));
    await page.reload();
    await page.locator('html[lang="en"]').waitFor({ state: 'attached', timeout: STEP_MS });
    await visible(page.locator('.app-grid'));
  });
}
