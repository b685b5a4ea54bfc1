// Texts that must fit: at the smallest window (960 x 640) and at 1024 x 768 every voucher code, price and
// column title of the vouchers list shows whole and the row buttons are reachable; in English, German and
// Japanese no rail label breaks inside a word, no search placeholder is cut and no row button is cut; a
// fingerprint breaks between its groups of four only.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { checkContrast, shotBothThemes } from './contrast.mjs';
import { walkScreens } from './walk.mjs';

const SIZES = [
  { width: 960, height: 640 },
  { width: 1024, height: 768 },
];
const NORMAL = { width: 1280, height: 800 };

/** Two frames: what a resize or a new language asked for is laid out. */
const drawn = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

/** Runs in the page: what of the vouchers table is cut or overlaps. */
export function vouchersCut() {
  const found = [];
  const table = document.querySelector('.vouchers-table');
  if (!table) return ['no vouchers table'];
  const cut = (el) => el.scrollWidth > el.clientWidth + 1;
  const heads = [...table.querySelectorAll('thead th')];
  heads.forEach((th, i) => {
    if (cut(th)) found.push(`title ${i + 1} "${th.textContent}" ${th.scrollWidth}>${th.clientWidth}`);
    // the words of a title stay inside its own cell
    const range = document.createRange();
    range.selectNodeContents(th);
    const box = th.getBoundingClientRect();
    for (const r of range.getClientRects()) {
      if (r.left < box.left - 1 || r.right > box.right + 1) found.push(`title ${i + 1} "${th.textContent}" leaves its cell`);
    }
  });
  for (const row of table.querySelectorAll('tbody tr[data-code]')) {
    const cells = row.querySelectorAll('td');
    const code = cells[0];
    const price = cells[3];
    const actions = cells[7];
    if (code.querySelector('.mono') && cut(code)) found.push(`code "${code.textContent}" ${code.scrollWidth}>${code.clientWidth}`);
    if (cut(price)) found.push(`price "${price.textContent}" ${price.scrollWidth}>${price.clientWidth}`);
    if (actions && cut(actions)) found.push(`row buttons of ${row.dataset.code} ${actions.scrollWidth}>${actions.clientWidth}`);
    for (const b of actions?.querySelectorAll('.btn') ?? []) {
      if (cut(b)) found.push(`button "${b.textContent}" ${b.scrollWidth}>${b.clientWidth}`);
    }
    if (Math.abs(row.getBoundingClientRect().height - parseFloat(row.style.height)) > 0.5) {
      found.push(`row ${row.dataset.code} is ${row.getBoundingClientRect().height}px high, not ${row.style.height}`);
    }
  }
  return found;
}

