// End-to-end steps of the web filter screen and the access log: the filter switched on once for a gateway without
// one, category and site list changes on the fake's document, recent blocks with their query and CSV export; the
// access log's unsupported mode, chain check, encoded searches paged by 100, the day card and both downloads.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';
import { STEP_MS, until } from './until.mjs';

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// Names and paths in texts may be set apart by bidi isolation marks.
const isolated = (s) => '\u2068?' + escape(s) + '\u2069?';

/** Registers the steps; `ctx()` gives the run's page, program and helpers when a step runs. */
export function webfilterSteps(ctx) {
  it('web filter: switched on once, categories and site lists change the document, recent blocks fold and export', async () => {
    const { page, app, gateway, text, visible, shot, setStep, temp, STEP_MS } = ctx();
    setStep('web filter');
    const before = (await gateway.control('admin/state')).current;
    const start = (await gateway.control('log')).length;
    const sent = async (method, p) => (await gateway.control('log')).slice(start).filter((e) => e.method === method && e.path === p);
    const filtering = async () => (await gateway.control('admin/state')).current.filtering;

    const doc = structuredClone(before);
    delete doc.filtering;
    doc.devices = [{ mac: 'aa:bb:cc:00:00:05', name: 'Bar tablet', fixed_ip: '10.0.0.5' }];
    doc.device_groups = [{ id: 'kids', name: 'Kids', categories: ['social'] }, { id: 'staff', name: 'Staff', categories: null }];
    await gateway.control('admin/fixture', { current: doc });
    const now = Math.floor(Date.now() / 1000);
    await gateway.control('answer', {
      path: '/api/filtering/status',
      body: JSON.stringify({
        dns: { state: 'running', queries: 1234, blocked: 56, blocked_by_category: [['adult', 7]] },
        lists: {
          state: 'ok',
          categories: [
            { id: 'malware', domains: 900, loaded: true },
            { id: 'adult', domains: 500, loaded: true },
            { id: 'ads', domains: 2000, loaded: true },
          ],
          last_check_unix: now - 600,
          last_error: null,
          generated_at: new Date((now - 3600) * 1000).toISOString(),
        },
      }),
    });
    const block = (started_at, domain, over = {}) => ({
      protocol: 'udp', ip: '10.0.0.5', lan_port: 5353, mac: 'AA:BB:CC:00:00:05', started_at, dst_ip: '10.0.0.1', dst_port: 53,
      domain, action: 'blocked', block_reason: 'web_filter', category: 'adult', attempts: 2, ...over,
    });
    await gateway.control('answer', {
      path: '/api/connections',
      body: JSON.stringify({
        records: [
          block(now - 30, 'a.example.co.uk'),
          block(now - 60, 'b.example.co.uk'),
          block(now - 90, 'ads.tracker.com', { category: 'custom', dst_port: 443, protocol: 'tcp' }),
          block(now - 120, 'listed.com', { block_reason: 'block_list' }),
        ],
        dropped_total: 0,
      }),
    });

    await page.locator('[data-nav="more"]').click();
    await page.locator('.rail-sheet [data-nav="webFilter"]').click();
    await visible(page.locator('[data-screen="webFilter"]'));
    // A gateway without a filter gets it switched on with malware, in one change.
    const malware = page.locator('#filter-cat-malware');
    await until(async () => (await malware.count()) > 0 && (await malware.isChecked()), 'the malware tile to be on');
    await until(async () => (await filtering())?.enabled === true, 'the filter to be on');
    assert.deepEqual(await filtering(), { enabled: true, default_categories: ['malware'], block_domains: [], allow_domains: [], force_gateway_dns: true });
    await visible(page.locator('.filter-state[data-state="filterStateOk"]'));
    await visible(page.getByText(text('filterPillLookups', { queries: 1234, blocked: 56 }), { exact: true }));
    await visible(page.getByText(/1 device group has its own categories/));
    // Tiles: adult first, then by list size.
    const order = await page.locator('.filter-tile').evaluateAll((els) => els.map((e) => e.getAttribute('data-category')));
    assert.deepEqual(order.slice(0, 3), ['adult', 'ads', 'malware']);
    // Opening again sends nothing.
    const statusReads = (await sent('GET', '/api/filtering/status')).length;
    await page.locator('[data-screen="webFilter"] .card').first().getByRole('button', { name: text('statusRefresh') }).click();
    await until(async () => (await sent('GET', '/api/filtering/status')).length > statusReads, 'the screen to read again');
    await until(() => page.locator('[data-screen="webFilter"] .card').first().getByRole('button', { name: text('statusRefresh') }).isEnabled(), 'the reading to end');
    assert.equal((await sent('PUT', '/api/config')).length, 1, 'one change only');

    // A category switched on is stored; one the gateway refuses shows its message and stays off.
    await page.locator('label[for="filter-cat-ads"]').click();
    await until(async () => (await filtering()).default_categories.includes('ads'), 'ads to be chosen');
    await until(() => page.locator('#filter-cat-ads').isChecked(), 'the ads tile to be on');
    await until(() => page.locator('#filter-cat-gambling').isEnabled(), 'the tiles to take input again');
    await gateway.control('answer', { path: '/api/apply', status: 422, body: JSON.stringify([{ message: 'Gambling list not available.' }]), times: 1 });
    await page.locator('label[for="filter-cat-gambling"]').click();
    await visible(page.getByText('Gambling list not available.', { exact: true }));
    assert.equal(await page.locator('#filter-cat-gambling').isChecked(), false);
    assert.equal((await filtering()).default_categories.includes('gambling'), false);
    await shot('webfilter');

    // Adding sites: invalid lines are named; a web address is stored as its host name.
    const blockCard = page.locator('.filter-list-block');
    await blockCard.getByRole('button', { name: text('filterAddSite') }).click();
    let dialog = page.locator('dialog[open]');
    await dialog.locator('#filter-domain-batch').fill('HTTPS://Shop.Example.COM:8443/cart?x=1\n*.example.org.\nintranet\n');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    const withList = (key, list) => new RegExp('^' + escape(text(key, { list: '\u0000' })).replace('\u0000', isolated(list)) + '$');
    await visible(dialog.getByText(withList('filterDomainsInvalidList', 'intranet')));
    await shot('webfilter-add-sites');
    await dialog.locator('#filter-domain-batch').fill('HTTPS://Shop.Example.COM:8443/cart?x=1\n*.example.org.\n');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
    assert.deepEqual((await filtering()).block_domains, ['shop.example.com', 'example.org']);
    await visible(blockCard.getByText('shop.example.com', { exact: true }));
    // A site of the block list cannot go into the allow list; nothing is sent.
    const puts = (await sent('PUT', '/api/config')).length;
    await page.locator('.filter-list-allow').getByRole('button', { name: text('filterAddSite') }).click();
    dialog = page.locator('dialog[open]');
    await dialog.locator('#filter-domain-batch').fill('example.org');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await visible(dialog.getByText(withList('filterDomainsInOtherList', 'example.org')));
    assert.equal((await sent('PUT', '/api/config')).length, puts);
    await dialog.getByRole('button', { name: text('cancel'), exact: true }).click();
    // Deleting asks first.
    await blockCard.locator('li[data-site="example.org"]').getByRole('button', { name: text('filterDeleteDomain') }).click();
    dialog = page.locator('dialog[open]');
    await visible(dialog.getByText(new RegExp(escape(text('filterRemoveBlockedBody', { domain: '\u0000' })).replace('\u0000', isolated('example.org')))));
    await dialog.getByRole('button', { name: text('filterDeleteDomain') }).click();
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
    assert.deepEqual((await filtering()).block_domains, ['shop.example.com']);

    // Recent blocks: two hosts of one site fold into one row; the other list's block is not shown.
    const recent = page.locator('.filter-recent');
    const first = recent.locator('tbody tr').first();
    await visible(first);
    assert.equal(await recent.locator('tbody tr').count(), 2);
    const cells = await first.locator('td').allInnerTexts();
    assert.deepEqual(cells.slice(1), ['Bar tablet', 'example.co.uk · 2 hosts', text('filterCatAdult'), text('filterRecentKindDns'), '4']);
    const [asked] = await sent('GET', '/api/connections');
    assert.ok(asked, 'the recent blocks were read');
    assert.match(asked.query, /^since=\d+&limit=1000&action=blocked$/);
    // The search text travels encoded, in its own parameter.
    await page.locator('#filter-recent-search').fill('x&limit=5#');
    const searched = await until(async () => (await sent('GET', '/api/connections')).find((e) => e.query.includes('q=')), 'a search');
    const params = new URLSearchParams(searched.query);
    assert.deepEqual([...params.keys()], ['since', 'q', 'limit', 'action']);
    assert.equal(params.get('q'), 'x&limit=5#');
    assert.equal(params.get('limit'), '1000');
    await page.locator('#filter-recent-search').fill('');
    await recent.scrollIntoViewIfNeeded();
    await shot('webfilter-recent');

    // The export reaches the save dialog and is written with a byte order mark.
    const file = path.join(temp, 'web-filter.csv');
    await app.hook('dialog', { answer: file });
    await recent.getByRole('button', { name: text('connLogExport') }).click();
    const saved = escape(text('accessLogSaved', { path: '\u0000' })).replace('\u0000', isolated(file));
    await visible(page.locator('.toast', { hasText: new RegExp(saved) }).first());
    const csv = readFileSync(file, 'utf8');
    assert.equal(csv.charCodeAt(0), 0xfeff, 'byte order mark');
    const lines = csv.slice(1).split('\r\n');
    assert.equal(lines.length, 3);
    assert.match(lines[1], /"Bar tablet","example\.co\.uk · 2 hosts",.*"4"$/);
    const dialogs = (await app.hook('recorded')).value.dialogs;
    const today = await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    });
    assert.equal(dialogs.at(-1).suggested_name, `web-filter-${today}.csv`);

    await gateway.control('answer', { path: '/api/connections', clear: true });
    await gateway.control('answer', { path: '/api/filtering/status', clear: true });
    await gateway.control('admin/fixture', { current: before });
  });

  it('access log: unsupported, chain check, encoded searches by 100, day card, downloads named by the gateway, export', async () => {
    const { page, app, gateway, text, visible, shot, setStep, temp, STEP_MS } = ctx();
    setStep('access log');
    const start = (await gateway.control('log')).length;
    const searches = async () =>
      (await gateway.control('log')).slice(start).filter((e) => e.method === 'GET' && e.path === '/api/access-log').map((e) => e.query);
    const days = await page.evaluate(() => {
      const key = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
      const now = new Date();
      const y = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
      return { today: key(now), yesterday: key(y) };
    });
    const noon = Date.parse(days.today + 'T12:00:00Z') / 1000;

    // A gateway without the access log: only the warning.
    await gateway.control('admin/access_log', { unsupported: true });
    await page.locator('[data-nav="more"]').click();
    await page.locator('.rail-sheet [data-nav="logs"]').click();
    await visible(page.locator('[data-screen="logs"]'));
    await visible(page.getByText(text('accessLogUnsupported'), { exact: true }));
    const asked = async () => new Set((await gateway.control('log')).slice(start).map((e) => e.path));
    await until(async () => {
      const paths = await asked();
      return ['/api/access-log/days', '/api/access-log/verify', '/api/access-log'].every((p) => paths.has(p));
    }, 'the three reads');
    await until(() => page.locator('.access-log > .card').first().getByRole('button', { name: text('statusRefresh') }).isEnabled(), 'the search to end');
    assert.equal(await page.locator('#al-query').count(), 0);
    assert.equal(await page.locator('.access-log-check').count(), 0);
    assert.equal(await page.locator('.access-log-records').count(), 0);
    await shot('access-log-unsupported');

    await gateway.control('admin/access_log', {
      unsupported: false,
      days: [days.today, days.yesterday],
      verify: { issues: [{ kind: 'unsealed', date: days.today }], days: 2, sealed_days: 1, first_day: days.yesterday, last_day: days.today, signatures_checked: true },
      public_key: 'RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3',
      generate: { count: 250, start: noon, step: 60, events: ['DeviceDown', 'SessionEnd', 'SessionStart', 'DeviceUp'] },
      day_files: {
        [days.today]: {
          facts: { line_count: 250, size_bytes: 40960, sealed_at: 0, sealed_hash: '', current_hash: 'ab12cd34ef56', tampered: false },
          file: 'today line 1\ntoday line 2\n',
          file_name: `../../var/lib/gateway/access-${days.today}.log`,
        },
        [days.yesterday]: {
          facts: { line_count: 10, size_bytes: 900, sealed_at: noon - 43200, sealed_hash: 'feedface', current_hash: 'feedface', tampered: false },
          file: 'yesterday\n',
          file_name: `access-${days.yesterday}.log`,
          seal: 'SEAL yesterday\n',
          seal_name: `/var/lib/gateway/seals/access-${days.yesterday}.seal`,
        },
      },
    });
    await page.locator('.access-log > .card').first().getByRole('button', { name: text('statusRefresh') }).click();
    // Only unsealed days: the warning banner.
    await visible(page.locator('.access-log-check[data-verdict="warn"]').getByText(text('accessLogCheckWarn')));
    await visible(page.getByText(text('accessLogShowing', { shown: 100, total: 250 }), { exact: true }));
    await page.locator('.access-log-records').getByRole('button', { name: text('accessLogShowMore') }).click();
    await visible(page.getByText(text('accessLogShowing', { shown: 200, total: 250 }), { exact: true }));
    const offsets = (await searches()).map((q) => new URLSearchParams(q)).map((p) => [p.get('offset'), p.get('limit')]);
    assert.deepEqual(offsets.slice(-2), [['0', '100'], ['100', '100']]);
    // The day card: today, still being written, no seal.
    const dayCard = page.locator('.access-log-day');
    await visible(dayCard.getByText(text('accessLogDayOpen'), { exact: true }));
    assert.equal(await dayCard.getByRole('button', { name: text('accessLogDownloadSeal') }).count(), 0);
    await page.locator('.access-log-check summary').click();
    await visible(page.locator('.access-log-key'));
    await shot('access-log');
    // An address given and its later release of the same device are paired.
    const held = page.locator('.access-log-table tr[data-event="DeviceUp"] .access-log-note').first();
    await visible(held);
    assert.match(await held.innerText(), /^held until .+ \(.+\)$/);
    await visible(page.locator('.access-log-table tr[data-event="DeviceDown"] .access-log-note', { hasText: /^held since / }).first());
    await page.locator('.access-log-records').scrollIntoViewIfNeeded();
    await shot('access-log-records');

    // The day's file is saved under the name the gateway proposes, without its folders.
    const dayFile = path.join(temp, 'access-today.log');
    await app.hook('dialog', { answer: dayFile });
    await dayCard.getByRole('button', { name: text('accessLogDownloadDay') }).click();
    await visible(dayCard.getByText(new RegExp(escape(text('accessLogSaved', { path: '\u0000' })).replace('\u0000', isolated(dayFile)))));
    assert.equal(readFileSync(dayFile, 'utf8'), 'today line 1\ntoday line 2\n');
    let dialogs = (await app.hook('recorded')).value.dialogs;
    assert.equal(dialogs.at(-1).suggested_name, `access-${days.today}.log`);

    // Searches send their text encoded.
    const typed = 'x&limit=100000 #%+=';
    await page.locator('#al-query').fill(typed);
    await page.getByRole('button', { name: text('accessLogSearch'), exact: true }).click();
    await visible(page.getByText(new RegExp('^' + escape(text('accessLogEmptySearch', { query: '\u0000' })).replace('\u0000', isolated(typed)) + '$')));
    const last = new URLSearchParams((await searches()).at(-1));
    assert.deepEqual([...last.keys()], ['date_from', 'date_to', 'kind', 'query', 'offset', 'limit']);
    assert.equal(last.get('query'), typed);
    assert.equal(last.get('limit'), '100');
    await page.getByRole('button', { name: text('accessLogClearFilters') }).click();
    await visible(page.getByText(text('accessLogShowing', { shown: 100, total: 250 }), { exact: true }));

    // Yesterday is sealed: the seal is offered and saved under its own name.
    await page.getByRole('button', { name: text('accessLogPresetYesterday'), exact: true }).click();
    const sealButton = dayCard.getByRole('button', { name: text('accessLogDownloadSeal') });
    await visible(sealButton);
    await visible(dayCard.getByText(text('accessLogDayIntact'), { exact: true }));
    const sealFile = path.join(temp, 'access-yesterday.seal');
    await app.hook('dialog', { answer: sealFile });
    await sealButton.click();
    await visible(dayCard.getByText(new RegExp(escape(text('accessLogSaved', { path: '\u0000' })).replace('\u0000', isolated(sealFile)))));
    assert.equal(readFileSync(sealFile, 'utf8'), 'SEAL yesterday\n');
    dialogs = (await app.hook('recorded')).value.dialogs;
    assert.equal(dialogs.at(-1).suggested_name, `access-${days.yesterday}.seal`);
    // A range asks to pick one day.
    await page.getByRole('button', { name: text('accessLogPresetLast7Days'), exact: true }).click();
    await visible(dayCard.getByText(text('accessLogPickOneDay'), { exact: true }));

    // A broken link is serious: the danger banner with the support text.
    await gateway.control('admin/access_log', {
      verify: { issues: [{ kind: 'unsealed', date: days.today }, { kind: 'broken_link', date: days.yesterday }], days: 2, sealed_days: 1, first_day: days.yesterday, last_day: days.today },
    });
    await page.locator('.access-log > .card').first().getByRole('button', { name: text('statusRefresh') }).click();
    await visible(page.locator('.access-log-check[data-verdict="bad"]').getByText(text('accessLogCheckBadHelp')));
    await shot('access-log-broken');

    // The export of today's records, behind a byte order mark, named by the period.
    await page.getByRole('button', { name: text('accessLogPresetToday'), exact: true }).click();
    await visible(dayCard.getByText(text('accessLogDayOpen'), { exact: true }));
    await visible(page.getByText(text('accessLogShowing', { shown: 100, total: 250 }), { exact: true }));
    const csvFile = path.join(temp, 'access-log.csv');
    await app.hook('dialog', { answer: csvFile });
    await page.locator('.access-log-records').getByRole('button', { name: text('accessLogExportCsv') }).click();
    const saved = escape(text('accessLogSaved', { path: '\u0000' })).replace('\u0000', isolated(csvFile));
    await page.locator('.toast', { hasText: new RegExp(saved) }).first().waitFor({ timeout: STEP_MS });
    const csv = readFileSync(csvFile, 'utf8');
    assert.equal(csv.charCodeAt(0), 0xfeff);
    const lines = csv.slice(1).split('\r\n');
    assert.equal(lines.length, 251);
    assert.match(lines[0], /"Internet address"$/);
    dialogs = (await app.hook('recorded')).value.dialogs;
    assert.equal(dialogs.at(-1).suggested_name, `access-log-${days.today}_${days.today}.csv`);

    // Printing shows only the print area, with every record of the period.
    const prints = async () => {
      const p = (await app.hook('recorded')).value?.prints;
      return Array.isArray(p) ? p.length : Number(p ?? 0);
    };
    const printed = await prints();
    await page.locator('.access-log-records').getByRole('button', { name: text('accessLogPrint') }).click();
    for (const end = Date.now() + STEP_MS; Date.now() < end && (await prints()) === printed; ) await page.waitForTimeout(100);
    assert.equal(await prints(), printed + 1, 'print_window was recorded');
    assert.equal(await page.evaluate(() => document.body.classList.contains('access-log-printing')), true);
    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.locator('.app-grid').isVisible(), false, 'only the records show in print');
    await visible(page.locator('.access-log-print-root h1', { hasText: text('accessLogTitle') }));
    assert.equal(await page.locator('.access-log-print-root tbody tr').count(), 250);
    await shot('access-log-print');
    await page.emulateMedia({ media: 'screen' });
    await page.keyboard.press('Shift'); // the print dialog is over
    await page.locator('.access-log-print-root').waitFor({ state: 'detached', timeout: STEP_MS });
  });
}
