// Texts that must fit with the names and amounts a real venue has: members "Ayşe Yılmaz-Okonkwo Fernández" and
// "Jean-Philippe van den Berg-Håkansson" (with an email address of 61 letters and no hyphen), packages
// "Conference day pass, all devices" at 1,250,000.00 and 12,999,999.99 and report totals in the tens of
// millions, at the smallest window (960 x 640) and at 1024 x 768, in English and German. The row buttons of the
// vouchers list and the status and menu of the members list stay in view without scrolling sideways, the members
// list keeps every column, a text cut short shows whole on hover, an amount never breaks between its digits and
// its currency sign nor a speed between its number and its unit, the report tables stay inside their cards and
// the member's details inside theirs. Table heads hide the rows beneath them, row dividers cross the whole row,
// and the column fit follows the style sheet's paddings.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { inflateSync } from 'node:zlib';
import { it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { inBothThemes, shotBothThemes } from './contrast.mjs';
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
const LONG_MEMBER = {
  username: 'jp.vandenberg',
  full_name: 'Jean-Philippe van den Berg-Håkansson',
  phone: '+46 70 123 45 67',
  email: 'jeanphilippe.vandenberghakansson@conferencecentre-example.com',
};
const PACKAGE = 'Conference day pass, all devices';
const PRICE_MINOR = 125_000_000;
// a second package: the dearest price and a speed limit
const DEAR_PACKAGE = 'Conference week pass, three devices';
const DEAR_MINOR = 1_299_999_999;
// vouchers in the list: enough that the list scrolls at the smallest window
const VOUCHERS = 60;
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
  await app.ipc('wifi_plan_save', {
    plan: { id: null, name: DEAR_PACKAGE, duration_minutes: 10080, data_mb: null, max_devices: 3, down_kbps: 20_000, up_kbps: 5_000, price_minor: DEAR_MINOR, expires_in_hours: null, sort_order: 100, active: true },
  });
  const methodId = await app.ipc('wifi_payment_method_save', { method: { id: null, name: METHOD, method_type: 'card', active: true, sort_order: 99 } });
  for (const m of [MEMBER, LONG_MEMBER]) {
    await app.ipc('wifi_member_save', { member: { id: null, password: 'long enough', note: null, active: true, created_at: 0, ...m } });
  }
  const member = (await app.ipc('wifi_members_list', { query: MEMBER.username, includeInactive: true })).find((m) => m.username === MEMBER.username);
  assert.ok(member, 'the member is saved');
  // unsold vouchers up to the list's length, older than the sales below, which stay at the top of the list
  const have = (await app.ipc('wifi_tickets_list', { status: null, limit: 1000 })).length;
  const more = VOUCHERS - have - 1 - SOLD - 2;
  if (more > 0) await app.ipc('wifi_package_create', { planId, quantity: more, validityDays: null, printMode: 'none', a4Layout: null });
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

/** Puts the page back at the normal size and, if it is in another language, back in English (reloaded). */
export async function backToEnglish(page, visible) {
  await page.setViewportSize(NORMAL);
  if ((await page.locator('html').getAttribute('lang')) !== 'en') {
    await page.evaluate(() => localStorage.setItem('lumivane.language', 'en'));
    await page.reload();
    await visible(page.locator('.app-grid'));
  }
}

/** Runs `fn` with the page in `code` (reloaded), then back in English. */
async function inLanguage(page, visible, code, fn) {
  const set = async (c) => {
    await page.evaluate((v) => localStorage.setItem('lumivane.language', v), c);
    await page.reload();
    await page.locator(`html[lang="${c}"]`).waitFor({ state: 'attached' });
    await visible(page.locator('.app-grid'));
  };
  if (code === 'en') return fn();
  await set(code);
  try {
    return await fn();
  } finally {
    await set('en');
  }
}

/** The two languages every check here runs in, with their dictionaries' texts. */
const LANGUAGES = [
  ['en', null],
  ['de', de],
];

/** The pixels of a PNG screenshot (8 bits a channel, not interlaced): `at(x, y)` gives [r, g, b]. */
function decodePng(png) {
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  for (let pos = 8; pos < png.length; ) {
    const length = png.readUInt32BE(pos);
    const kind = png.toString('latin1', pos + 4, pos + 8);
    const chunk = png.subarray(pos + 8, pos + 8 + length);
    if (kind === 'IHDR') {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      assert.equal(chunk[8], 8, 'a screenshot of 8 bits a channel');
      assert.equal(chunk[12], 0, 'a screenshot that is not interlaced');
      channels = { 2: 3, 6: 4 }[chunk[9]];
      assert.ok(channels, `a screenshot in RGB or RGBA, not colour type ${chunk[9]}`);
    } else if (kind === 'IDAT') data.push(chunk);
    pos += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let p = v;
      if (filter === 1) p = v + a;
      else if (filter === 2) p = v + b;
      else if (filter === 3) p = v + Math.floor((a + b) / 2);
      else if (filter === 4) {
        const e = a + b - c;
        const [pa, pb, pc] = [Math.abs(e - a), Math.abs(e - b), Math.abs(e - c)];
        p = v + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
      }
      out[y * stride + x] = p & 255;
    }
  }
  return { width, height, at: (x, y) => [...out.subarray(y * stride + x * channels, y * stride + x * channels + 3)] };
}