/** Runs in the page: rail labels split inside a word, search placeholders cut, fingerprints split inside a group. */
function wordsCut() {
  const found = [];
  const lang = document.documentElement.lang;
  const segmenter = new Intl.Segmenter(lang, { granularity: 'word' });
  for (const label of document.querySelectorAll('.rail-label')) {
    const node = label.firstChild ? label : null;
    if (!node || !label.checkVisibility()) continue;
    const text = label.textContent;
    // the words of the label, each on one line: a word split over two lines has two boxes
    const walker = document.createTreeWalker(label, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (const s of segmenter.segment(n.nodeValue)) {
        if (!s.isWordLike) continue;
        const range = document.createRange();
        range.setStart(n, s.index);
        range.setEnd(n, s.index + s.segment.length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (lines.size > 1) found.push(`rail label "${text}" splits "${s.segment}"`);
      }
    }
    if (label.scrollWidth > label.clientWidth + 1) found.push(`rail label "${text}" ${label.scrollWidth}>${label.clientWidth}`);
  }
  // a hint is cut when the same text as a value would scroll
  for (const input of document.querySelectorAll('input[placeholder]')) {
    if (input.value || !input.checkVisibility() || input.getBoundingClientRect().width < 1) continue;
    input.value = input.placeholder;
    if (input.scrollWidth > input.clientWidth) found.push(`placeholder "${input.placeholder}" needs ${input.scrollWidth}px, has ${input.clientWidth}px`);
    input.value = '';
  }
  for (const value of document.querySelectorAll('.fingerprint-value')) {
    const n = value.firstChild;
    if (!n || n.nodeType !== Node.TEXT_NODE) continue;
    for (const m of n.nodeValue.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(n, m.index);
      range.setEnd(n, m.index + m[0].length);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (lines.size > 1) found.push(`fingerprint group "${m[0]}" split over two lines`);
    }
  }
  return found;
}

/** Fails when a fingerprint on the page is split inside a group of four. */
export async function assertFingerprintGroups(page) {
  const found = (await page.evaluate(wordsCut)).filter((line) => line.startsWith('fingerprint'));
  assert.deepEqual(found, []);
}

export function fitSteps(ctx) {
  it('fit: the vouchers list at 960 x 640 and 1024 x 768 shows every code, price and title whole', async () => {
    const { page, text, visible, shot, setStep } = ctx();
    setStep('fit vouchers');
    await page.locator('[data-nav="wifi"]').click();
    await page.getByRole('tab', { name: text('wifiSales.tabs.vouchers') }).click();
    const table = page.locator('.vouchers-table');
    await visible(table.locator('tbody tr[data-code]').first());
    try {
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await visible(table);
        await drawn(page);
        assert.deepEqual(await page.evaluate(vouchersCut), [], `cut at ${size.width} x ${size.height}`);
        // the row buttons are reachable: the last one can be scrolled into view and clicked
        const menu = table.locator('tbody tr[data-code]').first().getByRole('button', { name: text('logging.actions') });
        await menu.scrollIntoViewIfNeeded();
        assert.ok(await menu.isVisible());
        await shotBothThemes(page, shot, `desk-${size.width}x${size.height}`);
        await checkContrast(page, `vouchers at ${size.width} x ${size.height}`);
      }
      // the sell dialog at the smallest window, in both themes
      await page.setViewportSize(SIZES[0]);
      await page.locator('.wifi-head').getByRole('button', { name: text('wifiSales.actions.sellAndPrint') }).click();
      const dialog = page.locator('dialog[open]');
      await visible(dialog.locator('.total-bar'));
      await checkContrast(page, 'sell dialog');
      await shotBothThemes(page, shot, 'sell-dialog-960x640');
      await dialog.getByRole('button', { name: text('cancel'), exact: true }).click();
    } finally {
      await page.setViewportSize(NORMAL);
    }
  });

  for (const code of ['en', 'de', 'ja']) {
    it(`fit: ${code} at 960 x 640: rail labels whole words, search placeholders and row buttons whole`, async () => {
      const { page, visible, setStep } = ctx();
      setStep(`fit ${code}`);
      await page.evaluate((c) => localStorage.setItem('lumivane.language', c), code);
      await page.setViewportSize(SIZES[0]);
      const found = [];
      try {
        await page.reload();
        await page.locator(`html[lang="${code}"]`).waitFor({ state: 'attached' });
        await visible(page.locator('.app-grid'));
        await walkScreens(page, async (where, id) => {
          for (const line of await page.evaluate(wordsCut)) found.push(`${where}: ${line}`);
          if (id === 'wifi' && !where.includes('tab')) {
            await visible(page.locator('.vouchers-table tbody tr[data-code]').first());
            await drawn(page);
            for (const line of await page.evaluate(vouchersCut)) found.push(`${where}: ${line}`);
          }
        });
      } finally {
        await page.setViewportSize(NORMAL);
        await page.evaluate(() => localStorage.setItem('lumivane.language', 'en'));
        await page.reload();
        await visible(page.locator('.app-grid'));
      }
      assert.deepEqual([...new Set(found)], []);
    });
  }

  it('fit: the day buttons of the access log point back and forward along the reading direction', async () => {
    const { page, visible, shot, setStep } = ctx();
    setStep('fit day buttons');
    // Where the tip of each button's arrow lies against its ends, on screen.
    const pointing = () =>
      page.evaluate(() =>
        ['.access-log-prev', '.access-log-next'].map((selector) => {
          const path = document.querySelector(selector)?.querySelector('svg path');
          if (!path) return 'no drawn arrow';
          const m = path.getScreenCTM();
          const at = (l) => {
            const p = path.getPointAtLength(l);
            return new DOMPoint(p.x, p.y).matrixTransform(m);
          };
          return at(path.getTotalLength() / 2).x < at(0).x ? 'left' : 'right';
        }),
      );
    const openLogs = async () => {
      await page.locator('[data-nav="more"]').click();
      await page.locator('.rail-sheet [data-nav="logs"]').click();
      await visible(page.locator('.access-log-prev'));
    };
    await openLogs();
    assert.deepEqual(await pointing(), ['left', 'right'], 'left to right: the earlier day lies to the left');
    await page.evaluate(() => localStorage.setItem('lumivane.language', 'ar'));
    try {
      await page.reload();
      await page.locator('html[dir="rtl"]').waitFor({ state: 'attached' });
      await openLogs();
      await shot('fit-arabic-logs');
      const place = await page.evaluate(() => {
        const p = document.querySelector('.access-log-prev').getBoundingClientRect();
        const from = document.querySelector('#al-from').getBoundingClientRect();
        return p.left >= from.right - 1;
      });
      assert.ok(place, 'the previous-day button stands at the start (right) of its date');
      assert.deepEqual(await pointing(), ['right', 'left'], 'right to left: the earlier day lies to the right');
    } finally {
      await page.evaluate(() => localStorage.setItem('lumivane.language', 'en'));
      await page.reload();
      await visible(page.locator('.app-grid'));
    }
  });
}
