// End-to-end steps of the connection log: encoded searches, paging past a full page of equal end times, the
// retention field, blocking an address whose block entry is switched off, the export, and the search by public
// address with its details.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';
import { until } from './until.mjs';

const NOW = Math.floor(Date.now() / 1000);
// Two hundred connections that all ended in the same second, then three older ones.
const SAME_END = NOW - 3600;
const BLOCKED_ADDRESS = '93.184.216.34';
// The moment of the public-address search: 2024-03-05 09:00:00 UTC, asked as 12:00 at UTC+03:00.
const AT = Date.UTC(2024, 2, 5, 9, 0, 0) / 1000;

function fixtureRecords() {
  const records = [];
  for (let i = 0; i < 200; i++) {
    records.push({
      protocol: 'tcp', ip: '10.0.0.20', lan_port: 40000 + i, mac: 'aa:bb:cc:00:00:20', started_at: SAME_END - 30,
      ended_at: SAME_END, dst_ip: '198.51.100.' + (i % 250), dst_port: 443, up_bytes: 1000 + i, down_bytes: 5000,
    });
  }
  for (let i = 0; i < 3; i++) {
    records.push({
      protocol: 'udp', ip: '10.0.0.21', lan_port: 5000 + i, started_at: SAME_END - 500 - i * 10, ended_at: SAME_END - 400 - i * 10,
      dst_ip: i === 0 ? BLOCKED_ADDRESS : '192.0.2.' + i, dst_port: 53, domain: i === 0 ? 'older.example' : undefined,
    });
  }
  // The search's records: one at the moment asked for, 51 on another public port, none on a third.
  records.push({
    protocol: 'tcp', ip: '10.0.0.30', lan_port: 51515, mac: 'aa:bb:cc:00:00:30', started_at: AT - 20, ended_at: AT + 40,
    dst_ip: '203.0.113.99', dst_port: 443, domain: 'mail.example', wan_ip: '203.0.113.7', wan_port: 40000,
    up_bytes: 2048, down_bytes: 4096,
  });
  for (let i = 0; i < 51; i++) {
    records.push({
      protocol: 'tcp', ip: '10.0.0.31', lan_port: 30000 + i, started_at: AT - i, ended_at: AT + 10, dst_ip: '203.0.113.50',
      dst_port: 80, wan_ip: '203.0.113.7', wan_port: 41000,
    });
  }
  return records;
}