const sameColour = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 6);

/**
 * Whether the head of `root` hides the rows that scroll beneath it: the head's pixels (inside the box that
 * scrolls it, its scroll bar left out) are the same with the rows at the top and with rows scrolled beneath it.
 */
async function headHides(page, { root, scroller }) {
  const place = await page.evaluate(({ root, scroller }) => {
    const table = document.querySelector(root);
    const box = table?.closest(scroller);
    if (!box) return null;
    box.scrollTop = 0;
    box.scrollIntoView({ block: 'nearest' });
    const b = box.getBoundingClientRect();
    const head = table.querySelector('thead').getBoundingClientRect();
    const row = table.querySelector('tbody tr:not(.windowed-spacer)')?.getBoundingClientRect();
    return {
      // whole pixels inside the head, its edge rows left out (the engine may round a box held in place otherwise)
      clip: { x: Math.ceil(b.left + box.clientLeft), y: Math.ceil(head.top), width: Math.floor(box.clientWidth) - 1, height: Math.floor(head.bottom) - Math.ceil(head.top) - 1 },
      room: box.scrollHeight - box.clientHeight,
      row: row?.height ?? 0,
    };
  }, { root, scroller });
  if (!place) return `no ${scroller} around ${root}`;
  if (place.room < 2 * place.row) return `${root} does not scroll far enough to pass rows beneath its head (${place.room} px)`;
  await page.mouse.move(1, 1);
  await drawn(page);
  const before = await page.screenshot({ clip: place.clip });
  await page.evaluate(({ root, scroller, by }) => {
    document.querySelector(root).closest(scroller).scrollTop = by;
  }, { root, scroller, by: Math.round(1.5 * place.row) });
  await drawn(page);
  await drawn(page);
  const after = await page.screenshot({ clip: place.clip });
  await page.evaluate(({ root, scroller }) => {
    document.querySelector(root).closest(scroller).scrollTop = 0;
  }, { root, scroller });
  if (before.equals(after)) return null;
  const [a, b] = [decodePng(before), decodePng(after)];
  let differ = 0;
  for (let y = 0; y < a.height; y++) for (let x = 0; x < a.width; x++) if (!sameColour(a.at(x, y), b.at(x, y))) differ++;
  return differ === 0 ? null : `the head of ${root} shows the rows beneath it: ${differ} of ${a.width * a.height} pixels change as they pass`;
}

/**
 * Runs in the page: the rows of the vouchers list wholly in view, each with the middle of each of its cells and
 * the box of its first cell (page pixels, rounded).
 */
function rowsInView() {
  const table = document.querySelector('.vouchers-table');
  const box = table.closest('.table-scroll').getBoundingClientRect();
  const rows = [...table.querySelectorAll('tbody tr[data-code]')].filter((r) => {
    const b = r.getBoundingClientRect();
    return b.top >= Math.max(box.top + 60, 0) && b.bottom + 2 <= Math.min(box.bottom, innerHeight);
  });
  return rows.slice(0, 4).map((r) => {
    const b = r.getBoundingClientRect();
    return {
      code: r.dataset.code,
      top: Math.floor(b.top),
      bottom: Math.ceil(b.bottom),
      middles: [...r.children].map((td) => {
        const c = td.getBoundingClientRect();
        return Math.round(Math.min(Math.max((c.left + c.right) / 2, box.left + 1), box.right - 2));
      }),
    };
  });
}

