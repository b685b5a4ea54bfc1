// The dialogs at the smallest window (960 x 640), in English and German, with the names and amounts of a real
// venue: each one's last row, its total and its buttons are in view, or its body scrolls and an edge at the
// footer (at the title once scrolled) shows that there is more; nothing in a body runs past its side. And Enter
// in a single-line field of a dialog whose main button is not "Save": Bulk voucher pack's Quantity creates the
// pack once though pressed twice, and not while the quantity is invalid.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { shotBothThemes } from './contrast.mjs';
import { seedRealLengths, REAL_MEMBER } from './fit_real.mjs';
import { until } from './until.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const dictionaries = {
  en: JSON.parse(readFileSync(path.join(here, '..', 'locales', 'en.json'), 'utf8')),
  de: JSON.parse(readFileSync(path.join(here, '..', 'locales', 'de.json'), 'utf8')),
};
const SMALLEST = { width: 960, height: 640 };
// The dearest package of a real venue, chosen in the sales so that their totals are the longest.
const DEAR = 'Festival week, unlimited devices';
const DEAR_MINOR = 1_299_999_999;
// With these, a sale offers seven packages: three rows of them, more than the smallest window holds with the total.
const MORE = [
  ['Weekend pass, two devices', 250_000],
  ['Month, family of four', 4_500_000],
  ['Coworking desk, ten days', 1_800_000],
];
const NORMAL = { width: 1280, height: 800 };

/**
 * Runs in the page on the open dialog: what lies out of view. Its box and its footer's buttons inside the
 * window; nothing in the body past the body's sides (a table that scrolls sideways aside); the body's last row
 * inside the body, or, when the body scrolls, the edge at the footer drawn while there is more below, and at the
 * end of the scroll the last row in view and the edge at the title instead.
 */
async function dialogFit() {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const found = [];
  const dialog = document.querySelector('dialog[open]');
  if (!dialog) return { found: ['no dialog is open'], scrolls: false };
  const px = (r) => `${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)}`;
  const box = dialog.getBoundingClientRect();
  if (box.left < -0.5 || box.top < -0.5 || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5) {
    found.push(`the dialog (${px(box)}) leaves the ${innerWidth} x ${innerHeight} window`);
  }
  const body = dialog.querySelector(':scope > .dialog-inner > .dialog-content');
  const footer = dialog.querySelector(':scope > .dialog-inner > .dialog-footer');
  for (const button of footer?.querySelectorAll('button') ?? []) {
    const r = button.getBoundingClientRect();
    if (r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5 || r.left < box.left - 0.5 || r.right > box.right + 0.5) {
      found.push(`the button "${button.textContent.trim()}" (${px(r)}) lies outside the dialog (${px(box)})`);
    }
  }
  const inner = body.getBoundingClientRect();
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
  };
  for (const el of body.querySelectorAll('*')) {
    if (!shown(el) || el.parentElement?.closest('.table-scroll')) continue;
    const r = el.getBoundingClientRect();
    if (r.left < inner.left - 1 || r.right > inner.right + 1) {
      const what = (el.textContent || el.getAttribute('aria-label') || el.tagName).trim().slice(0, 40);
      found.push(`"${what}" (${px(r)}) runs past the side of the body (${px(inner)})`);
    }
  }
  // The body's last row: of what it shows, what ends lowest.
  const rows = [...body.querySelectorAll('*')].filter((el) => shown(el) && !el.parentElement?.closest('.table-scroll'));
  const lowest = (els) => els.reduce((low, el) => (!low || el.getBoundingClientRect().bottom > low.getBoundingClientRect().bottom ? el : low), null);
  const last = lowest(rows);
  const lastText = (last?.textContent || last?.getAttribute('aria-label') || last?.tagName || '').trim().slice(0, 40);
  // A total stands in view whatever the body's scroll.
  const total = body.querySelector('.total-bar');
  if (total) {
    const r = total.getBoundingClientRect();
    if (r.top < inner.top - 1 || r.bottom > inner.bottom + 1) found.push(`the total "${total.textContent.trim()}" (${px(r)}) is cut by the body (${px(inner)})`);
  }
  const scrolls = body.scrollHeight > body.clientHeight + 1;
  const edge = (el, pseudo) => {
    if (!el) return false;
    const style = getComputedStyle(el, pseudo);
    return style.content !== 'none' && parseFloat(style.height) >= 1 && style.backgroundColor !== 'rgba(0, 0, 0, 0)';
  };
  const title = dialog.querySelector(':scope > .dialog-inner > .dialog-title');
  if (!scrolls) {
    const bottom = last ? last.getBoundingClientRect().bottom : 0;
    if (last && bottom > inner.bottom + 1) found.push(`the last row "${lastText}" ends ${Math.round(bottom - inner.bottom)} px below the body`);
    if (edge(footer, '::before') || edge(title, '::after')) found.push('an edge says there is more in a body that holds nothing more');
  } else {
    body.scrollTop = 0;
    await frame();
    if (!edge(footer, '::before')) found.push(`the body scrolls (${body.scrollHeight} px in ${body.clientHeight}) without an edge at its foot`);
    if (edge(title, '::after')) found.push('at the top of the body an edge at the title says there is more above');
    body.scrollTop = body.scrollHeight;
    await frame();
    const end = lowest(rows).getBoundingClientRect();
    if (end.bottom > body.getBoundingClientRect().bottom + 1) found.push(`scrolled to its end, the last row "${lastText}" is still cut`);
    if (edge(footer, '::before')) found.push('scrolled to its end, the edge at the foot still says there is more');
    if (!edge(title, '::after')) found.push('scrolled down, no edge at the title says there is more above');
    body.scrollTop = 0;
    await frame();
  }
  return { found, scrolls };
}

