// End-to-end steps of the internet screen's WAN lines tab against the fake gateway: the table with the lines'
// live state, "make main", sharing with its split, deleting a shared line, the line dialog's checks, keeping a
// PPPoE password, and a line that vanished before the save. Every change is checked in the fake's document and
// in the bodies written to it. The steps leave the fake's document as they found it.
import assert from 'node:assert/strict';
import { it } from 'node:test';

const WANS = {
  wans: [
    { id: 'wan1', state: 'up', rtt_ms: 12.4, loss_pct: 0, target: '8.8.8.8', address: '203.0.113.5' },
    { id: 'wan2', state: 'degraded', rtt_ms: 180, loss_pct: 4.5, target: '1.1.1.1', address: '198.51.100.7' },
    { id: 'dsl', state: 'down', rtt_ms: null, loss_pct: 100, target: '9.9.9.9' },
  ],
  default_wan: 'wan1',
  routing_unsupported: false,
  route_notes: [],
  traffic: { wan1: { down_bps: 1_250_000, up_bps: 125_000, peak_down_bps: 12_500_000, peak_up_bps: 2_500_000 } },
};

const ADAPTERS = [
  { if_index: 2, name: 'lan', ipv4: [['127.0.0.1', 24]], is_virtual: false },
  { if_index: 40, name: 'vpn0', ipv4: [], is_virtual: true },
  { if_index: 10, name: 'eth0', ipv4: [['203.0.113.5', 29]], is_virtual: false },
  { if_index: 11, name: 'eth1', ipv4: [['198.51.100.7', 24]], is_virtual: false },
  { if_index: 12, name: 'eth2', ipv4: [], is_virtual: false },
  { if_index: 20, name: 'eth3', ipv4: [['192.0.2.9', 24]], is_virtual: false },
];

/** The fixture: three lines in order wan1, wan2, dsl (PPPoE), without sharing, bound devices and a forward. */
function lines(before) {
  return {
    ...before,
    wans: [
      { id: 'wan2', interface: 'wan2', kind: { type: 'static', address: '198.51.100.7/24', gateway: '198.51.100.1' }, priority: 2, monitor_ip: '1.1.1.1', weight: null },
      { id: 'wan1', interface: 'wan1', kind: { type: 'dhcp' }, priority: 1, monitor_ip: '8.8.8.8', weight: null },
      { id: 'dsl', interface: 'ppp0', kind: { type: 'pppoe', username: 'venue@isp', password: 's3cret' }, priority: 3, monitor_ip: '9.9.9.9', weight: null, mtu: 1492 },
    ],
    interfaces: [
      { name: 'wan1', role: 'wan', os_id: '10' },
      { name: 'wan2', role: 'wan', os_id: '11' },
      { name: 'ppp0', role: 'wan', os_id: '12' },
      { name: 'lan0', role: 'lan', os_id: '2' },
    ],
    load_balance: { mode: 'off', sticky: true },
    devices: [{ mac: '02:00:00:00:00:01', name: 'Till', line: 'wan2' }],
    device_groups: [{ id: 'staff', line: 'wan2' }],
    firewall: { port_forwards: [{ id: 'pf1', description: 'Camera', wan_id: 'wan2', target_ip: '127.0.0.20', enabled: true }] },
  };
}

