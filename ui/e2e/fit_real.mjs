// Texts that must fit with the names and amounts a real venue has: a member "Ayşe Yılmaz-Okonkwo Fernández", a
// package "Conference day pass, all devices" at 1,250,000.00 and report totals in the tens of millions, at the
// smallest window (960 x 640) and at 1024 x 768. The row buttons of the vouchers list and the status and menu
// of the members list stay in view without scrolling sideways, a text cut short shows whole on hover, an amount
// never breaks between its digits and its currency sign, and the report tables stay inside their cards.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { shotBothThemes } from './contrast.mjs';
import { vouchersCut } from './fit.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const de = JSON.parse(readFileSync(path.join(here, '..', 'locales', 'de.json'), 'utf8'));

const SIZES = [
  { width: 960, height: 640 },
  { width: 1024, height: 768 },
];
const SMALLEST = SIZES[0];
const NORMAL = { width: 1280, height: 800 };
const MEMBER = { username: 'ayse.yilmaz', full_name: 'Ayşe Yılmaz-Okonkwo Fernández', phone: '+90 532 555 01 23', email: 'ayse.yilmaz-okonkwo@example.com' };
const PACKAGE = 'Conference day pass, all devices';
const PRICE_MINOR = 125_000_000;
const METHOD = 'Card terminal at the front desk';
// vouchers sold, and copies of the member's sale in the ledger: today's report reaches 40 x 1,250,000.00
const SOLD = 9;
const LEDGER_COPIES = 30;

const drawn = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
const size = (s) => `${s.width}x${s.height}`;

let seeded = null;

export { seed as seedRealLengths, MEMBER as REAL_MEMBER };

/**
 * Once per run, through the program's own commands: the package, a payment method and a member with real-length
 * names, the member's voucher, sold vouchers, two unsold ones (their rows have a Sell button) and the member's
 * sale copied in the ledger, so that the revenue and today's totals reach the tens of millions.
 */
async function seed(app) {
  if (seeded) return seeded;
  const planId = await app.ipc('wifi_plan_save', {
    plan: { id: null, name: PACKAGE, duration_minutes: 1440, data_mb: 5000, max_devices: 10, down_kbps: null, up_kbps: null, price_minor: PRICE_MINOR, expires_in_hours: null, sort_order: 99, active: true },
  });
  const methodId = await app.ipc('wifi_payment_method_save', { method: { id: null, name: METHOD, method_type: 'card', active: true, sort_order: 99 } });
  await app.ipc('wifi_member_save', { member: { id: null, password: 'long enough', note: null, active: true, created_at: 0, ...MEMBER } });
  const member = (await app.ipc('wifi_members_list', { query: MEMBER.username, includeInactive: true })).find((m) => m.username === MEMBER.username);
  assert.ok(member, 'the member is saved');
  await app.ipc('wifi_member_sale_create', { planId, memberId: member.id, paymentMethod: methodId, validityDays: null });
  // with the member's, ten sales today: the Wi-Fi screen's revenue tile reaches the tens of millions
  for (let i = 0; i < SOLD; i++) await app.ipc('wifi_voucher_sell_new', { planId, paymentMethod: methodId, validityDays: null });
  await app.ipc('wifi_package_create', { planId, quantity: 2, validityDays: null, printMode: 'none', a4Layout: null });
  const [from, to] = await app.ipc('wifi_report_range', { preset: 'today' });
  const { rows } = await app.ipc('wifi_ledger_report', { from, to, rowLimit: 100 });
  const sale = rows.find((r) => r.member_name === MEMBER.full_name && r.amount_minor === PRICE_MINOR);
  assert.ok(sale, 'the member sale is in the ledger');
  const copied = await app.hook('ledger_copies', { copy: sale.id, count: LEDGER_COPIES });
  assert.equal(copied.status, 200, JSON.stringify(copied.value));
  await app.hook('emit', { event: 'wifi://changed', payload: null });
  seeded = { planId, methodId, member };
  return seeded;
}

/**
 * Runs in the page: the row buttons and other `keep` elements of `root` that lie outside the box that scrolls
 * the table or outside the card, the table's sideways overflow, and every text cut short in the table whose
 * whole text is not its own or its cell's title.
 */
