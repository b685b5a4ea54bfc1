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
import { backToEnglish, seedRealLengths, REAL_MEMBER } from './fit_real.mjs';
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
// A package name of the longest length the package dialog takes (40), in words of a real venue.
const LONGEST = 'Conference centre, all halls and gardens';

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

/**
 * Runs in the page on the open sale: what of a package's name runs under its key number, past its button's
 * side, or is cut without the whole name on hover. The name's lines are the text's own boxes, not its element's.
 */
function planNameFaults() {
  const found = [];
  const px = (r) => `${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)}`;
  const keyed = [];
  for (const button of document.querySelectorAll('dialog[open] .plan-button')) {
    const name = button.querySelector('.plan-name, strong');
    const key = button.querySelector('.plan-key');
    if (!name) {
      found.push(`a package button without its name: "${button.textContent.trim()}"`);
      continue;
    }
    const whole = name.textContent.trim();
    const range = document.createRange();
    range.selectNodeContents(name);
    const lines = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
    const box = button.getBoundingClientRect();
    const clip = name.getBoundingClientRect();
    // Lines cut off below the name's box are not drawn.
    const drawn = lines.filter((r) => r.top < clip.bottom - 1);
    if (key) {
      keyed.push(whole);
      const k = key.getBoundingClientRect();
      for (const r of drawn) {
        if (r.left < k.right && r.right > k.left && r.top < k.bottom && r.bottom > k.top) {
          found.push(`"${whole}": its line ${px(r)} runs under the key "${key.textContent}" (${px(k)})`);
        }
      }
    }
    for (const r of drawn) {
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5) found.push(`"${whole}": its line ${px(r)} runs past its button (${px(box)})`);
    }
    const cut = name.scrollHeight > name.clientHeight + 1 || name.scrollWidth > name.clientWidth + 1;
    if (cut && button.title !== whole && name.title !== whole) found.push(`"${whole}" is cut and shows no whole name on hover`);
  }
  return { found, keyed };
}

/**
 * Runs in the page on the open dialog: the rows of fields whose inputs are not in line (their tops or bottoms
 * apart by more than a pixel), whatever the lengths of their labels.
 */
function rowsOutOfLine() {
  const found = [];
  let rows = 0;
  for (const row of document.querySelectorAll('dialog[open] .form-row, dialog[open] .form-pair')) {
    const inputs = [...row.children].map((field) => field.querySelector('.input')).filter(Boolean);
    if (inputs.length < 2) continue;
    rows++;
    const boxes = inputs.map((el) => el.getBoundingClientRect());
    const labels = [...row.children].map((field) => (field.querySelector('.field-label')?.textContent ?? '').trim() || '(no label)');
    for (const side of ['top', 'bottom']) {
      const at = boxes.map((b) => Math.round(b[side]));
      if (Math.max(...at) - Math.min(...at) > 1) found.push(`the ${side}s of the inputs of ${labels.join(' | ')}: ${at.join(', ')}`);
    }
  }
  return { found, rows };
}

/** Opens rail item `nav`, from the rail or, when it is not there, from its More sheet. */
async function openRail(page, nav) {
  if (await page.locator(`nav.rail [data-nav="${nav}"]`).count()) await page.locator(`nav.rail [data-nav="${nav}"]`).click();
  else {
    await page.locator('[data-nav="more"]').click();
    await page.locator(`.rail-sheet [data-nav="${nav}"]`).click();
  }
}