/** Registers the steps; `ctx()` gives the run's page, program, gateway and helpers when a step runs. */
export function wanSteps(ctx) {
  let before = null;
  const state = async () => (await ctx().gateway.control('admin/state')).current;
  const puts = async () =>
    (await ctx().gateway.control('log')).filter((e) => e.method === 'PUT' && e.path === '/api/config').map((e) => JSON.parse(e.body));
  const byPriority = (doc) =>
    doc.wans
      .map((w, i) => ({ w, i }))
      .sort((a, b) => a.w.priority - b.w.priority || a.i - b.i)
      .map(({ w }) => [w.id, w.priority, w.weight ?? null]);
  /** Polls the fake's document until `check` holds; gives that document. */
  const until = async (check, what) => {
    const { page, STEP_MS } = ctx();
    const end = Date.now() + STEP_MS;
    for (;;) {
      const doc = await state();
      if (check(doc)) return doc;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(doc.wans)}`);
      await page.waitForTimeout(100);
    }
  };
  const row = (id) => ctx().page.locator(`.wan-table tr[data-line="${id}"]`);
  const menu = async (id, key) => {
    const { page, text } = ctx();
    await row(id).getByRole('button', { name: text('logging.actions') }).click();
    await page.getByRole('menuitem', { name: text(key), exact: true }).click();
  };
  /** Opens the tab afresh, so it reads the fake's document now. */
  const openTab = async () => {
    const { page, text, visible } = ctx();
    if ((await page.locator('[data-screen="internet"]').count()) === 0) await page.locator('[data-nav="internet"]').click();
    await visible(page.locator('[data-screen="internet"]'));
    await page.getByRole('tab', { name: text('gateway.internet.tabs.bandwidth'), exact: true }).click();
    await page.getByRole('tab', { name: text('gateway.internet.tabs.wan'), exact: true }).click();
    await visible(row('wan1').or(page.locator('.wan-tab .muted', { hasText: text('internet.lines.empty') })));
  };

  it('WAN lines: the table shows live state and traffic; "make main" writes the new order', async () => {
    const { page, gateway, text, visible, shot, setStep } = ctx();
    setStep('wan lines table');
    await gateway.control('answer', { path: '/api/config', clear: true });
    before = await state();
    await gateway.control('admin/fixture', { current: lines(before) });
    await gateway.control('answer', { path: '/api/wans', status: 200, body: JSON.stringify(WANS) });
    await gateway.control('answer', { path: '/api/setup/adapters', status: 200, body: JSON.stringify(ADAPTERS) });
    await openTab();
    assert.deepEqual(
      await page.locator('.wan-table tbody tr').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-line'))),
      ['wan1', 'wan2', 'dsl'],
    );
    await visible(page.locator('.wan-strip', { hasText: text('internet.strip.wanNeedsLook') }));
    await visible(page.locator('.wan-strip', { hasText: `${text('internet.strip.publicIp')}: 203.0.113.5` }));
    await visible(row('wan1').getByText(text('wanUp'), { exact: true }));
    await visible(row('wan2').getByText(text('internet.lines.stateTrouble'), { exact: true }));
    await visible(row('dsl').getByText(text('internet.lines.stateDown'), { exact: true }));
    await visible(row('wan1').getByText('\u2193 \u206610 Mb/s\u2069', { exact: true }));
    await visible(row('wan2').getByText(text('internet.lines.roleBackup', { n: 1 }), { exact: true }));
    await shot('internet-wan-lines');

    await menu('dsl', 'internet.lines.menuMakeMain');
    const doc = await until((d) => byPriority(d)[0][0] === 'dsl', 'dsl to become the main line');
    assert.deepEqual(byPriority(doc), [
      ['dsl', 1, null],
      ['wan1', 2, null],
      ['wan2', 3, null],
    ]);
    const written = (await puts()).at(-1);
    assert.deepEqual(written.wans.map((w) => [w.id, w.priority]), [['dsl', 1], ['wan1', 2], ['wan2', 3]]);
    assert.equal(written.wans[0].mtu, 1492, 'fields the screen does not know stay');
    await visible(page.locator('.wan-table tbody tr').first().and(row('dsl')));
  });

  it('WAN lines: sharing on shares every line, the automatic split off stores 34/33/33', async () => {
    const { page, text, visible, shot, setStep } = ctx();
    setStep('wan sharing');
    await page.locator('#wan-share-mode').selectOption('per_device');
    const dialog = page.locator('dialog[open]');
    await visible(dialog.getByText(text('internet.lines.shareConfirmBody'), { exact: true }));
    await dialog.getByRole('button', { name: text('common.confirm'), exact: true }).click();
    let doc = await until((d) => d.load_balance?.mode === 'per_device', 'sharing to be on');
    assert.deepEqual(byPriority(doc), [
      ['dsl', 1, null],
      ['wan1', 1, null],
      ['wan2', 1, null],
    ]);
    assert.equal(doc.load_balance.sticky, true);
    const auto = page.locator('#wan-split-auto');
    await visible(auto);
    assert.equal(await auto.isChecked(), true);
    // the switch follows the stored document, so it is clicked rather than unchecked
    await auto.click();
    doc = await until((d) => d.wans.every((w) => typeof w.weight === 'number'), 'weights to be stored');
    assert.deepEqual(byPriority(doc).map((r) => r[2]), [34, 33, 33]);
    assert.deepEqual((await puts()).at(-1).wans.map((w) => w.weight), [34, 33, 33]);
    await visible(row('dsl').getByText(text('internet.lines.sharePercent', { percent: 34 }), { exact: true }));
    await shot('internet-wan-sharing');
  });

  it('WAN lines: weights 2:1 show as 67/33; moving a slider stores the rebalanced split', async () => {
    const { page, gateway, text, visible, setStep } = ctx();
    setStep('wan split');
    const doc = lines(before);
    doc.load_balance.mode = 'per_device';
    for (const w of doc.wans) w.priority = w.id === 'dsl' ? 2 : 1;
    doc.wans.find((w) => w.id === 'wan1').weight = 2;
    doc.wans.find((w) => w.id === 'wan2').weight = 1;
    await gateway.control('admin/fixture', { current: doc });
    await openTab();
    // wan2 comes first in the document's own order at the same priority
    await visible(row('wan2').getByText(text('internet.lines.sharePercent', { percent: 33 }), { exact: true }));
    await visible(row('wan1').getByText(text('internet.lines.sharePercent', { percent: 67 }), { exact: true }));
    await visible(row('dsl').getByText(text('internet.lines.roleBackup', { n: 1 }), { exact: true }));
    const count = (await puts()).length;
    await row('wan2').locator('input[type="range"]').fill('40');
    const saved = await until((d) => d.wans.find((w) => w.id === 'wan2').weight === 40, 'the new split');
    assert.equal(saved.wans.find((w) => w.id === 'wan1').weight, 60);
    assert.equal((await puts()).length, count + 1);
    await visible(row('wan1').getByText(text('internet.lines.sharePercent', { percent: 60 }), { exact: true }));
  });

  it('WAN lines: deleting a shared line of two stops sharing and unbinds its devices', async () => {
    const { page, text, visible, shot, setStep } = ctx();
    setStep('wan delete');
    await menu('wan2', 'common.delete');
    const dialog = page.locator('dialog[open]');
    await visible(dialog.getByText(text('internet.confirm.deleteStopsSharing'), { exact: true }));
    await visible(dialog.getByText(text('internet.confirm.usedByPortForward', { description: 'Camera' }), { exact: true }));
    await shot('internet-wan-delete');
    await dialog.getByRole('button', { name: text('common.delete'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: ctx().STEP_MS });
    const doc = await until((d) => !d.wans.some((w) => w.id === 'wan2'), 'wan2 to be deleted');
    assert.equal(doc.load_balance.mode, 'off');
    assert.deepEqual(byPriority(doc), [
      ['wan1', 1, null],
      ['dsl', 2, null],
    ]);
    assert.equal(doc.devices[0].line, null);
    assert.equal(doc.device_groups[0].line, null);
    assert.deepEqual(doc.interfaces.map((e) => e.name), ['wan1', 'ppp0', 'lan0']);
    assert.equal(doc.firewall.port_forwards.length, 1, 'the forward stays');
    await row('wan2').waitFor({ state: 'detached', timeout: ctx().STEP_MS });
  });

  it('WAN lines: the dialog refuses bad values without writing, then adds a fixed-address line', async () => {
    const { page, text, visible, shot, setStep } = ctx();
    setStep('wan dialog checks');
    const count = (await puts()).length;
    await page.getByRole('button', { name: text('internet.action.addWan'), exact: true }).click();
    const dialog = page.locator('dialog[open]');
    await visible(dialog.locator('#wan-name'));
    // 8.8.8.8 and 9.9.9.9 are monitored: the free one is proposed
    assert.equal(await dialog.locator('#wan-monitor').inputValue(), '1.1.1.1');
    // the LAN's adapter and those of the other lines are not offered, virtual ones come last
    assert.deepEqual(await dialog.locator('#wan-adapter option').evaluateAll((os) => os.map((o) => o.value)), ['', '11', '20', '40']);
    const save = dialog.getByRole('button', { name: text('save'), exact: true });
    const errorOf = (id) => dialog.locator(`#${id}-error`);
    await dialog.locator('#wan-name').fill('wan 1');
    await dialog.getByRole('tab', { name: text('internet.lines.kind.static'), exact: true }).click();
    await dialog.locator('#wan-address').fill('203.0.113.8/29');
    await dialog.locator('#wan-gateway').fill('203.0.113.9');
    // an address inside the fake's LAN
    const lanHost = before.lan.address.split('/')[0].replace(/\.\d+$/, '.50');
    await dialog.locator('#wan-monitor').fill(lanHost);
    await save.click();
    assert.equal(await errorOf('wan-name').innerText(), text('internet.validation.interfaceName'));
    assert.equal(await errorOf('wan-address').innerText(), text('internet.validation.staticAddress'));
    assert.equal(await errorOf('wan-monitor').innerText(), text('internet.validation.monitorInLan'));
    await visible(dialog.getByText(text('internet.validation.required'), { exact: true }));
    await shot('internet-wan-dialog-errors');
    await dialog.locator('#wan-name').fill('dsl');
    await dialog.locator('#wan-address').fill('203.0.113.10/29');
    await dialog.locator('#wan-gateway').fill('203.0.113.17');
    await dialog.locator('#wan-monitor').fill('8.8.8.8');
    assert.equal(await errorOf('wan-name').innerText(), text('internet.validation.nameTaken'));
    assert.equal(await errorOf('wan-gateway').innerText(), text('internet.validation.gatewayOutside'));
    assert.equal(await errorOf('wan-monitor').innerText(), text('internet.validation.monitorTaken'));
    await save.click();
    assert.equal((await puts()).length, count, 'nothing is written while a field is wrong');

    await dialog.locator('#wan-name').fill('wan3');
    await dialog.locator('#wan-adapter').selectOption('20');
    await dialog.locator('#wan-gateway').fill('203.0.113.9');
    await dialog.locator('#wan-monitor').fill('1.1.1.1');
    await dialog.locator('#wan-priority').selectOption('2');
    await save.click();
    await dialog.waitFor({ state: 'detached', timeout: ctx().STEP_MS });
    const doc = await until((d) => d.wans.some((w) => w.id === 'wan3'), 'wan3 to be added');
    assert.deepEqual(byPriority(doc).map((r) => r.slice(0, 2)), [['wan1', 1], ['wan3', 2], ['dsl', 3]]);
    const added = doc.wans.find((w) => w.id === 'wan3');
    assert.deepEqual(added.kind, { type: 'static', address: '203.0.113.10/29', gateway: '203.0.113.9' });
    assert.equal(added.interface, 'wan3');
    assert.deepEqual(doc.interfaces.at(-1), { name: 'wan3', role: 'wan', os_id: '20' });
    await visible(row('wan3'));
  });

  it('WAN lines: editing only the monitor of a PPPoE line keeps its password', async () => {
    const { page, text, visible, setStep } = ctx();
    setStep('wan pppoe keep');
    await menu('dsl', 'common.edit');
    const dialog = page.locator('dialog[open]');
    await visible(dialog.locator('#wan-password'));
    assert.equal(await dialog.locator('#wan-password').inputValue(), '');
    assert.equal(await dialog.locator('#wan-password').getAttribute('placeholder'), text('internet.lines.dialog.passwordKeep'));
    assert.equal(await dialog.locator('#wan-adapter').inputValue(), '12');
    await dialog.locator('#wan-monitor').fill('4.2.2.2');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: ctx().STEP_MS });
    const doc = await until((d) => d.wans.find((w) => w.id === 'dsl').monitor_ip === '4.2.2.2', 'the new monitor');
    assert.deepEqual(doc.wans.find((w) => w.id === 'dsl').kind, { type: 'pppoe', username: 'venue@isp', password: 's3cret' });
  });

  it('WAN lines: a line deleted elsewhere before the save shows that it is gone and writes nothing', async () => {
    const { page, gateway, text, visible, shot, setStep } = ctx();
    setStep('wan vanished line');
    await menu('wan1', 'common.edit');
    const dialog = page.locator('dialog[open]');
    await visible(dialog.locator('#wan-monitor'));
    const now = await state();
    await gateway.control('admin/fixture', { current: { ...now, wans: now.wans.filter((w) => w.id !== 'wan1') } });
    const count = (await puts()).length;
    await dialog.locator('#wan-monitor').fill('4.4.4.4');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await visible(dialog.getByText(text('changeItemGone'), { exact: true }));
    await shot('internet-wan-line-gone');
    assert.equal((await puts()).length, count, 'nothing is written');
    const after = await state();
    assert.deepEqual(after.interfaces, now.interfaces, 'not even the interface entry');
    await dialog.getByRole('button', { name: text('cancel'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: ctx().STEP_MS });
  });

  it('WAN lines: put the fake back', async () => {
    const { gateway, setStep } = ctx();
    setStep('wan cleanup');
    await gateway.control('answer', { path: '/api/wans', clear: true });
    await gateway.control('answer', { path: '/api/setup/adapters', clear: true });
    if (before) await gateway.control('admin/fixture', { current: before });
  });
}