function tableFit({ root, scroller, card, keep }) {
  const found = [];
  const table = document.querySelector(root);
  if (!table) return { found: [`no ${root}`], cut: 0 };
  const box = table.closest(scroller)?.getBoundingClientRect();
  const cardBox = table.closest(card)?.getBoundingClientRect();
  if (!box || !cardBox) return { found: [`no ${scroller} or ${card} around ${root}`], cut: 0 };
  const scrolls = table.closest(scroller);
  if (scrolls.scrollWidth > scrolls.clientWidth + 1) found.push(`${root} scrolls sideways: ${scrolls.scrollWidth}>${scrolls.clientWidth}`);
  const inside = (r, b) => r.left >= b.left - 1 && r.right <= b.right + 1;
  const kept = [...table.querySelectorAll(keep)];
  const out = kept.filter((el) => {
    const r = el.getBoundingClientRect();
    return !inside(r, box) || !inside(r, cardBox);
  });
  if (out.length > 0) {
    const r = out[0].getBoundingClientRect();
    const row = out[0].closest('tr');
    found.push(
      `${out.length} of ${kept.length} row buttons and badges outside the visible box ${Math.round(box.left)}-${Math.round(box.right)}, ` +
        `such as "${out[0].getAttribute('aria-label') || out[0].textContent.trim()}" of ${row?.dataset.code ?? row?.dataset.username} at ${Math.round(r.left)}-${Math.round(r.right)}`,
    );
  }
  let cut = 0;
  for (const cell of table.querySelectorAll('tbody td')) {
    for (const el of [cell, ...cell.querySelectorAll('*')]) {
      if (!(el instanceof HTMLElement) || el.scrollWidth <= el.clientWidth + 1) continue;
      const style = getComputedStyle(el);
      if (style.overflowX === 'visible') continue;
      cut++;
      const text = el.textContent.trim();
      const title = el.closest('[title]');
      const line = `"${text}" is cut without its whole text on hover`;
      if ((!title || !cell.contains(title) || title.getAttribute('title') !== text) && !found.includes(line)) found.push(line);
    }
  }
  return { found, cut };
}

/**
 * Narrows the box that scrolls `root` to `width` pixels (null: back to its own width), as if the table's
 * narrowest columns were wider than the window, and gives what of `keep` then lies outside the visible box.
 */
async function keptWhenNarrow(page, { root, scroller, keep, width }) {
  await page.evaluate(({ root, scroller, width }) => {
    const box = document.querySelector(root).closest(scroller);
    box.style.maxWidth = width === null ? '' : width + 'px';
    box.scrollLeft = 0;
  }, { root, scroller, width });
  await drawn(page);
  await drawn(page);
  return page.evaluate(({ root, scroller, keep }) => {
    const table = document.querySelector(root);
    const scrolls = table.closest(scroller);
    const box = scrolls.getBoundingClientRect();
    const out = [...table.querySelectorAll(keep)].filter((el) => {
      const r = el.getBoundingClientRect();
      return r.left < box.left - 1 || r.right > box.right + 1;
    });
    return { wider: scrolls.scrollWidth > scrolls.clientWidth + 1, out: out.map((el) => el.getAttribute('aria-label') || el.textContent.trim()) };
  }, { root, scroller, keep });
}

/**
 * Narrows the list's box to `width` pixels at the smallest window, saves the screenshot `name`, gives the box its
 * width back and returns what went wrong: the list must scroll sideways with everything matching `keep` inside
 * the visible box.
 */
async function narrowedKeeps(page, shot, { root, scroller, keep, width, name, what }) {
  await page.setViewportSize(SMALLEST);
  const held = await keptWhenNarrow(page, { root, scroller, keep, width });
  await shot(name);
  await keptWhenNarrow(page, { root, scroller, keep, width: null });
  assert.ok(held.wider, `the narrowed ${what} scrolls sideways`);
  return held.out.length ? [`narrowed: ${held.out.length} buttons and badges outside the visible box, such as ${held.out[0]}`] : [];
}

/**
 * Runs in the page: every amount in the elements matching `selector` (digits and signs, then the currency sign)
 * that is drawn on more than one line, and every one of those elements whose table leaves its card.
 */
function amountsFit({ selector, sign }) {
  const found = [];
  const amount = new RegExp(`-?\\d[\\d.,\\u00a0\\u202f']*\\s?${sign.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`, 'g');
  let seen = 0;
  for (const root of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (const m of n.nodeValue.matchAll(amount)) {
        seen++;
        const range = document.createRange();
        range.setStart(n, m.index);
        range.setEnd(n, m.index + m[0].length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (lines.size > 1) found.push(`"${m[0]}" broken over ${lines.size} lines`);
        const r = range.getBoundingClientRect();
        const holder = n.parentElement.closest('.card, .kpi-tile');
        const box = holder?.getBoundingClientRect();
        if (box && (r.left < box.left - 1 || r.right > box.right + 1)) found.push(`"${m[0]}" leaves its ${holder.className.split(' ')[0]}`);
      }
    }
    for (const table of root.querySelectorAll('table')) {
      const card = table.closest('.card');
      if (!card) continue;
      const t = table.getBoundingClientRect();
      const c = card.getBoundingClientRect();
      if (t.right > c.right + 0.5 || t.left < c.left - 0.5) found.push(`a table of "${card.querySelector('.card-title')?.textContent}" leaves its card: ${Math.round(t.left)}-${Math.round(t.right)} in ${Math.round(c.left)}-${Math.round(c.right)}`);
    }
  }
  return { found, seen };
}