/** Registers the steps; `ctx()` gives the run's page, program, gateway and helpers when a step runs. */
export function dialogSteps(ctx) {
  it('dialogs: Enter in Bulk voucher pack\'s Quantity creates the pack once though pressed twice, and nothing while the quantity is invalid', async () => {
    const { page, text, visible, setStep, STEP_MS } = ctx();
    setStep('dialogs pack enter');
    await page.locator('[data-nav="wifi"]').click();
    await page.locator('.wifi-head').getByRole('button', { name: text('wifiSales.create.newPack') }).click();
    const dialog = page.locator('dialog[open]');
    await visible(dialog);
    const quantity = dialog.getByLabel(text('tickets.bulk_quantity'));
    await dialog.getByLabel(text('tickets.print_mode_label')).selectOption('none');
    const creates = [];
    const count = (req) => {
      if (req.url().endsWith('/ipc/wifi_package_create')) creates.push(JSON.parse(req.postData()));
    };
    let release = () => undefined;
    const held = new Promise((resolve) => (release = resolve));
    page.on('request', count);
    await page.route('**/ipc/wifi_package_create', async (route) => {
      await held;
      await route.continue();
    });
    try {
      await quantity.fill('1001');
      await quantity.press('Enter');
      await visible(dialog.getByText(text('tickets.error_quantity_invalid'), { exact: true }));
      await page.waitForTimeout(300);
      assert.equal(creates.length, 0, 'an invalid quantity creates nothing');
      assert.equal(await dialog.isVisible(), true);
      await quantity.fill('3');
      await quantity.press('Enter');
      await until(() => creates.length > 0, 'the pack\'s creation');
      await quantity.press('Enter');
      release();
      await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
      await visible(page.locator('.toast', { hasText: text('wifiSales.create.bulkSuccess') }));
    } finally {
      release();
      await page.unroute('**/ipc/wifi_package_create');
      page.off('request', count);
    }
    assert.equal(creates.length, 1, 'one pack for two presses of Enter');
    assert.equal(creates[0].quantity, 3);
    assert.equal(creates[0].printMode, 'none');
  });

  it('dialogs: at 960 x 640 in English and German every dialog shows its last row, total and buttons, or scrolls with an edge that says so', async () => {
    const { page, app, gateway, visible, shot, setStep } = ctx();
    setStep('dialogs fit');
    const { methodId } = await seedRealLengths(app);
    assert.ok(gateway, 'the public address search needs the fake gateway');
    const added = [];
    for (const [name, price] of [[DEAR, DEAR_MINOR], ...MORE]) {
      added.push(
        await app.ipc('wifi_plan_save', {
          plan: { id: null, name, duration_minutes: 10080, data_mb: null, max_devices: 10, down_kbps: null, up_kbps: null, price_minor: price, expires_in_hours: null, sort_order: 100 + added.length, active: true },
        }),
      );
    }
    const method = (await app.ipc('wifi_payment_methods_list', { includeInactive: false })).find((m) => m.id === methodId);
    /** In an open sale: the dearest package and the longest payment method. */
    const dearest = async () => {
      const sale = page.locator('dialog[open]');
      await sale.locator('.plan-button', { hasText: DEAR }).click();
      const select = sale.locator('select');
      if (await select.count()) await select.selectOption({ label: method.name });
      else await sale.getByRole('radio', { name: method.name }).click();
      await visible(sale.locator('.total-bar', { hasText: DEAR }));
    };
    const found = [];
    const scrolled = [];
    const opened = async (say, name, open) => {
      await open(say);
      const dialog = page.locator('dialog[open]');
      await visible(dialog);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const fit = await page.evaluate(dialogFit);
      found.push(...fit.found.map((line) => `${say.code} ${name}: ${line}`));
      if (fit.scrolls) scrolled.push(`${say.code} ${name}`);
      await shotBothThemes(page, shot, `dialog-${name}-${say.code}-960x640`);
      // The member's sale goes back to the member's vouchers, itself a dialog.
      for (let i = 0; i < 3 && (await dialog.count()) > 0; i++) {
        await page.keyboard.press('Escape');
        await page.waitForTimeout(100);
      }
      assert.equal(await dialog.count(), 0, `${name} closes on Escape`);
    };
    const rail = async (nav) => {
      if (await page.locator(`nav.rail [data-nav="${nav}"]`).count()) await page.locator(`nav.rail [data-nav="${nav}"]`).click();
      else {
        await page.locator('[data-nav="more"]').click();
        await page.locator(`.rail-sheet [data-nav="${nav}"]`).click();
      }
    };
    const wifiTab = async (say, tab) => {
      await rail('wifi');
      await page.getByRole('tab', { name: say(tab) }).click();
    };
    const DIALOGS = [
      ['add-member', async (say) => {
        await rail('members');
        await page.getByRole('button', { name: say('members.addTitle') }).first().click();
      }],
      ['member-sale', async (say) => {
        await rail('members');
        await page.locator(`.members-table tr[data-username="${REAL_MEMBER.username}"] .member-display`).click();
        await page.locator(`.member-detail[data-member="${REAL_MEMBER.username}"]`).getByRole('button', { name: say('members.sellWifiButton') }).click();
        await dearest();
      }],
      ['sell', async (say) => {
        await rail('wifi');
        await page.locator('.wifi-head').getByRole('button', { name: say('wifiSales.actions.sellAndPrint') }).click();
        await dearest();
      }],
      ['voucher-pack', async (say) => {
        await rail('wifi');
        await page.locator('.wifi-head').getByRole('button', { name: say('wifiSales.create.newPack') }).click();
      }],
      ['package', async (say) => {
        await wifiTab(say, 'wifiSales.tabs.packages');
        await page.getByRole('button', { name: say('wifiSales.plan.createTitle'), exact: true }).click();
      }],
      ['payment-method', async (say) => {
        await rail('settings');
        await page.getByRole('tab', { name: say('settingsTabTill') }).click();
        await page.getByRole('button', { name: say('wifiSales.paymentMethod.addButton'), exact: true }).click();
      }],
      ['cashier', async (say) => {
        await rail('settings');
        await page.getByRole('tab', { name: say('settingsTabCashiers') }).click();
        await page.locator('.cashiers-card').getByRole('button', { name: say('cashiersAdd') }).click();
      }],
      ['role', async (say) => {
        await rail('settings');
        await page.getByRole('tab', { name: say('settingsTabCashiers') }).click();
        await page.locator('.roles-card').getByRole('button', { name: say('rolesAdd') }).click();
      }],
      ['address-search', async (say) => {
        await rail('logs');
        await page.getByRole('tab', { name: say('logs.gatewayLogs.tab'), exact: true }).click();
        await page.getByRole('button', { name: say('connLogLookupOpen'), exact: true }).click();
      }],
    ];
    try {
      await page.setViewportSize(SMALLEST);
      for (const code of ['en', 'de']) {
        const dictionary = dictionaries[code];
        const say = (key) => {
          assert.ok(typeof dictionary[key] === 'string', `${code} has ${key}`);
          return dictionary[key];
        };
        say.code = code;
        await page.evaluate((c) => localStorage.setItem('lumivane.language', c), code);
        await page.reload();
        await page.locator(`html[lang="${code}"]`).waitFor({ state: 'attached' });
        await visible(page.locator('.app-grid'));
        for (const [name, open] of DIALOGS) await opened(say, name, open);
      }
    } finally {
      for (const id of added) await app.ipc('wifi_plan_delete', { id });
      await app.hook('emit', { event: 'wifi://changed', payload: null });
      await page.setViewportSize(NORMAL);
      if ((await page.locator('html').getAttribute('lang')) !== 'en') {
        await page.evaluate(() => localStorage.setItem('lumivane.language', 'en'));
        await page.reload();
        await visible(page.locator('.app-grid'));
      }
    }
    assert.deepEqual(found, []);
    // The checks of the edges and of the total have had something to check: with seven packages the member's
    // sale does not fit the smallest window, and its total stood in view while the packages scrolled.
    assert.ok(scrolled.includes('de member-sale'), `the bodies that scroll: ${scrolled.join(', ')}`);
  });
}