/**
 * What of the row dividers of the vouchers list is missing: the line under each row, found under its first
 * cell, must have the same colour under every other cell, the pinned status and buttons too.
 */
async function dividersMissing(page, theme) {
  const found = [];
  const rows = await page.evaluate(rowsInView);
  if (rows.length < 2) return [`${theme}: fewer than two rows of the vouchers list in view`];
  for (const row of rows) {
    const clip = { x: 0, y: row.top, width: page.viewportSize().width, height: row.bottom - row.top + 2 };
    const img = decodePng(await page.screenshot({ clip }));
    const first = row.middles[0];
    const inside = img.at(first, 3);
    // the divider: the lowest line under the first cell that differs from the cell's inside
    let line = -1;
    for (let y = img.height - 1; y > 3; y--) {
      if (!sameColour(img.at(first, y), inside)) {
        line = y;
        break;
      }
    }
    if (line < 0) {
      found.push(`${theme}: no divider under the row ${row.code}`);
      continue;
    }
    const colour = img.at(first, line);
    row.middles.forEach((x, i) => {
      if (!sameColour(img.at(x, line), colour)) found.push(`${theme}: the divider under ${row.code} stops at cell ${i + 1} (rgb ${img.at(x, line)} against ${colour})`);
    });
  }
  return found;
}

/** Runs in the page: every line of text in the member's details that runs past its card's inner edges. */
function detailFits() {
  const card = document.querySelector('.members-detail');
  if (!card?.querySelector('.member-detail')) return ['no member chosen in the details'];
  const found = [];
  const s = getComputedStyle(card);
  const b = card.getBoundingClientRect();
  const left = b.left + parseFloat(s.paddingLeft) - 1;
  const right = b.right - parseFloat(s.paddingRight) + 1;
  if (card.scrollWidth > card.clientWidth + 1) found.push(`the details scroll sideways: ${card.scrollWidth}>${card.clientWidth}`);
  const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.nodeValue.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const out = [...range.getClientRects()].filter((r) => r.width > 0 && (r.left < left || r.right > right));
    if (out.length) found.push(`"${n.nodeValue.trim()}" runs past the card: ${Math.round(out[0].left)}-${Math.round(out[0].right)} in ${Math.round(left)}-${Math.round(right)}`);
  }
  return found;
}

/** `text` as a regular expression's source that matches it literally. */
const literally = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** A speed ("20 Mb/s" as `template` writes it) as a regular expression's source. */
const speedPattern = (template) => literally(template).replace('\\{value\\}', '\\d[\\d.,\\u00a0\\u202f]*');

/** An amount (digits and signs, then the currency sign `sign`) as a regular expression's source. */
const amountPattern = (sign) => `-?\\d[\\d.,\\u00a0\\u202f']*\\s?${literally(sign)}`;

/**
 * Runs in the page: every match of `pattern` (a regular expression's source) in the text of the elements matching
 * `selector` that is drawn on more than one line and, with `holder`, every one that leaves the nearest element
 * matching `holder`; `seen` counts the matches.
 */