/** Sets the page's language to `code` and reloads it. */
async function setLanguage(page, visible, code) {
  await page.evaluate((c) => localStorage.setItem('lumivane.language', c), code);
  await page.reload();
  await page.locator(`html[lang="${code}"]`).waitFor({ state: 'attached' });
  await visible(page.locator('.app-grid'));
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
    const rail = (nav) => openRail(page, nav);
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
        await setLanguage(page, visible, code);
        for (const [name, open] of DIALOGS) await opened(say, name, open);
      }
    } finally {
      for (const id of added) await app.ipc('wifi_plan_delete', { id });
      await app.hook('emit', { event: 'wifi://changed', payload: null });
      await backToEnglish(page, visible);
    }
    assert.deepEqual(found, []);
    // The checks of the edges and of the total have had something to check: with seven packages the member's
    // sale does not fit the smallest window, and its total stood in view while the packages scrolled.
    assert.ok(scrolled.includes('de member-sale'), `the bodies that scroll: ${scrolled.join(', ')}`);
  });

  it('dialogs: at 960 x 640 a package\'s long name in the sale wraps or is cut beside its key number, never under it', async () => {
    const { page, app, visible, shot, setStep } = ctx();
    setStep('dialogs plan keys');
    await seedRealLengths(app);
    const added = [];
    for (const [name, price] of [[DEAR, DEAR_MINOR], ...MORE, [LONGEST, 990_000]]) {
      added.push(
        await app.ipc('wifi_plan_save', {
          plan: { id: null, name, duration_minutes: 10080, data_mb: null, max_devices: 10, down_kbps: null, up_kbps: null, price_minor: price, expires_in_hours: null, sort_order: 100 + added.length, active: true },
        }),
      );
    }
    const found = [];
    const keyed = new Set();
    try {
      await page.setViewportSize(SMALLEST);
      for (const code of ['en', 'de']) {
        await setLanguage(page, visible, code);
        await openRail(page, 'wifi');
        await page.locator('.wifi-head').getByRole('button', { name: dictionaries[code]['wifiSales.actions.sellAndPrint'] }).click();
        const sale = page.locator('dialog[open]');
        await visible(sale.locator('.plan-button', { hasText: MORE[1][0] }));
        const fit = await page.evaluate(planNameFaults);
        found.push(...fit.found.map((line) => `${code}: ${line}`));
        for (const name of fit.keyed) keyed.add(name);
        await shotBothThemes(page, shot, `dialog-sell-keys-${code}-960x640`);
        await page.keyboard.press('Escape');
        await sale.waitFor({ state: 'detached' });
      }
    } finally {
      for (const id of added) await app.ipc('wifi_plan_delete', { id });
      await app.hook('emit', { event: 'wifi://changed', payload: null });
      await page.setViewportSize(NORMAL);
      await setLanguage(page, visible, 'en');
    }
    assert.deepEqual(found, []);
    // The long names had their keys: the check above had something to check.
    for (const name of ['Conference day pass, all devices', MORE[1][0], LONGEST]) assert.ok(keyed.has(name), `"${name}" has a key number; keyed: ${[...keyed].join(', ')}`);
  });

  it('dialogs: in the German package dialog at 960 x 640 the inputs of a row stay in line whatever their labels\' lengths, with an error shown too', async () => {
    const { page, visible, shot, setStep } = ctx();
    setStep('dialogs package rows');
    const say = (key) => dictionaries.de[key];
    const found = [];
    try {
      await page.setViewportSize(SMALLEST);
      await setLanguage(page, visible, 'de');
      await openRail(page, 'wifi');
      await page.getByRole('tab', { name: say('wifiSales.tabs.packages') }).click();
      await page.getByRole('button', { name: say('wifiSales.plan.createTitle'), exact: true }).click();
      const dialog = page.locator('dialog[open]');
      await visible(dialog);
      const download = dialog.getByLabel(say('wifiSales.plan.downSpeed'));
      await visible(download);
      const plain = await page.evaluate(rowsOutOfLine);
      assert.ok(plain.rows >= 4, `rows of fields in the dialog: ${plain.rows}`);
      found.push(...plain.found);
      // and nothing in line by running past the body's side
      found.push(...(await page.evaluate(dialogFit)).found);
      await shotBothThemes(page, shot, 'dialog-package-rows-de-960x640');
      // An error under one input of a row leaves the row's inputs in line.
      await dialog.getByLabel(say('wifiSales.plan.columns.devices')).fill('0');
      await dialog.getByRole('button', { name: say('save'), exact: true }).click();
      await visible(dialog.getByText(say('wifiSales.plan.error.devicesInvalid'), { exact: true }));
      for (const check of [rowsOutOfLine, dialogFit]) found.push(...(await page.evaluate(check)).found.map((line) => `with an error: ${line}`));
      await shotBothThemes(page, shot, 'dialog-package-rows-error-de-960x640');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    } finally {
      await page.setViewportSize(NORMAL);
      await setLanguage(page, visible, 'en');
    }
    assert.deepEqual(found, []);
  });
}
