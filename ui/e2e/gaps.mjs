// End-to-end steps of three screens' smaller promises: the sell dialog opened for a member reads that member's
// vouchers; the connection log's retention field writes only a value it read or was given, and shows the number
// once; the About tab offers the support chat only when the application gives its link.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { until } from './until.mjs';

/** After the members steps: the member "deniz" holds one voucher. */
export function memberSellGapSteps(ctx) {
  it('members: the sell dialog opened for a member shows their vouchers and when the first runs out', async () => {
    const { page, text, visible, shot, setStep } = ctx();
    setStep('members sell again');
    await page.locator('[data-nav="members"]').click();
    await page.locator('.members-table tr[data-username="deniz"] .member-display').click();
    const detail = page.locator('.member-detail[data-member="deniz"]');
    await detail.getByRole('button', { name: text('members.sellWifiButton') }).click();
    const sell = page.locator('dialog[open]', { has: page.locator('.plan-button') });
    await visible(sell.getByRole('radio', { name: text('wifiSales.create.member'), checked: true }));
    // The member's one voucher, with the time it runs out as the members screen words it.
    const line = sell.getByText(/^1 active voucher, next one ends /);
    await visible(line);
    const ends = (await line.innerText()).replace(/^1 active voucher, next one ends /, '');
    await shot('members-sell-again');
    await sell.getByRole('button', { name: text('cancel'), exact: true }).click();
    const vouchers = page.locator('dialog[open]', { hasText: text('members.vouchersTitle') });
    const row = vouchers.locator('.member-vouchers tbody tr').first();
    await visible(row);
    assert.equal(await row.locator('td').nth(2).innerText(), ends);
    await vouchers.getByRole('button', { name: text('common.close') }).click();
  });
}

/** After the connection log steps: the gateway keeps 13 days, and the connection log tab is open. */
export function connlogGapSteps(ctx) {
  it('connection log: the retention field waits for the gateway\'s value, and a cleared field writes nothing', async () => {
    const { page, gateway, text, visible, shot, setStep } = ctx();
    setStep('connection log retention');
    const retention = page.locator('#conn-retention');
    const unit = page.locator('.conn-retention-row .muted');
    const configPuts = async () => (await gateway.control('log')).filter((e) => e.path === '/api/config' && e.method === 'PUT').length;
    const configReads = async () => (await gateway.control('log')).filter((e) => e.path === '/api/config' && e.method === 'GET').length;
    const reopen = async () => {
      await page.getByRole('tab', { name: text('logs.ipLogs.tab'), exact: true }).click();
      await page.getByRole('tab', { name: text('logs.gatewayLogs.tab'), exact: true }).click();
    };

    // The number shows once: in the field, followed by the unit alone.
    await page.waitForFunction(() => document.querySelector('#conn-retention')?.value === '13');
    assert.equal(await unit.innerText(), 'days');

    // A cleared field takes the stored value back and sends nothing.
    const putsBefore = await configPuts();
    await retention.fill('');
    await page.locator('#conn-search').focus();
    await page.waitForFunction(() => document.querySelector('#conn-retention').value === '13');
    assert.equal(await configPuts(), putsBefore, 'leaving a cleared field must not write');

    // Both configuration reads of the opening fail (the device choices read it too): the field stays disabled
    // and empty, and nothing can be written from it.
    const readsBefore = await configReads();
    await gateway.control('answer', { path: '/api/config', status: 503, body: '{"error":"busy"}', times: 2 });
    await reopen();
    await until(async () => (await configReads()) >= readsBefore + 2, 'the failed configuration reads');
    await visible(retention);
    assert.equal(await retention.isDisabled(), true, 'an unread retention field is disabled');
    assert.equal(await retention.inputValue(), '');
    await shot('connection-log-retention-unread');

    // Read again: the stored value, still 13 days.
    await reopen();
    await page.waitForFunction(() => document.querySelector('#conn-retention')?.value === '13');
    assert.equal(await retention.isDisabled(), false);
    assert.equal((await gateway.control('admin/state')).current.connection_log.retention_days, 13);
    assert.equal(await configPuts(), putsBefore);
  });
}

/** After the settings steps: an administrator is signed in; this build sets no support chat. */
export function aboutGapSteps(ctx) {
  it('about: the support chat row shows only with the chat link the application gives, and opens that link', async () => {
    const { page, text, visible, shot, setStep } = ctx();
    setStep('about support chat');
    const openAbout = async () => {
      if ((await page.locator('.settings-screen').count()) === 0) {
        const rail = page.locator('nav.rail [data-nav="settings"]');
        if (await rail.count()) await rail.click();
        else {
          await page.locator('[data-nav="more"]').click();
          await page.locator('.rail-sheet [data-nav="settings"]').click();
        }
      }
      await page.getByRole('tab', { name: text('settingsTabGeneral'), exact: true }).click();
      const read = page.waitForResponse((r) => r.url().endsWith('/ipc/diag_state'));
      await page.getByRole('tab', { name: text('about.tab'), exact: true }).click();
      await read;
      await visible(page.locator('.support-card'));
    };
    const chatRow = page.locator('.support-card').getByRole('button', { name: new RegExp('^' + text('about.whatsapp')) });

    await openAbout();
    await visible(page.locator('.support-card').getByRole('button', { name: new RegExp('^' + text('about.helpCenter')) }));
    assert.equal(await chatRow.count(), 0, 'without a chat link there is no chat row');

    const link = 'https://chat.example/905551112233';
    const opened = [];
    await page.route('**/ipc/diag_state', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ unseen_crash: false, support_chat_url: link }) }),
    );
    await page.route('**/ipc/open_link', (route) => {
      opened.push(JSON.parse(route.request().postData() ?? '{}').url);
      return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
    try {
      await openAbout();
      await visible(chatRow);
      await shot('about-support-chat');
      await chatRow.click();
      await until(async () => opened.length > 0, 'the chat link to be opened');
      assert.deepEqual(opened, [link]);
    } finally {
      await page.unroute('**/ipc/diag_state');
      await page.unroute('**/ipc/open_link');
    }
  });
}
