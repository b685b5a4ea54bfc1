// End-to-end steps of the reports screen: 12,000 ledger rows on screen and in the CSV export, the separator by
// language, a custom business day, and printing only the report.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';
import { STEP_MS } from './until.mjs';

const ROWS = 12_000;
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Registers the steps; `ctx()` gives the run's page, program and helpers when a step runs. */
export function reportsSteps(ctx) {
  it('reports: 12,000 rows show 500 rows and the full totals; the export writes all of them', async () => {
    const { page, app, text, visible, shot, setStep, temp, STEP_MS } = ctx();
    setStep('reports export');
    // A member whose name a spreadsheet would run as a formula, and one sale to it copied to 12,000 rows in all.
    await app.ipc('wifi_member_save', {
      member: { id: null, username: 'formula', password: 'long enough', full_name: '=SUM(A1)', phone: null, email: null, note: null, active: true, created_at: 0 },
    });
    const member = (await app.ipc('wifi_members_list', { query: 'formula', includeInactive: true }))[0];
    const plan = (await app.ipc('wifi_plans_list', { includeInactive: false }))[0];
    const method = (await app.ipc('wifi_payment_methods_list', { includeInactive: false }))[0];
    await app.ipc('wifi_member_sale_create', { planId: plan.id, memberId: member.id, paymentMethod: method.id, validityDays: null });
    const [from, to] = await app.ipc('wifi_report_range', { preset: 'today' });
    const before = await app.ipc('wifi_ledger_report', { from, to, rowLimit: 1 });
    const existing = before.totals.sales_count + before.totals.refunds_count;
    const seed = (await app.ipc('wifi_ledger_report', { from, to, rowLimit: 50 })).rows.find((r) => r.member_name === '=SUM(A1)');
    assert.ok(seed, 'the member sale is in the ledger');
    const copied = await app.hook('ledger_copies', { copy: seed.id, count: ROWS - existing });
    assert.equal(copied.status, 200, JSON.stringify(copied.value));

    await page.locator('[data-nav="reports"]').click();
    await visible(page.locator('[data-screen="reports"]'));
    await page.locator('.reports-screen').getByRole('button', { name: text('statusRefresh') }).click();
    const sales = page.locator('.report-totals [data-total="sales"]');
    const refunds = page.locator('.report-totals [data-total="refunds"]');
    const after = await app.ipc('wifi_ledger_report', { from, to, rowLimit: 1 });
    assert.equal(after.totals.sales_count + after.totals.refunds_count, ROWS);
    await page.locator('.report-rows-table tbody tr').nth(499).waitFor({ timeout: STEP_MS });
    assert.equal(await page.locator('.report-rows-table tbody tr').count(), 500);
    const salesText = await sales.innerText();
    assert.match(salesText, new RegExp(after.totals.sales_count.toLocaleString('en') + ' vouchers'));
    assert.match(await refunds.innerText(), new RegExp(after.totals.refunds_count + ' voucher'));
    await shot('reports');

    const exportOnce = async (name, own = text) => {
      const file = path.join(temp, name);
      await app.hook('dialog', { answer: file });
      const started = Date.now();
      await page.locator('.reports-screen').getByRole('button', { name: own('accessLogExportCsv') }).click();
      // Names are set apart by bidi isolation marks in a notice.
      const saved = escape(own('accessLogSaved', { path: '\u0000' })).replace('\u0000', '\u2068?' + escape(file) + '\u2069?');
      const outcome = page.locator('.toast', { hasText: new RegExp(`${saved}|${escape(own('accessLogSaveFailed'))}`) });
      await outcome.first().waitFor({ timeout: 60_000 });
      assert.match(await outcome.first().innerText(), new RegExp(saved));
      return { csv: readFileSync(file, 'utf8'), ms: Date.now() - started };
    };
    const { csv, ms } = await exportOnce('report-en.csv');
    console.log(`export of ${ROWS} rows (three pages, CSV, save): ${ms} ms`);
    assert.equal(csv.charCodeAt(0), 0xfeff, 'byte order mark');
    const lines = csv.slice(1).split('\r\n');
    assert.equal(lines.length, ROWS + 1, 'a header and one line per row');
    assert.equal(lines[0], ['reports.columns.date', 'reports.columns.kind', 'wifiSales.columns.package', 'members.fullNameLabel', 'paymentMethod', 'wifiSales.columns.price'].map((k) => `"${text(k)}"`).join(','));
    assert.ok(lines.some((l) => l.includes(`,"'=SUM(A1)",`)), 'the formula is defused');
    assert.ok(!csv.includes(',"=SUM'), 'no formula cell as it stands');
    assert.ok(!csv.endsWith('\r\n'));

    // Turkish writes decimal commas, so its cells are separated by ";".
    // The Turkish texts once its dictionary is there.
    const trFile = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'locales', 'tr.json');
    const trDict = existsSync(trFile) ? JSON.parse(readFileSync(trFile, 'utf8')) : {};
    const trText = (key, params = {}) =>
      (trDict[key] ?? text(key)).replace(/\{(\w+)\}/g, (whole, n) => (n in params ? String(params[n]) : whole));
    await page.evaluate(() => localStorage.setItem('lumivane.language', 'tr'));
    try {
      await page.reload();
      await page.locator('[data-nav="reports"]').click();
      await page.locator('.report-rows-table tbody tr').first().waitFor({ timeout: STEP_MS });
      const tr = (await exportOnce('report-tr.csv', trText)).csv;
      assert.ok(tr.slice(1).split('\r\n')[0].includes('";"'), 'Turkish uses ";"');
      assert.equal(tr.slice(1).split('\r\n').length, ROWS + 1);
    } finally {
      await page.evaluate(() => localStorage.setItem('lumivane.language', 'en'));
      await page.reload();
    }
  });

  it('reports: a custom day with start hour 5 covers 05:00:00 to 04:59:59 of the next day', async () => {
    const { page, app, text, visible, setStep, STEP_MS } = ctx();
    setStep('reports custom');
    const settings = await app.ipc('wifi_settings_get');
    await app.ipc('wifi_settings_save', { settings: { ...settings, business_day_start_hour: 5 } });
    await page.locator('[data-nav="reports"]').click();
    await visible(page.locator('.report-totals'));
    await page.locator('.reports-screen').getByRole('button', { name: text('reports.customRange') }).click();
    await page.locator('#report-from').fill('2026-03-10');
    await page.locator('#report-to').fill('2026-03-10');
    const asked = page.waitForRequest((r) => r.url().endsWith('/ipc/wifi_ledger_report'), { timeout: STEP_MS });
    await page.locator('.reports-screen').getByRole('button', { name: text('accessLogSearch') }).click();
    const body = JSON.parse((await asked).postData());
    const expected = await page.evaluate(() => ({
      from: new Date(2026, 2, 10, 5, 0, 0).getTime() / 1000,
      to: new Date(2026, 2, 11, 4, 59, 59).getTime() / 1000,
    }));
    assert.deepEqual({ from: body.from, to: body.to, rowLimit: body.rowLimit }, { ...expected, rowLimit: null });
    // From after To: the range error, nothing asked
    await page.locator('#report-from').fill('2026-03-12');
    await page.locator('.reports-screen').getByRole('button', { name: text('accessLogSearch') }).click();
    await visible(page.getByText(text('accessLogRangeInvalid'), { exact: true }));
  });

  it('reports: Print records print_window and print media shows only the report', async () => {
    const { page, app, text, visible, shot, setStep } = ctx();
    setStep('reports print');
    await page.locator('.reports-screen').getByRole('button', { name: text('accessLogPresetToday') }).click();
    await page.locator('.report-rows-table tbody tr').first().waitFor();
    const prints = async () => {
      const p = (await app.hook('recorded')).value?.prints;
      return Array.isArray(p) ? p.length : Number(p ?? 0);
    };
    const before = await prints();
    await page.locator('.reports-screen').getByRole('button', { name: text('accessLogPrint') }).click();
    for (const end = Date.now() + STEP_MS; Date.now() < end && (await prints()) === before; ) await page.waitForTimeout(100);
    assert.equal(await prints(), before + 1, 'print_window was recorded');
    assert.equal(await page.evaluate(() => document.body.classList.contains('report-printing')), true);
    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.locator('.app-grid').isVisible(), false, 'only the report shows in print');
    await visible(page.locator('.report-print h1', { hasText: text('toolbar.reports') }));
    assert.equal(await page.locator('.report-print tbody tr').count(), 500);
    await shot('reports-print');
    await page.emulateMedia({ media: 'screen' });
    assert.equal(await page.locator('.report-print').isVisible(), false, 'the print block is hidden on screen');
    await page.keyboard.press('Shift'); // the print dialog is over
  });
}