function brokenMatches({ selector, pattern, holder }) {
  const matcher = new RegExp(pattern, 'g');
  const found = [];
  let seen = 0;
  for (const root of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (const m of n.nodeValue.matchAll(matcher)) {
        seen++;
        const range = document.createRange();
        range.setStart(n, m.index);
        range.setEnd(n, m.index + m[0].length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (lines.size > 1) found.push(`"${m[0]}" broken over ${lines.size} lines`);
        if (!holder) continue;
        const r = range.getBoundingClientRect();
        const held = n.parentElement.closest(holder);
        const box = held?.getBoundingClientRect();
        if (box && (r.left < box.left - 1 || r.right > box.right + 1)) found.push(`"${m[0]}" leaves its ${held.className.split(' ')[0]}`);
      }
    }
  }
  return { found, seen };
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

/** Runs in the page: every table in the elements matching `selector` that leaves its card. */
function tablesInCards(selector) {
  const found = [];
  for (const root of document.querySelectorAll(selector)) {
    for (const table of root.querySelectorAll('table')) {
      const card = table.closest('.card');
      if (!card) continue;
      const t = table.getBoundingClientRect();
      const c = card.getBoundingClientRect();
      if (t.right > c.right + 0.5 || t.left < c.left - 0.5) found.push(`a table of "${card.querySelector('.card-title')?.textContent}" leaves its card: ${Math.round(t.left)}-${Math.round(t.right)} in ${Math.round(c.left)}-${Math.round(c.right)}`);
    }
  }
  return found;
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

  it('fit: real names: the members list keeps every column, the status and the row menu in view at 960 x 640 and 1024 x 768, in English and German', async () => {
    const { page, app, text, visible, shot, setStep } = ctx();
    setStep('fit real members');
    await seed(app);
    const found = [];
    try {
      for (const [code, words] of LANGUAGES) {
        const own = (key) => (words ? words[key] : text(key));
        await inLanguage(page, visible, code, async () => {
          await page.locator('[data-nav="members"]').click();
          const row = page.locator(`.members-table tr[data-username="${LONG_MEMBER.username}"]`);
          await visible(row);
          for (const s of SIZES) {
            const where = `${code} ${size(s)}`;
            await page.setViewportSize(s);
            await visible(row);
            await drawn(page);
            // every column of the list, whatever the names
            const heads = await page.locator('.members-table thead th').allInnerTexts();
            const want = ['members.fullNameLabel', 'members.phoneLabel', 'members.emailLabel', 'members.columns.package', 'wifiSales.columns.status'].map(own);
            if (JSON.stringify(heads.slice(0, 5).map((h) => h.trim())) !== JSON.stringify(want)) found.push(`${where}: the columns are ${JSON.stringify(heads)}`);
            const fit = await page.evaluate(tableFit, { root: '.members-table', scroller: '.members-scroll', card: '.card', keep: 'tbody tr.member-row td:last-child .btn, tbody tr.member-row .badge' });
            found.push(...fit.found.map((line) => `${where}: ${line}`));
            // the long address is there, cut short with its whole text on hover
            const email = row.locator('td.member-email [title]');
            if ((await email.count()) !== 1 || (await email.getAttribute('title')) !== LONG_MEMBER.email) found.push(`${where}: the email address has no whole text on hover`);
            // the status column's title is inside the card, and the row keeps the height the list counts with
            const head = page.locator('.members-table th', { hasText: own('wifiSales.columns.status') });
            const box = await page.locator('.members-list-card').boundingBox();
            const headBox = (await head.count()) ? await head.boundingBox() : null;
            if (!headBox || headBox.x + headBox.width > box.x + box.width + 1) found.push(`${where}: the status title is not inside the card`);
            const height = Math.round((await row.boundingBox()).height);
            if (height !== 52) found.push(`${where}: the row is ${height} px high, not 52`);
            await shotBothThemes(page, shot, `fit-real-members-${code}-${size(s)}`);
          }
        });
      }
      await page.locator('[data-nav="members"]').click();
      await visible(page.locator(`.members-table tr[data-username="${LONG_MEMBER.username}"]`));
      found.push(...(await narrowedKeeps(page, shot, {
        root: '.members-table', scroller: '.members-scroll', keep: 'tbody tr.member-row td:nth-last-child(-n + 2) :is(.btn, .badge)',
        width: 300, name: 'fit-real-members-narrow', what: 'list',
      })));
    } finally {
      await page.setViewportSize(NORMAL);
    }
    assert.deepEqual(found, []);
  });

  it('fit: a long email address and name break inside the member\'s details at 960 x 640, in English and German', async () => {
    const { page, app, visible, shot, setStep } = ctx();
    setStep('fit real member details');
    await seed(app);
    const found = [];
    try {
      await page.setViewportSize(SMALLEST);
      for (const [code] of LANGUAGES) {
        await inLanguage(page, visible, code, async () => {
          await page.locator('[data-nav="members"]').click();
          await page.locator(`.members-table tr[data-username="${LONG_MEMBER.username}"] .member-display`).click();
          await visible(page.locator(`.member-detail[data-member="${LONG_MEMBER.username}"]`));
          await visible(page.locator('.members-detail', { hasText: LONG_MEMBER.email }));
          await drawn(page);
          found.push(...(await page.evaluate(detailFits)).map((line) => `${code}: ${line}`));
          await shotBothThemes(page, shot, `fit-real-member-detail-${code}-960x640`);
        });
      }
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
      const fit = await page.evaluate(brokenMatches, { selector, pattern: amountPattern(sign), holder: '.card, .kpi-tile' });
      assert.ok(fit.seen >= least, `${where}: ${fit.seen} amounts found, expected at least ${least}`);
      found.push(...fit.found.map((line) => `${where}: ${line}`));
      found.push(...(await page.evaluate(tablesInCards, selector)).map((line) => `${where}: ${line}`));
    };
    // a speed never breaks between its number and its unit
    const speeds = async (where, template) => {
      const fit = await page.evaluate(brokenMatches, { selector: '.packages-table', pattern: speedPattern(template) });
      assert.ok(fit.seen >= 2, `${where}: ${fit.seen} speeds found, expected 2`);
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
      await check('packages at 960 x 640', '.packages-table', 2);
      await speeds('packages at 960 x 640', text('gateway.common.mbpsValue'));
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
      await check('packages in German at 960 x 640', '.packages-table', 2);
      await speeds('packages in German at 960 x 640', de['gateway.common.mbpsValue']);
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
      await backToEnglish(page, visible);
    }
    assert.deepEqual(found, []);
  });

  it('fit: a sticky table head hides the rows that scroll beneath it, light and dark, English and German, at 960 x 640', async () => {
    const { page, app, text, visible, shot, setStep } = ctx();
    setStep('fit real heads');
    await seed(app);
    const found = [];
    try {
      await page.setViewportSize(SMALLEST);
      for (const [code, words] of LANGUAGES) {
        const own = (key) => (words ? words[key] : text(key));
        await inLanguage(page, visible, code, async () => {
          await page.locator('[data-nav="reports"]').click();
          await page.locator('.reports-screen').getByRole('button', { name: own('accessLogPresetToday') }).click();
          await visible(page.locator('.report-rows-table tbody tr').first());
          await inBothThemes(page, async (theme) => {
            await drawn(page);
            const line = await headHides(page, { root: '.report-rows-table', scroller: '.report-rows-scroll' });
            if (line) found.push(`reports, ${code}, ${theme}: ${line}`);
            await shot(`fit-real-reports-head-${code}-${theme}`);
          });
        });
      }
    } finally {
      await page.setViewportSize(NORMAL);
    }
    assert.deepEqual(found, []);
  });

  it(`fit: with ${VOUCHERS} vouchers at 960 x 640 the row dividers cross the whole row, beneath the pinned status and buttons too, light and dark`, async () => {
    const { page, app, text, visible, shot, setStep } = ctx();
    setStep('fit real dividers');
    await seed(app);
    const found = [];
    try {
      await page.setViewportSize(SMALLEST);
      await page.locator('[data-nav="wifi"]').click();
      await page.getByRole('tab', { name: text('wifiSales.tabs.vouchers') }).click();
      const rows = page.locator('.vouchers-table tbody tr[data-code]');
      await visible(rows.first());
      assert.ok((await app.ipc('wifi_tickets_list', { status: null, limit: 1000 })).length >= VOUCHERS, `at least ${VOUCHERS} vouchers`);
      // the list scrolled a few rows down, as a cashier leaves it, and half way down, in whichever box scrolls it;
      // then narrower than its columns, so that it scrolls sideways with the status and buttons pinned over the dates
      for (const [by, narrow] of [[90, false], [1200, false], [90, true]]) {
        await page.evaluate((narrow) => {
          const box = document.querySelector('.vouchers-table').closest('.table-scroll');
          box.style.maxWidth = narrow ? '520px' : '';
          box.scrollLeft = 0;
        }, narrow);
        await drawn(page);
        await page.evaluate((by) => {
          for (let el = document.querySelector('.vouchers-table').parentElement; el; el = el.parentElement) {
            if (el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY)) {
              el.scrollTop = by;
              break;
            }
          }
        }, by);
        await page.mouse.move(1, 1);
        await drawn(page);
        await drawn(page);
        await inBothThemes(page, async (theme) => {
          await drawn(page);
          found.push(...(await dividersMissing(page, `${theme}, ${by} px down${narrow ? ', scrolling sideways' : ''}`)));
          await shot(`fit-real-dividers-${by}${narrow ? '-narrow' : ''}-${theme}`);
        });
      }
    } finally {
      await page.evaluate(() => {
        const table = document.querySelector('.vouchers-table');
        if (table) table.closest('.table-scroll').style.maxWidth = '';
        for (let el = table?.parentElement; el; el = el.parentElement) el.scrollTop = 0;
      });
      await page.setViewportSize(NORMAL);
    }
    assert.deepEqual(found, []);
  });

  it('fit: the column fit follows a cell padding changed in the style sheet', async () => {
    const { page, app, text, visible, setStep } = ctx();
    setStep('fit real paddings');
    await seed(app);
    // the widths of the status column of the members list and of the price column of the vouchers list
    const members = async () => {
      await page.locator('[data-nav="reports"]').click();
      await page.locator('[data-nav="members"]').click();
      await visible(page.locator(`.members-table tr[data-username="${LONG_MEMBER.username}"]`));
      await drawn(page);
      const fit = await page.evaluate(tableFit, { root: '.members-table', scroller: '.members-scroll', card: '.card', keep: 'tbody tr.member-row td:last-child .btn, tbody tr.member-row .badge' });
      const status = await page.locator('.members-table td.member-status').first().evaluate((td) => td.getBoundingClientRect().width);
      return { found: fit.found, status };
    };
    const vouchers = async () => {
      await page.locator('[data-nav="reports"]').click();
      await page.locator('[data-nav="wifi"]').click();
      await page.getByRole('tab', { name: text('wifiSales.tabs.vouchers') }).click();
      await visible(page.locator('.vouchers-table tbody tr[data-code]').first());
      await drawn(page);
      const fit = await page.evaluate(tableFit, { root: '.vouchers-table', scroller: '.table-scroll', card: '.card', keep: 'tbody tr[data-code] td:last-child .btn' });
      const cut = await page.evaluate(vouchersCut);
      const { price, tight } = await page.locator('.vouchers-table').evaluate((t) => ({
        price: t.querySelector('tbody tr[data-code] td:nth-child(4)').getBoundingClientRect().width,
        tight: t.classList.contains('is-tight'),
      }));
      return { found: [...fit.found, ...cut], price, tight };
    };
    const found = [];
    await page.setViewportSize(NORMAL);
    const before = { members: await members(), vouchers: await vouchers() };
    // 5 px more each side in both lists, as a rule at the end of the page's style sheet
    const rules = ['.members-table th, .members-table td { padding-inline: 13px; }', '.vouchers-table th, .vouchers-table td { padding-inline: 11px; }'];
    const change = (add) =>
      page.evaluate(({ rules, add }) => {
        const sheet = [...document.styleSheets].at(-1);
        for (const rule of rules) {
          if (add) sheet.insertRule(rule, sheet.cssRules.length);
          else sheet.deleteRule([...sheet.cssRules].findIndex((r) => r.cssText.replace(/\s+/g, ' ') === rule));
        }
      }, { rules, add });
    await change(true);
    try {
      const after = { members: await members(), vouchers: await vouchers() };
      found.push(...before.members.found.map((l) => `members: ${l}`), ...before.vouchers.found.map((l) => `vouchers: ${l}`));
      found.push(...after.members.found.map((l) => `members, wider padding: ${l}`), ...after.vouchers.found.map((l) => `vouchers, wider padding: ${l}`));
      const grew = (a, b) => Math.round(b - a);
      if (grew(before.members.status, after.members.status) !== 10) found.push(`members: the status column grew by ${grew(before.members.status, after.members.status)} px, not by the 10 px of padding`);
      assert.ok(!before.vouchers.tight && !after.vouchers.tight, 'at 1280 x 800 the vouchers list keeps its usual padding');
      if (grew(before.vouchers.price, after.vouchers.price) !== 10) found.push(`vouchers: the price column grew by ${grew(before.vouchers.price, after.vouchers.price)} px, not by the 10 px of padding`);
    } finally {
      await change(false);
      await members();
    }
    assert.deepEqual(found, []);
  });
}