/** Registers the steps; `ctx()` gives the run's page, program and helpers when a step runs. */
export function realLengthSteps(ctx) {
  it('fit: real names and amounts: the vouchers list keeps its row buttons in view at 960 x 640 and 1024 x 768, a cut text shows whole on hover', async () => {
    const { page, app, text, visible, shot, setStep } = ctx();
    setStep('fit real vouchers');
    await seed(app);
    await page.locator('[data-nav="wifi"]').click();
    await page.getByRole('tab', { name: text('wifiSales.tabs.vouchers') }).click();
    const table = page.locator('.vouchers-table');
    await visible(table.locator('tbody tr[data-code]', { hasText: MEMBER.full_name.slice(0, 3) }).first());
    // the unsold rows' Sell button is there: the buttons' column is as wide as it gets
    await visible(table.locator('tbody tr[data-code] td:last-child .btn', { hasText: text('wifiSales.actions.sell') }).first());
    const found = [];
    try {
      for (const s of SIZES) {
        await page.setViewportSize(s);
        await visible(table);
        await drawn(page);
        const fit = await page.evaluate(tableFit, { root: '.vouchers-table', scroller: '.table-scroll', card: '.card', keep: 'tbody tr[data-code] td:last-child .btn' });
        found.push(...fit.found.map((line) => `${size(s)}: ${line}`));
        // codes, prices and titles whole, rows at their set height
        found.push(...(await page.evaluate(vouchersCut)).map((line) => `${size(s)}: ${line}`));
        if (s === SMALLEST) assert.ok(fit.cut > 0, 'at the smallest window some name is cut short (the check of titles has something to check)');
        await shotBothThemes(page, shot, `fit-real-vouchers-${size(s)}`);
      }
      // Narrower than its narrowest columns, the table scrolls sideways with the status and the buttons held at
      // the end of the visible box.
      found.push(...(await narrowedKeeps(page, shot, {
        root: '.vouchers-table', scroller: '.table-scroll', keep: 'tbody tr[data-code] td:nth-last-child(-n + 2) :is(.btn, .badge)',
        width: 520, name: 'fit-real-vouchers-narrow', what: 'table',
      })));
    } finally {
      await page.setViewportSize(NORMAL);
    }
    assert.deepEqual(found, []);
  });

  it('fit: real names: the members list keeps the status and the row menu in view at 960 x 640 and 1024 x 768', async () => {
    const { page, app, text, visible, shot, setStep } = ctx();
    setStep('fit real members');
    await seed(app);
    await page.locator('[data-nav="members"]').click();
    const row = page.locator(`.members-table tr[data-username="${MEMBER.username}"]`);
    await visible(row);
    const found = [];
    try {
      for (const s of SIZES) {
        await page.setViewportSize(s);
        await visible(row);
        await drawn(page);
        const fit = await page.evaluate(tableFit, { root: '.members-table', scroller: '.members-scroll', card: '.card', keep: 'tbody tr.member-row td:last-child .btn, tbody tr.member-row .badge' });
        found.push(...fit.found.map((line) => `${size(s)}: ${line}`));
        // the status column's title is inside the card, and the row keeps the height the list counts with
        const head = page.locator('.members-table th', { hasText: text('wifiSales.columns.status') });
        const box = await page.locator('.members-list-card').boundingBox();
        const headBox = (await head.count()) ? await head.boundingBox() : null;
        if (!headBox || headBox.x + headBox.width > box.x + box.width + 1) found.push(`${size(s)}: the status title is not inside the card`);
        const height = Math.round((await row.boundingBox()).height);
        if (height !== 52) found.push(`${size(s)}: the row is ${height} px high, not 52`);
        await shotBothThemes(page, shot, `fit-real-members-${size(s)}`);
      }
      found.push(...(await narrowedKeeps(page, shot, {
        root: '.members-table', scroller: '.members-scroll', keep: 'tbody tr.member-row td:nth-last-child(-n + 2) :is(.btn, .badge)',
        width: 300, name: 'fit-real-members-narrow', what: 'list',
      })));
    } finally {
      await page.setViewportSize(NORMAL);
    }
    assert.deepEqual(found, []);
  });

  it('fit: amounts in the millions stay whole on one line with their sign; the report tables stay inside their cards', async () => {
    const { page, app, text, visible, shot, setStep } = ctx();
    setStep('fit real amounts');
    await seed(app);
    const sign = (await app.ipc('wifi_settings_get')).currency_symbol;
    const found = [];
    const check = async (where, selector, least) => {
      await drawn(page);
      const fit = await page.evaluate(amountsFit, { selector, sign });
      assert.ok(fit.seen >= least, `${where}: ${fit.seen} amounts found, expected at least ${least}`);
      found.push(...fit.found.map((line) => `${where}: ${line}`));
    };
    try {
      // the Wi-Fi screen's tiles: revenue in the tens of millions
      await page.setViewportSize(SMALLEST);
      await page.locator('[data-nav="wifi"]').click();
      await visible(page.locator('.wifi-screen .kpi-row .kpi-value', { hasText: sign }).first());
      await check('Wi-Fi tiles at 960 x 640', '.wifi-screen .kpi-row', 2);
      await page.getByRole('tab', { name: text('wifiSales.tabs.packages') }).click();
      await visible(page.locator('.packages-table tbody tr', { hasText: PACKAGE }));
      await check('packages at 960 x 640', '.packages-table', 1);
      await shotBothThemes(page, shot, 'fit-real-packages-960x640');

      // the reports: the three group tables and the totals, at the smallest window and at 1280 x 800
      await page.locator('[data-nav="reports"]').click();
      await page.locator('.reports-screen').getByRole('button', { name: text('accessLogPresetToday') }).click();
      await visible(page.locator('.report-by-plan tbody tr', { hasText: PACKAGE }));
      await check('reports at 960 x 640', '.report-totals, .report-groups', 6);
      await shotBothThemes(page, shot, 'fit-real-reports-960x640');
      await page.setViewportSize(NORMAL);
      await check('reports at 1280 x 800', '.report-by-plan', 1);
      await shot('fit-real-reports-1280x800');

      // German writes "1.250.000,00 ₺": the packages table at the smallest window
      await page.setViewportSize(SMALLEST);
      await page.evaluate(() => localStorage.setItem('lumivane.language', 'de'));
      await page.reload();
      await page.locator('html[lang="de"]').waitFor({ state: 'attached' });
      await page.locator('[data-nav="wifi"]').click();
      await page.getByRole('tab', { name: de['wifiSales.tabs.packages'] }).click();
      await visible(page.locator('.packages-table tbody tr', { hasText: PACKAGE }));
      await check('packages in German at 960 x 640', '.packages-table', 1);
      assert.ok(await page.locator('.packages-table', { hasText: '1.250.000,00' }).isVisible(), 'the German amount');
      // Nor does a duration or a data quota break from its unit ("4,9 GB").
      found.push(
        ...(await page.evaluate(() =>
          [...document.querySelectorAll('.packages-table td.quantity')]
            .map((td) => {
              const range = document.createRange();
              range.selectNodeContents(td);
              const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
              return lines.size > 1 ? `packages in German: "${td.textContent}" broken over ${lines.size} lines` : null;
            })
            .filter(Boolean),
        )),
      );
      await shotBothThemes(page, shot, 'fit-real-packages-de-960x640');
      // The vouchers list in German at the smallest window.
      await page.getByRole('tab', { name: de['wifiSales.tabs.vouchers'] }).click();
      await visible(page.locator('.vouchers-table tbody tr[data-code]').first());
      await drawn(page);
      const fitDe = await page.evaluate(tableFit, { root: '.vouchers-table', scroller: '.table-scroll', card: '.card', keep: 'tbody tr[data-code] td:last-child .btn' });
      // German's long titles and Sell button: still no sideways scrolling, so no date lies beneath the pinned columns
      found.push(...fitDe.found.map((line) => `vouchers in German at 960 x 640: ${line}`));
      await shotBothThemes(page, shot, 'fit-real-vouchers-de-960x640');
    } finally {
      await page.setViewportSize(NORMAL);
      if ((await page.locator('html').getAttribute('lang')) !== 'en') {
        await page.evaluate(() => localStorage.setItem('lumivane.language', 'en'));
        await page.reload();
        await visible(page.locator('.app-grid'));
      }
    }
    assert.deepEqual(found, []);
  });
}
