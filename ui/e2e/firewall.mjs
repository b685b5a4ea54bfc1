// End-to-end steps of the internet screen's firewall tab against the fake administration API: a risky rule change
// waits for confirmation, routing-filter moves skip hidden rules, the policy routing dialog's status lines, the block
// list's ids, duplicates and LAN warning, alias renames and download status, and line group renames.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { until } from './until.mjs';

const rule = (id, over) => ({
  id,
  enabled: true,
  interface: 'lan',
  action: 'allow',
  protocol: 'any',
  source: { kind: 'any' },
  destination: { kind: 'any' },
  dest_ports: null,
  description: '',
  gateway: null,
  ...over,
});

/** The venue's document: an allow rule shields the administration page from the LAN block below it. */
const DOC = {
  lan: { address: '192.168.10.1/24' },
  system: { admin_port: 8443 },
  wans: [{ id: 'wan1' }, { id: 'wan2' }, { id: 'wan3' }],
  gateway_groups: [{ name: 'fast', description: 'Fibre first', members: [{ wan_id: 'wan1', tier: 1 }] }],
  devices: [{ mac: 'aa:00:00:00:00:01', name: 'Till', line: 'fast' }],
  device_groups: [{ id: 'g1', name: 'Staff', line: 'fast' }],
  firewall: {
    aliases: [
      { name: 'web', kind: 'host', values: ['203.0.113.5'] },
      { name: 'feeds', kind: 'url', values: ['https://lists.example.org/drop.txt'] },
    ],
    rules: [
      rule('r1', { protocol: 'tcp', destination: { kind: 'ip', value: '192.168.10.1' }, dest_ports: { kind: 'single', value: 8443 }, description: 'Desk to gateway' }),
      rule('r2', { protocol: 'tcp', dest_ports: { kind: 'single', value: 443 }, gateway: 'fast' }),
      rule('r3', { action: 'block', destination: { kind: 'cidr', value: '192.168.10.0/24' }, description: 'No LAN to LAN' }),
      rule('r4', { destination: { kind: 'alias', value: 'web' }, dest_ports: { kind: 'single', value: 8080 }, gateway: 'fast' }),
    ],
    block_list: [
      { id: 'block-1', enabled: true, target: { kind: 'ip', value: '198.51.100.7' }, ports: null, protocol: 'any', note: 'Scanner' },
      { id: 'block-3', enabled: true, target: { kind: 'alias', value: 'web' }, ports: null, protocol: 'any', note: '' },
    ],
  },
};

