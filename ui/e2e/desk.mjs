// End-to-end steps of the desk as a whole: the report in the right-to-left languages (dates in the language's
// direction, typed names isolated, one kind of digits per screen), searches that find nothing, the rail and the
// overview while the gateway is silent, a gateway that never looked for an update, and where a cashier who may
// only sell lands after an administrator left Settings open.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const dictionary = (code) => JSON.parse(readFileSync(path.join(here, '..', 'locales', `${code}.json`), 'utf8'));
const TILL = { name: 'Tim Till', password: 'till pass' };

/** The digit systems of a text, each named by the code point of its zero ("0x30" for 0-9). */
const digitSystems = (text) => [...new Set([...text].filter((c) => /\p{Nd}/u.test(c)).map((c) => '0x' + (c.codePointAt(0) - (c.codePointAt(0) % 16)).toString(16)))];

/** Registers the steps; `ctx()` gives the run's page, program, gateway and helpers when a step runs. */
export function deskSteps(ctx) {
  it('desk: the report in Arabic, Persian and Urdu keeps dates in the language direction, typed names whole, one kind of digits', async () => {
    const { page, app, visible, shot, setStep, STEP_MS } = ctx();
    const plan = (await app.ipc('wifi_plans_list', { includeInactive: false })).find((p) => p.name === '1 hour');
    assert.ok(plan, 'the "1 hour" package of the Wi-Fi steps');
    try {
      for (const code of ['ar', 'fa', 'ur']) {
        setStep(`desk report ${code}`);
        await page.evaluate((c) => localStorage.setItem('lumivane.language', c), code);
        await page.reload();
        await page.locator(`html[lang="${code}"][dir="rtl"]`).waitFor({ state: 'attached', timeout: STEP_MS });
        await page.locator('[data-nav="reports"]').click();
        const row = page.locator('.report-rows-table tbody tr', { hasText: plan.name }).first();
        await row.waitFor({ timeout: STEP_MS });
        const facts = await row.evaluate((tr, name) => {
          const cells = [...tr.querySelectorAll('td')];
          const date = cells[0];
          // Where the first and the last character of the package's name stand on screen.
          const planCell = cells[2];
          const walker = document.createTreeWalker(planCell, NodeFilter.SHOW_TEXT);
          let node = walker.nextNode();
          while (node && !node.data.includes(name)) node = walker.nextNode();
          const at = (i) => {
            const r = document.createRange();
            r.setStart(node, i);
            r.setEnd(node, i + 1);
            return r.getBoundingClientRect().left;
          };
          const start = node.data.indexOf(name);
          return {
            dateDirection: getComputedStyle(date).direction,
            dateDir: date.getAttribute('dir'),
            firstLeftOfLast: at(start) < at(start + name.length - 1),
          };
        }, plan.name);
        assert.equal(facts.dateDir, null, `${code}: the date cell is not forced left to right`);
        assert.equal(facts.dateDirection, 'rtl', `${code}: the date keeps the page's direction`);
        assert.ok(facts.firstLeftOfLast, `${code}: "${plan.name}" reads in its own order, not "hour 1"`);

        // Money, counts and dates on one screen share one kind of digits.
        const money = await page.locator('.report-totals [data-total="sales"] .kpi-value').innerText();
        const counts = await page.locator('.report-by-method tbody tr td:nth-child(3)').allInnerTexts();
        const systems = digitSystems(money);
        assert.equal(systems.length, 1, `${code}: money in one kind of digits: ${money}`);
        assert.deepEqual(digitSystems(counts.join(' ')), systems, `${code}: counts ${counts} beside money ${money}`);
        assert.deepEqual(digitSystems(await row.locator('td').first().innerText()), systems, `${code}: the date's digits`);
        if (code === 'ar') await shot('desk-report-ar');

        await page.locator('[data-nav="wifi"]').click();
        const tiles = page.locator('.wifi-screen .kpi-row');
        await visible(tiles);
        await page.locator('.wifi-screen .kpi-row .kpi-value', { hasText: /\p{Nd}/u }).first().waitFor({ timeout: STEP_MS });
        const tileTexts = (await tiles.locator('.kpi-value').allInnerTexts()).join(' ');
        assert.deepEqual(digitSystems(tileTexts), systems, `${code}: the Wi-Fi tiles ${tileTexts}`);
      }
    } finally {
      await page.evaluate(() => localStorage.setItem('lumivane.language', 'en'));
      await page.reload();
    }
  });

  it('desk: a search that finds nothing says so, for vouchers and for members', async () => {
    const { page, text, visible, setStep, STEP_MS } = ctx();
    setStep('desk searches');
    await page.locator('[data-nav="wifi"]').click();
    await page.locator('.vouchers-table tbody tr').first().waitFor({ timeout: STEP_MS });
    await page.locator('.voucher-search').fill('zz-no-such-voucher');
    await visible(page.getByText(text('wifiSales.vouchersNoMatch', { query: '\u2068zz-no-such-voucher\u2069' }), { exact: true }));
    assert.equal(await page.getByText(text('wifiSales.vouchersEmpty'), { exact: true }).count(), 0);
    await page.locator('.voucher-search').fill('');

    await page.locator('[data-nav="members"]').click();
    await page.locator('.members-table tbody tr[data-username]').first().waitFor({ timeout: STEP_MS });
    const tiles = await page.locator('.members-tiles [data-tile="active"] .kpi-value').innerText();
    assert.notEqual(tiles, '0');
    await page.locator('#member-search').fill('zz-no-such-member');
    await visible(page.getByText(text('members.noMatch'), { exact: true }));
    assert.equal(await page.getByText(text('members.empty'), { exact: true }).count(), 0);
    assert.equal(await page.locator('.members-count').innerText(), '0 matches');
    await page.locator('#member-search').fill('');
    await page.locator('.members-table tbody tr[data-username]').first().waitFor({ timeout: STEP_MS });
  });

  it('desk: while the gateway is silent the rail stops saying connected and the overview gives no all-clear', async () => {
    const { page, gateway, text, visible, setStep } = ctx();
    setStep('desk silent gateway');
    assert.ok(gateway, 'no fake gateway');
    // The Wi-Fi screen asks the gateway nothing by itself.
    await page.locator('[data-nav="wifi"]').click();
    const rail = page.locator('.rail-status');
    await visible(rail.getByText(text('shell.statusConnected'), { exact: true }));
    await gateway.silent();
    try {
      // The root looks every 10 s; allow a few rounds on a loaded machine.
      await rail.getByText(text('shell.statusOffline'), { exact: true }).waitFor({ timeout: 45_000 });
      await page.locator('[data-nav="status"]').click();
      const none = page.locator('.alerts-card .alerts-none');
      await visible(none);
      assert.notEqual(await none.getAttribute('data-tone'), 'success');
      assert.notEqual(await none.innerText(), text('internet.att.allGood'));
    } finally {
      await gateway.answer();
    }
    await rail.getByText(text('shell.statusConnected'), { exact: true }).waitFor({ timeout: 30_000 });
    await page.locator('[data-nav="wifi"]').click();
  });

  it('desk: a gateway that never looked for an update is not called up to date', async () => {
    const { page, gateway, text, visible, setStep } = ctx();
    setStep('desk updates never checked');
    await gateway.control('admin/update', { reset: true, state: 'idle', last_check_at: null, last_result: null, pending: null });
    await page.locator('[data-nav="more"]').click();
    await page.locator('.rail-sheet [data-nav="updates"]').click();
    const screen = page.locator('[data-screen="updates"]');
    await visible(screen.locator('.update-line[data-line="updateNotChecked"]'));
    assert.equal(await screen.locator('.update-line[data-line="updateUpToDate"]').count(), 0);
    await visible(screen.getByText(text('updateNever'), { exact: true }));
  });

  it('desk: a cashier who may only sell lands on the Wi-Fi screen, not on the Settings an administrator left open', async () => {
    const { page, app, text, visible, setStep, signIn, ADMIN } = ctx();
    setStep('desk till landing');
    await app.ipc('role_save', { role: { id: null, name: 'Till only', permissions: ['wifi_sell'] } });
    const role = (await app.ipc('roles_list')).find((r) => r.name === 'Till only');
    assert.ok(role, 'the till role');
    await app.ipc('cashier_save', { cashier: { id: null, name: TILL.name, role_id: role.id, active: true, password: TILL.password } });
    await page.locator('[data-nav="more"]').click();
    await page.locator('.rail-sheet [data-nav="settings"]').click();
    await visible(page.getByRole('tab', { name: text('settingsTabGeneral') }));
    const switchTo = async (who) => {
      await page.locator('[data-nav="cashier"]').click();
      await visible(page.getByText(text('cashiersSignInTitle'), { exact: true }));
      await signIn(who.name, who.password);
      await visible(page.locator('.app-grid'));
    };
    await switchTo(TILL);
    await visible(page.locator('[data-screen="wifi"]'));
    assert.equal(await page.locator('[data-nav="wifi"]').getAttribute('aria-current'), 'page');
    assert.equal(await page.evaluate(() => localStorage.getItem('lumivane.last-screen')), 'wifi');
    await switchTo(ADMIN);
    await visible(page.locator('[data-screen="wifi"]'));
  });
}