/** Registers the steps; `ctx()` gives the run's page, program and helpers when a step runs. */
export function connlogSteps(ctx) {
  it('connection log: encoded search, older pages past equal end times, retention, blocking, export', async () => {
    const { page, app, gateway, text, visible, shot, setStep, temp, STEP_MS } = ctx();
    setStep('connection log');
    assert.ok(gateway, 'the connection log needs the fake gateway');
    // The Wi-Fi steps answered the configuration with a fixed document; changes here need the fake's own one.
    await gateway.control('answer', { path: '/api/config', clear: true });
    const state = await gateway.control('admin/state');
    const current = structuredClone(state.current);
    current.connection_log = { enabled: true, retention_days: 90 };
    current.firewall = {
      ...(current.firewall ?? {}),
      block_list: [
        { id: 'block-1', enabled: false, target: { kind: 'ip', value: BLOCKED_ADDRESS }, ports: null, protocol: 'any', note: '' },
      ],
    };
    await gateway.control('admin/fixture', { current });
    await gateway.control('admin/connections', { records: fixtureRecords(), dropped_total: 1 });
    // The leases stand in place of the fixed answer the Wi-Fi steps left.
    const leases = [{ mac: 'aa:bb:cc:00:00:20', ip: '10.0.0.20', hostname: 'front-desk-pc' }];
    await gateway.control('answer', { path: '/api/dhcp/leases', status: 200, body: JSON.stringify(leases) });
    const requests = async (p) => (await gateway.control('log')).filter((e) => e.path === p);
    const connectionQueries = async () => (await requests('/api/connections')).map((e) => e.query);
    const waitFor = async (what, test) => {
      for (let i = 0; i < 100; i++) {
        const value = await test();
        if (value) return value;
        await page.waitForTimeout(50);
      }
      assert.fail(`timed out waiting for ${what}`);
    };

    const rail = page.locator('nav.rail [data-nav="logs"]');
    if (await rail.count()) await rail.click();
    else {
      await page.locator('[data-nav="more"]').click();
      await page.locator('.rail-sheet [data-nav="logs"]').click();
    }
    await page.getByRole('tab', { name: text('logs.gatewayLogs.tab'), exact: true }).click();
    await page.locator('#conn-range').selectOption('last7Days');
    const rows = page.locator('.conn-table tbody tr');
    await rows.nth(199).waitFor({ timeout: STEP_MS });
    assert.equal(await rows.count(), 200);
    await visible(page.getByText('1 record was dropped because the gateway log buffer was full.', { exact: true }));
    assert.equal(await page.locator('#conn-recording').isChecked(), true);
    assert.equal(await page.locator('#conn-retention').inputValue(), '90');
    await shot('connection-log');

    // Older records: the full page of equal end times is asked again one second earlier.
    const before = (await connectionQueries()).length;
    await page.getByRole('button', { name: text('connLogLoadMore'), exact: true }).click();
    await rows.nth(202).waitFor({ timeout: STEP_MS });
    const paged = (await connectionQueries()).slice(before).map((q) => new URLSearchParams(q).get('before'));
    assert.deepEqual(paged, [String(SAME_END + 1), String(SAME_END)]);
    assert.equal(await page.getByRole('button', { name: text('connLogLoadMore'), exact: true }).count(), 0);

    // A search text with separators stays one encoded value, in its place among the parameters.
    const typed = 'a&limit=100000 #%+=';
    await page.locator('#conn-search').fill(typed);
    const sent = await waitFor('the search request', async () =>
      (await connectionQueries()).find((q) => new URLSearchParams(q).get('q') === typed),
    );
    assert.deepEqual([...new URLSearchParams(sent).keys()], ['since', 'q', 'limit']);
    assert.ok(sent.includes('q=a%26limit%3D100000%20%23%25%2B%3D&limit=200'), sent);
    await visible(page.getByText(text('connLogEmpty'), { exact: true }));
    await page.locator('#conn-search').fill('');
    await rows.nth(199).waitFor({ timeout: STEP_MS });
    await page.getByRole('button', { name: text('connLogLoadMore'), exact: true }).click();
    await rows.nth(202).waitFor({ timeout: STEP_MS });

    // Retention: text the field cannot read keeps the stored value and sends nothing; 12.6 writes 13.
    const puts = async () => (await requests('/api/config')).filter((e) => e.method === 'PUT').length;
    const putsBefore = await puts();
    const retention = page.locator('#conn-retention');
    await retention.fill('');
    await retention.pressSequentially('e');
    await page.locator('#conn-search').focus();
    await page.waitForFunction(() => document.querySelector('#conn-retention').value === '90');
    assert.equal(await puts(), putsBefore, 'a word must not change the retention');
    await retention.fill('12.6');
    await page.locator('#conn-search').focus();
    try {
      await waitFor('retention 13', async () => (await gateway.control('admin/state')).current.connection_log?.retention_days === 13);
    } catch (e) {
      await shot('connection-log-retention-failed');
      const changes = (await gateway.control('log')).filter((x) => /^\/api\/(config|apply|confirm)/.test(x.path));
      const errors = await page.locator('.conn-error').allInnerTexts();
      throw new Error(`${e.message}; errors ${JSON.stringify(errors)}; ${JSON.stringify(changes.slice(-8).map((x) => `${x.method} ${x.path}?${x.query}`))}`);
    }
    assert.equal(await retention.inputValue(), '13');

    // Blocking an address whose block entry is switched off switches it on.
    const olderRow = rows.filter({ hasText: 'older.example' });
    // The row menu closes when anything scrolls; bring the row into view first, and open it again if a late
    // scroll closed it.
    await olderRow.scrollIntoViewIfNeeded();
    const blockItem = page.getByRole('menuitem', { name: text('connLogMenuBlockDestination'), exact: true });
    for (let i = 0; i < 5 && !(await blockItem.isVisible()); i++) {
      await olderRow.getByRole('button', { name: text('logging.actions') }).click();
      await blockItem.waitFor({ timeout: 1000 }).catch(() => undefined);
    }
    await blockItem.click();
    await visible(page.locator('.toast', { hasText: BLOCKED_ADDRESS }));
    const blockList = (await gateway.control('admin/state')).current.firewall.block_list;
    assert.deepEqual(
      blockList.map((e) => [e.id, e.enabled, e.target.value]),
      [['block-1', true, BLOCKED_ADDRESS]],
    );

    // The export: byte-order mark, header, every loaded record.
    const file = path.join(temp, 'connections.csv');
    await app.hook('dialog', { answer: file });
    await page.getByRole('button', { name: text('connLogExport'), exact: true }).click();
    await visible(page.locator('.toast', { hasText: 'connections.csv' }));
    const csv = readFileSync(file, 'utf8');
    assert.equal(csv.charCodeAt(0), 0xfeff);
    const lines = csv.slice(1).split('\r\n');
    assert.equal(lines.length, 1 + 203);
    assert.ok(lines[0].startsWith(`"${text('connLogStartedAt')}","${text('connLogColumnDevice')}"`), lines[0]);
    assert.ok(lines.some((l) => l.includes('"front-desk-pc"')), 'device names come from the leases');

    // Details of a row.
    await rows.filter({ hasText: 'older.example' }).locator('td').first().click();
    const details = page.locator('dialog[open].conn-detail');
    await visible(details);
    await visible(details.getByText('older.example', { exact: true }));
    await shot('connection-details');
    await details.getByRole('button', { name: text('connLogClose'), exact: true }).click();
    await gateway.control('answer', { path: '/api/dhcp/leases', clear: true });
  });

  it('connection log: public-address search reads the zone, opens a single match, widens, truncates at 50', async () => {
    const { page, gateway, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('public address search');
    await page.getByRole('button', { name: text('connLogLookupOpen'), exact: true }).click();
    const search = page.locator('dialog[open].lookup-dialog');
    await visible(search);
    const run = () => search.getByRole('button', { name: text('connLogLookupSearch'), exact: true }).click();

    // Field errors: nothing is sent.
    await search.locator('#lookup-ip').fill('010.1.1.1');
    await run();
    await visible(search.getByText(text('connLogInvalidIp'), { exact: true }));
    await visible(search.getByText(text('connLogInvalidPort'), { exact: true }));
    await visible(search.getByText(text('connLogMissingTime'), { exact: true }));
    await shot('connection-search-errors');

    // 12:00 at UTC+03:00 is 09:00 UTC; the one match opens its details at once.
    await search.locator('#lookup-ip').fill('203.0.113.7');
    await search.locator('#lookup-port').fill('40000');
    await search.locator('#lookup-time').fill('2024-03-05 12:00');
    await search.locator('#lookup-zone').selectOption('180');
    await run();
    const details = page.locator('dialog[open].conn-detail');
    await visible(details);
    await visible(details.getByText(text('connLogMatchedExact'), { exact: true }));
    await visible(details.getByText('203.0.113.7:40000', { exact: true }));
    const asked = (await gateway.control('log')).filter((e) => e.path === '/api/connections').at(-1).query;
    assert.equal(asked, `limit=51&wan_ip=203.0.113.7&wan_port=40000&at=${AT}&tolerance=60`);
    await shot('connection-search-details');
    await details.getByRole('button', { name: text('connLogBack'), exact: true }).click();
    await visible(search.getByText('1 connection matches', { exact: true }));
    assert.equal(await search.locator('.lookup-table tbody tr').count(), 1);

    // No match: the widen button searches again with the next tolerance.
    await search.locator('#lookup-port').fill('40001');
    await run();
    await visible(search.getByText(text('connLogNoMatch'), { exact: true }));
    const asked40001 = (await gateway.control('log')).filter((e) => e.path === '/api/connections').at(-1).query;
    assert.ok(asked40001.endsWith('&wan_port=40001&at=' + AT + '&tolerance=60'), asked40001);
    await search.getByRole('button', { name: text('connLogWidenTo', { tolerance: text('connLogTolerance5m') }), exact: true }).click();
    await page.waitForFunction(() => document.querySelector('.lookup-tolerances [aria-pressed="true"]')?.textContent === '±5 min');
    // The button is pressed at once; the search it starts reaches the gateway a moment later.
    const lastQuery = async () => (await gateway.control('log')).filter((e) => e.path === '/api/connections').at(-1).query;
    await until(async () => (await lastQuery()) !== asked40001, 'the widened search');
    const widened = await lastQuery();
    assert.ok(widened.endsWith('&tolerance=300'), widened);

    // 51 matches: 50 rows and the warning. Enter in the port field searches as the Search button does, and
    // pressed again while that search runs, sends no second one.
    const queries = async () => (await gateway.control('log')).filter((e) => e.path === '/api/connections').length;
    const sentBefore = await queries();
    let release = () => undefined;
    const held = new Promise((resolve) => (release = resolve));
    await page.route('**/ipc/api', async (route) => {
      if (route.request().postData()?.includes('/api/connections')) await held;
      await route.continue();
    });
    try {
      await search.locator('#lookup-port').fill('41000');
      await search.locator('#lookup-port').press('Enter');
      await search.locator('.dialog-footer .btn[aria-busy="true"]').waitFor({ timeout: STEP_MS });
      await search.locator('#lookup-port').press('Enter');
      release();
      await visible(search.getByText(text('connLogTruncated', { count: 50 }), { exact: true }));
    } finally {
      release();
      await page.unroute('**/ipc/api');
    }
    assert.equal((await queries()) - sentBefore, 1, 'one search for two presses of Enter');
    assert.equal(await search.locator('.lookup-table tbody tr').count(), 50);
    await shot('connection-search-truncated');

    // This computer's zone with daylight saving: a time within an hour of the change is ambiguous.
    const cdp = await page.context().newCDPSession(page);
    try {
      await cdp.send('Emulation.setTimezoneOverride', { timezoneId: 'Europe/Berlin' });
      await search.locator('#lookup-zone').selectOption('local');
      await search.locator('#lookup-time').fill('2024-03-31 02:30');
      await visible(search.getByText(text('connLogAmbiguousTime'), { exact: true }));
      await search.locator('#lookup-zone').selectOption('0');
      await search.getByText(text('connLogAmbiguousTime'), { exact: true }).waitFor({ state: 'detached', timeout: STEP_MS });
    } finally {
      await cdp.send('Emulation.setTimezoneOverride', { timezoneId: '' }).catch(() => undefined);
      await cdp.detach().catch(() => undefined);
    }
    await search.getByRole('button', { name: text('connLogClose'), exact: true }).click();
    await search.waitFor({ state: 'detached', timeout: STEP_MS });
  });
}