/** Registers the steps; `ctx()` gives the run's page, gateway and helpers when a step runs. */
export function firewallSteps(ctx) {
  let before;
  const state = async () => (await ctx().gateway.control('admin/state')).current;
  const answer = (path, body, extra = {}) => ctx().gateway.control('answer', { path, status: 200, body: JSON.stringify(body), ...extra });
  const openTab = async (key) => {
    const { page, text, visible } = ctx();
    await page.locator('.firewall-tab').getByRole('tab', { name: text(key), exact: true }).click();
    await visible(page.locator('.fw-panel'));
  };
  const rowMenu = async (row, key) => {
    const { page, text } = ctx();
    await row.getByRole('button', { name: text('logging.actions') }).click();
    await page.getByRole('menuitem', { name: text(key), exact: true }).click();
  };

  it('firewall: a risky rule change is applied without confirmation and shows the countdown until kept', async () => {
    const { page, gateway, text, visible, shot, setStep } = ctx();
    setStep('firewall rules');
    // Earlier steps answered the configuration with a fixed document; the fake's own one answers from here.
    await gateway.control('answer', { path: '/api/config', clear: true });
    before = await state();
    await gateway.control('admin/fixture', { current: DOC });
    await answer('/api/wans', {
      wans: [{ id: 'wan1', state: 'up' }, { id: 'wan2', state: 'down' }, { id: 'wan3', state: 'degraded' }],
      routing_unsupported: false,
      groups: { fast: 'wan1' },
    });
    await answer('/api/aliases/status', [{ name: 'feeds', last_error: null, entries: 1200, updated_at: 1765000000 }]);
    if (await page.locator('nav.rail [data-nav="internet"]').count()) await page.locator('nav.rail [data-nav="internet"]').click();
    else {
      await page.locator('[data-nav="more"]').click();
      await page.locator('.rail-sheet [data-nav="internet"]').click();
    }
    await page.getByRole('tab', { name: text('gateway.internet.tabs.firewall'), exact: true }).click();
    const rows = page.locator('.rules-table tbody tr');
    await until(async () => (await rows.count()) === 4, 'the four rules');
    await visible(page.getByText(text('firewallDanger'), { exact: true }));
    await shot('firewall-rules');

    // Turning off the allow rule leaves the LAN block in front of the administration page.
    const confirmsBefore = (await gateway.control('admin/state')).confirms;
    await rowMenu(page.locator('tr[data-rule="r1"]'), 'firewallDisable');
    const risk = page.locator('dialog[open]', { hasText: text('lanRiskTitle') });
    await visible(risk.getByText(text('firewallLockoutRiskBody', { port: 8443 }), { exact: true }));
    await shot('firewall-rule-risk');
    await risk.getByRole('button', { name: text('firewallContinueAnyway') }).click();
    const banner = page.locator('.fw-panel .countdown-banner');
    await visible(banner);
    const waiting = await gateway.control('admin/state');
    assert.notEqual(waiting.pending, null, 'the change waits for its confirmation');
    assert.equal(waiting.confirms, confirmsBefore, 'nothing confirmed it by itself');
    assert.equal(waiting.pending.firewall.rules[0].enabled, false);
    await shot('firewall-rule-countdown');
    await banner.getByRole('button', { name: text('setupConfirmKeep'), exact: true }).click();
    await until(async () => (await gateway.control('admin/state')).pending === null, 'the confirmation');
    assert.equal((await state()).firewall.rules[0].enabled, false);
    await visible(page.locator('tr[data-rule="r1"].is-dim'));
  });

  it('firewall: under the routing filter a move jumps the hidden rules; the rule dialog shows its field errors', async () => {
    const { page, text, visible, shot, setStep } = ctx();
    setStep('firewall routing moves');
    // Turning the allow rule back on carries no risk: it is applied and confirmed at once.
    await rowMenu(page.locator('tr[data-rule="r1"]'), 'firewallEnable');
    await until(async () => (await state()).firewall.rules[0].enabled === true, 'the allow rule on again');
    assert.equal((await ctx().gateway.control('admin/state')).pending, null);
    await page.getByRole('button', { name: text('firewallFilterRouting'), exact: true }).click();
    const rows = page.locator('.rules-table tbody tr');
    await until(async () => (await rows.count()) === 2, 'the two routing rules');
    assert.deepEqual(await page.locator('.rules-table td.fw-order').allInnerTexts(), ['2', '4']);
    await rowMenu(page.locator('tr[data-rule="r2"]'), 'firewallMoveDown');
    await until(async () => (await state()).firewall.rules.map((r) => r.id).join() === 'r1,r3,r4,r2', 'r2 after r4');
    await until(async () => (await page.locator('.rules-table td.fw-order').allInnerTexts()).join() === '3,4', 'the new places');

    await page.getByRole('button', { name: text('firewallFilterAll'), exact: true }).click();
    await page.getByRole('button', { name: text('firewallAddRule'), exact: true }).click();
    const dialog = page.locator('dialog[open].rule-dialog');
    await visible(dialog);
    await dialog.locator('#rule-destination').fill('10.0.0.0/33');
    await dialog.locator('#rule-ports').fill('500:400');
    await dialog.locator('#rule-description').fill('say "hi"');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await visible(dialog.getByText(text('firewallErrorAddressOrAlias'), { exact: true }));
    await visible(dialog.getByText(text('firewallErrorPortRange'), { exact: true }));
    await visible(dialog.getByText(text('firewallErrorDescriptionChars'), { exact: true }));
    await shot('firewall-rule-dialog-errors');
    await dialog.locator('#rule-protocol').selectOption('icmp');
    assert.equal(await dialog.locator('#rule-ports').inputValue(), '');
    assert.equal(await dialog.locator('#rule-ports').isDisabled(), true);
    await dialog.getByRole('button', { name: text('cancel'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: ctx().STEP_MS });
  });

  it('firewall: the policy routing dialog shows its status lines and adds a routing rule', async () => {
    const { page, text, visible, shot, setStep } = ctx();
    setStep('firewall policy routing');
    await page.getByRole('button', { name: text('firewallFilterRouting'), exact: true }).click();
    await page.getByRole('button', { name: text('firewallAddRule'), exact: true }).click();
    const dialog = page.locator('dialog[open].routing-dialog');
    await visible(dialog);
    const status = dialog.locator('.fw-status');
    const save = dialog.getByRole('button', { name: text('save'), exact: true });
    await visible(status.getByText(text('firewallRoutingSelectsNothing'), { exact: true }));
    await dialog.locator('#routing-ports').fill('443');
    await visible(status.getByText(text('firewallRoutingPickLineHint'), { exact: true }));
    await dialog.locator('#routing-line').selectOption('fast');
    await visible(status.getByText(text('firewallRoutingDuplicate', { line: 'fast' }), { exact: true }));
    assert.equal(await save.isDisabled(), true);
    await shot('firewall-routing-duplicate');
    await dialog.getByText(text('firewallRoutingMoreOptions')).click();
    await dialog.locator('#routing-destination').fill('0.0.0.0/0');
    await visible(status.getByText(text('firewallRoutingDestinationCoversLan'), { exact: true }));
    await dialog.locator('#routing-destination').fill('');
    await dialog.locator('#routing-ports').fill('9000');
    const summary = 'All devices use fast for all on port 9000 traffic to anywhere.';
    await visible(status.getByText(summary, { exact: true }));
    await shot('firewall-routing-summary');
    await save.click();
    await dialog.waitFor({ state: 'detached', timeout: ctx().STEP_MS });
    const added = (await state()).firewall.rules.at(-1);
    assert.deepEqual(
      { gateway: added.gateway, dest_ports: added.dest_ports, interface: added.interface, action: added.action },
      { gateway: 'fast', dest_ports: { kind: 'single', value: 9000 }, interface: 'lan', action: 'allow' },
    );
    await page.getByRole('button', { name: text('firewallFilterAll'), exact: true }).click();
  });

  it('firewall: block list ids fill the gap, duplicates are refused and a block of the LAN asks first', async () => {
    const { page, gateway, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('firewall block list');
    await openTab('firewallTabBlockList');
    const add = async (target) => {
      await page.getByRole('button', { name: text('firewallBlockAdd'), exact: true }).click();
      const dialog = page.locator('dialog[open].block-dialog');
      await visible(dialog);
      await dialog.locator('#block-target').fill(target);
      await dialog.getByRole('button', { name: text('save'), exact: true }).click();
      return dialog;
    };
    let dialog = await add('203.0.113.9');
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
    await until(async () => (await state()).firewall.block_list.some((e) => e.id === 'block-2' && e.target.value === '203.0.113.9'), 'block-2');
    await visible(page.locator('tr[data-block="block-2"]'));

    dialog = await add('198.51.100.7');
    await visible(dialog.getByText(text('firewallErrorBlockDuplicate'), { exact: true }));
    await shot('firewall-block-duplicate');
    await dialog.getByRole('button', { name: text('cancel'), exact: true }).click();

    const confirms = (await gateway.control('admin/state')).confirms;
    dialog = await add('192.168.10.0/24');
    await visible(dialog.getByText(text('firewallBlockLockoutRiskBody'), { exact: true }));
    await shot('firewall-block-lan-risk');
    await dialog.getByRole('button', { name: text('firewallContinueAnyway') }).click();
    const banner = dialog.locator('.countdown-banner');
    await visible(banner);
    const waiting = await gateway.control('admin/state');
    assert.equal(waiting.confirms, confirms);
    assert.equal(waiting.pending.firewall.block_list.at(-1).id, 'block-4');
    await banner.getByRole('button', { name: text('setupConfirmKeep'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
    await visible(page.locator('tr[data-block="block-4"]'));
    await shot('firewall-block-list');
  });

  it('firewall: URL alias status polls, a refresh too soon says so, a rename reaches the block list and a used alias cannot go', async () => {
    const { page, gateway, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('firewall aliases');
    const statusReads = async () => (await gateway.control('log')).filter((e) => e.path === '/api/aliases/status').length;
    const readsBefore = await statusReads();
    await openTab('firewallTabAliases');
    const feeds = page.locator('tr[data-alias="feeds"]');
    await visible(feeds.getByText(/^1,200 entries · Updated /));
    await until(async () => (await statusReads()) > readsBefore, 'the status read on opening');
    await shot('firewall-aliases');

    await answer('/api/aliases/refresh', {}, { times: 1 });
    const afterOpen = await statusReads();
    const refresh = page.getByRole('button', { name: text('firewallAliasRefresh'), exact: true });
    await refresh.click();
    await until(async () => (await statusReads()) > afterOpen, 'the status read after the refresh');
    await gateway.control('answer', { path: '/api/aliases/refresh', status: 429, body: '{"error":"too_soon"}', times: 1 });
    await refresh.click();
    await visible(page.locator('.toast', { hasText: text('firewallAliasRefreshTooSoon') }));

    // "web" is used by a rule and by a block-list entry.
    const web = page.locator('tr[data-alias="web"]');
    assert.equal(await web.locator('.fw-used').innerText(), 'Used 2 times');
    await rowMenu(web, 'common.delete');
    const del = page.locator('dialog[open].fw-delete-dialog');
    await visible(del.getByText(text('firewallUsedByBlockList', { name: 'block-3' }), { exact: true }));
    await visible(del.getByText(text('firewallUsedByRule', { order: 3 }), { exact: true }));
    assert.equal(await del.getByRole('button', { name: text('common.delete'), exact: true }).isDisabled(), true);
    await shot('firewall-alias-delete-in-use');
    await del.getByRole('button', { name: text('cancel'), exact: true }).click();

    await rowMenu(web, 'common.edit');
    const dialog = page.locator('dialog[open].alias-dialog');
    await visible(dialog);
    await visible(dialog.getByText(text('firewallAliasTypeLocked'), { exact: true }));
    await dialog.locator('#alias-name').fill('web_hosts');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
    const doc = await state();
    assert.deepEqual(doc.firewall.rules.find((r) => r.id === 'r4').destination, { kind: 'alias', value: 'web_hosts' });
    assert.deepEqual(doc.firewall.block_list.find((e) => e.id === 'block-3').target, { kind: 'alias', value: 'web_hosts' });
    await visible(page.locator('tr[data-alias="web_hosts"]'));
  });

  it('firewall: line groups offer each line once and a rename reaches rules, devices and device groups', async () => {
    const { page, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('firewall line groups');
    await openTab('firewallTabLines');
    const row = page.locator('tr[data-group="fast"]');
    await visible(row.locator('.fw-using .badge-ok', { hasText: 'wan1' }));
    await shot('firewall-lines');
    await rowMenu(row, 'common.edit');
    const dialog = page.locator('dialog[open].group-dialog');
    await visible(dialog);
    const addLine = dialog.getByRole('button', { name: text('firewallGroupAddMember'), exact: true });
    await addLine.click();
    await addLine.click();
    assert.equal(await addLine.isDisabled(), true, 'every line is chosen');
    const offered = (i) => dialog.locator(`#group-member-line-${i} option`).evaluateAll((os) => os.map((o) => o.value));
    assert.deepEqual(await offered(0), ['wan1']);
    assert.deepEqual(await offered(1), ['wan2']);
    assert.deepEqual(await offered(2), ['wan3']);
    await dialog.locator('#group-member-tier-2').selectOption('2');
    await shot('firewall-group-dialog');
    await dialog.locator('#group-name').fill('quick');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
    const doc = await state();
    assert.deepEqual(doc.gateway_groups[0].members, [
      { wan_id: 'wan1', tier: 1 },
      { wan_id: 'wan2', tier: 1 },
      { wan_id: 'wan3', tier: 2 },
    ]);
    assert.deepEqual(doc.firewall.rules.filter((r) => r.gateway).map((r) => r.gateway), ['quick', 'quick', 'quick']);
    assert.equal(doc.devices[0].line, 'quick');
    assert.equal(doc.device_groups[0].line, 'quick');
    await visible(page.locator('tr[data-group="quick"]'));
  });

  it('firewall: puts the earlier document back', async () => {
    const { gateway, setStep } = ctx();
    setStep('firewall cleanup');
    for (const path of ['/api/wans', '/api/aliases/status', '/api/aliases/refresh']) await gateway.control('answer', { path, clear: true });
    if (before !== undefined) await gateway.control('admin/fixture', { current: before });
  });
}
