// End-to-end steps of the internet screen's bandwidth, outside-access and options tabs against the fake
// gateway's configuration document: what each change writes (read back from the fake's request log), the
// direct UPnP and dynamic DNS actions, and a change made while another one waits for its confirmation.
import assert from 'node:assert/strict';
import { it } from 'node:test';

const CONSOLE_MAC = 'aa:bb:cc:00:00:02';
const DDNS_ID = 'ddns-a b/1';

const trafficClass = (name, extra = {}) => ({
  name,
  protocol: 'tcp',
  remote: { kind: 'any' },
  remote_ports: null,
  down_kbps: 4000,
  up_kbps: null,
  ...extra,
});

/** The fixture's document: the fake's own one with lines, limits, forwards, UPnP, names and options added. */
function documentFrom(base) {
  return {
    ...base,
    wans: [
      { id: 'wan1', priority: 1 },
      { id: 'wan2', priority: 2 },
    ],
    traffic: {
      enabled: true,
      default_down_kbps: 20000,
      default_up_kbps: null,
      classes: [trafficClass('Video', { remote: { kind: 'alias', value: 'streaming' } }), trafficClass('Games'), trafficClass('Backup')],
    },
    firewall: {
      ...(base.firewall ?? {}),
      aliases: [
        { name: 'streaming', kind: 'network', values: ['203.0.113.0/24'] },
        { name: 'voip', kind: 'port', values: ['5060'] },
      ],
      port_forwards: [
        {
          id: 'pf-cam',
          enabled: true,
          wan_id: 'wan1',
          protocol: 'tcp',
          external_port: { kind: 'single', value: 27015 },
          target_ip: '192.168.10.5',
          target_port: 27015,
          description: 'Game server',
        },
      ],
    },
    devices: [{ mac: 'aa:bb:cc:00:00:01', name: 'Bar PC', fixed_ip: '192.168.10.5' }],
    device_groups: [
      { id: 'g-staff', name: 'Staff' },
      { id: 'g-consoles', name: 'Consoles' },
    ],
    upnp: { enabled: true, allowed_groups: [], max_lease_seconds: 7200 },
    ddns: [
      { id: DDNS_ID, enabled: true, provider: 'no_ip', hostname: 'venue.example.com', username: 'owner', secret: 'stored-secret', wan_id: 'wan1' },
      { id: 'ddns-off', enabled: false, provider: 'duck_dns', hostname: 'old.example.com', username: '', secret: 'tok', wan_id: 'wan2' },
    ],
    sni_split: { parts: 1, full: false },
    connection_log: { enabled: true, retention_days: 90 },
  };
}

const ANSWERS = {
  '/api/wans': { wans: [{ id: 'wan1', state: 'up', address: '203.0.113.7' }], default_wan: 'wan1' },
  '/api/dhcp/leases': [
    { mac: 'AA:BB:CC:00:00:01', ip: '192.168.10.77', hostname: 'bar-pc' },
    { mac: CONSOLE_MAC, ip: '192.168.10.51', hostname: 'console' },
  ],
  '/api/upnp/mappings': {
    state: 'running',
    mappings: [
      { protocol: 'TCP', external_port: 3074, client: '192.168.10.51', description: 'Xbox', expires_in: 5400 },
      { protocol: 'UDP', external_port: 3075, client: '192.168.10.51', description: '', expires_in: 30 },
    ],
  },
  '/api/upnp/mappings/close': {},
  '/api/ddns/status': [{ id: DDNS_ID, current_ip: '203.0.113.7', last_update_unix: 1_767_225_600, last_result: { status: 'ok' } }],
  '/api/ddns/update': {},
};

/** Registers the steps; `ctx()` gives the run's page, program, gateway and helpers when a step runs. */
export function inettabsSteps(ctx) {
  let before = null;
  let doc = null;

  const log = (gateway) => gateway.control('log');
  /** Waits for the request log to hold more than `from` entries that match; gives the new ones. */
  const newEntries = async (c, from, match, count = 1) => {
    const end = Date.now() + c.STEP_MS;
    for (;;) {
      const found = (await log(c.gateway)).slice(from).filter(match);
      if (found.length >= count) return found;
      if (Date.now() > end) throw new Error('timed out waiting for ' + count + ' request(s)');
      await c.page.waitForTimeout(100);
    }
  };
  const isPut = (e) => e.method === 'PUT' && e.path === '/api/config';
  const putAfter = async (c, from) => JSON.parse((await newEntries(c, from, isPut))[0].body);
  const mark = async (c) => (await log(c.gateway)).length;
  const loadDocument = async (c, d, extra = {}) => {
    await c.gateway.control('admin/fixture', { current: d, pending: null, ...extra });
  };
  const openTab = async (c, tab, label) => {
    const { page, visible, text } = c;
    await page.locator('[data-nav="internet"]').click();
    await visible(page.locator('[data-screen="internet"]'));
    await page.getByRole('tab', { name: text(label), exact: true }).click();
    await visible(page.locator(`[data-tab="${tab}"] .card`).first());
  };
  const openMenu = async (c, row) => {
    // The row menu closes on scrolling, and a scroll event comes a frame late: scroll first, then open it.
    const button = row.getByRole('button', { name: c.text('logging.actions') });
    await button.scrollIntoViewIfNeeded();
    await c.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await button.click();
  };
  const menu = async (c, row, key) => {
    await openMenu(c, row);
    await c.page.getByRole('menuitem', { name: c.text(key), exact: true }).click();
  };

  it('internet tabs: loads the document, lines, leases, open ports and names into the fake', async () => {
    const c = ctx();
    c.setStep('internet tabs start');
    // Earlier steps may have answered the configuration with a fixed document: from here the fake's own answers.
    await c.gateway.control('answer', { path: '/api/config', clear: true });
    before = (await c.gateway.control('admin/state')).current;
    doc = documentFrom(before);
    await loadDocument(c, doc);
    for (const [path, body] of Object.entries(ANSWERS)) {
      await c.gateway.control('answer', { path, status: 200, body: JSON.stringify(body) });
    }
  });

  it('bandwidth: adds, moves and deletes traffic classes; the add button stops at 32', async () => {
    const c = ctx();
    c.setStep('bandwidth classes');
    const { page, text, visible, shot } = c;
    await openTab(c, 'bandwidth', 'gateway.internet.tabs.bandwidth');
    const rows = page.locator('.traffic-classes tbody tr');
    await c.page.waitForFunction(() => document.querySelectorAll('.traffic-classes tbody tr').length === 3);
    assert.match(await rows.first().innerText(), /streaming/);
    await shot('internet-bandwidth');

    // The first class cannot move up, the last one not down.
    await openMenu(c, rows.first());
    await visible(page.getByRole('menuitem', { name: text('internet.common.moveDown'), exact: true }));
    assert.equal(await page.getByRole('menuitem', { name: text('internet.common.moveUp'), exact: true }).count(), 0);
    await page.keyboard.press('Escape');

    // The dialog refuses a taken name and a port alias as the remote, and sends nothing.
    await page.getByRole('button', { name: text('internet.bandwidth.addLimit') }).click();
    const dialog = page.locator('dialog[open]');
    await visible(dialog.locator('#class-name'));
    let from = await mark(c);
    await dialog.locator('#class-name').fill('Video');
    await dialog.locator('#class-remote').fill('voip');
    await dialog.locator('#class-protocol').selectOption('udp');
    await dialog.locator('#class-ports').fill('3478 - 3481');
    await dialog.locator('#class-down').fill('2');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await visible(dialog.getByText(text('internet.validation.nameTaken'), { exact: true }));
    await visible(dialog.getByText(text('internet.validation.notAddressAlias'), { exact: true }));
    await shot('internet-bandwidth-dialog');
    assert.equal((await log(c.gateway)).slice(from).filter(isPut).length, 0, 'nothing is sent while errors remain');
    await dialog.locator('#class-name').fill(' Calls ');
    await dialog.locator('#class-remote').fill('');
    await dialog.locator('#class-remote-alias').selectOption('streaming');
    assert.equal(await dialog.locator('#class-remote').inputValue(), 'streaming');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    let put = await putAfter(c, from);
    assert.deepEqual(put.traffic.classes[3], {
      name: 'Calls',
      protocol: 'udp',
      remote: { kind: 'alias', value: 'streaming' },
      remote_ports: { kind: 'range', value: [3478, 3481] },
      down_kbps: 2000,
      up_kbps: null,
    });
    await dialog.waitFor({ state: 'detached', timeout: c.STEP_MS });
    await c.page.waitForFunction(() => document.querySelectorAll('.traffic-classes tbody tr').length === 4);

    // Up one place, then delete another class.
    from = await mark(c);
    await menu(c, page.locator('tr[data-class="Calls"]'), 'internet.common.moveUp');
    put = await putAfter(c, from);
    assert.deepEqual(put.traffic.classes.map((x) => x.name), ['Video', 'Games', 'Calls', 'Backup']);
    await visible(page.locator('.traffic-classes tbody tr:nth-child(3)[data-class="Calls"]'));
    from = await mark(c);
    await menu(c, page.locator('tr[data-class="Games"]'), 'common.delete');
    const ask = page.locator('dialog[open]', { hasText: text('internet.bandwidth.deleteConfirm') });
    await ask.getByRole('button', { name: text('common.delete'), exact: true }).click();
    put = await putAfter(c, from);
    assert.deepEqual(put.traffic.classes.map((x) => x.name), ['Video', 'Calls', 'Backup']);
    await ask.waitFor({ state: 'detached', timeout: c.STEP_MS });
    // The list reloads after the dialog has closed.
    await page.locator('tr[data-class="Games"]').waitFor({ state: 'detached', timeout: c.STEP_MS });

    // The 32nd class is the last one that can be added.
    const many = Array.from({ length: 31 }, (_, i) => trafficClass('Class ' + (i + 1)));
    await loadDocument(c, { ...doc, traffic: { ...doc.traffic, classes: many } });
    await page.locator('[data-nav="status"]').click();
    await openTab(c, 'bandwidth', 'gateway.internet.tabs.bandwidth');
    const add = page.getByRole('button', { name: text('internet.bandwidth.addLimit') });
    await c.page.waitForFunction(() => document.querySelectorAll('.traffic-classes tbody tr').length === 31);
    await add.click();
    await dialog.locator('#class-name').fill('Last');
    await dialog.locator('#class-up').fill('0.064');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: c.STEP_MS });
    await visible(page.getByText(text('internet.bandwidth.maxReached', { max: 32 }), { exact: true }));
    assert.equal(await add.isDisabled(), true);
    assert.equal(await rows.count(), 32);
    await shot('internet-bandwidth-full');

    // Speed control stays off while no limit is set anywhere, and nothing is sent.
    await loadDocument(c, { ...doc, traffic: { enabled: false, default_down_kbps: null, default_up_kbps: null, classes: [] } });
    await page.locator('[data-nav="status"]').click();
    await openTab(c, 'bandwidth', 'gateway.internet.tabs.bandwidth');
    await visible(page.getByText(text('internet.bandwidth.empty'), { exact: true }));
    const from2 = await mark(c);
    await page.locator('#bw-shaping').click();
    await visible(page.getByText(text('internet.bandwidth.shapingNoLimit'), { exact: true }));
    assert.equal(await page.locator('#bw-shaping').isChecked(), false);
    // The next write is the default limit's: the switch sent none before it.
    const down = page.locator('#bw-default-down');
    await down.fill('0.064');
    await down.blur();
    assert.deepEqual((await putAfter(c, from2)).traffic, { enabled: false, default_down_kbps: 64, default_up_kbps: null, classes: [] });
  });

  it('outside access: a clash, "Give fixed IP" for a lease-only device, then the forward on UDP', async () => {
    const c = ctx();
    c.setStep('port forwards');
    const { page, text, visible, shot } = c;
    await loadDocument(c, doc);
    await openTab(c, 'outsideAccess', 'gateway.internet.tabs.ports');
    await visible(page.getByText(text('internet.outside.publicIp', { address: '\u2068203.0.113.7\u2069' }), { exact: true }));
    // The forward's target is named by the device that has its address.
    await visible(page.locator('tr[data-forward="pf-cam"]', { hasText: 'Bar PC' }));

    await page.getByRole('button', { name: text('internet.outside.addRule') }).click();
    const dialog = page.locator('dialog[open]');
    await visible(dialog.locator('#pf-name'));
    await dialog.locator('#pf-name').fill('Console');
    await dialog.locator('#pf-external').fill('27015');
    await dialog.locator('#pf-target-port').fill('27015');
    await dialog.locator('#pf-target').selectOption(CONSOLE_MAC);
    const warning = dialog.getByText(text('internet.portForwards.noFixedIp'), { exact: true });
    await visible(warning);
    await shot('internet-forward-dialog');
    let from = await mark(c);
    await dialog.getByRole('button', { name: text('internet.portForwards.giveFixedIp') }).click();
    let put = await putAfter(c, from);
    assert.deepEqual(put.devices.at(-1), { mac: CONSOLE_MAC, name: '', fixed_ip: '192.168.10.51' });
    await warning.waitFor({ state: 'detached', timeout: c.STEP_MS });

    from = await mark(c);
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await visible(dialog.getByText(text('internet.portForwards.portTaken', { wan: 'wan1' }), { exact: true }));
    assert.equal((await log(c.gateway)).slice(from).filter(isPut).length, 0);
    await dialog.locator('#pf-protocol').selectOption('udp');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    put = await putAfter(c, from);
    const added = put.firewall.port_forwards.at(-1);
    assert.match(added.id, /^pf-[0-9a-z]+$/);
    assert.deepEqual({ ...added, id: undefined }, {
      id: undefined,
      enabled: true,
      wan_id: 'wan1',
      protocol: 'udp',
      external_port: { kind: 'single', value: 27015 },
      target_ip: '192.168.10.51',
      target_port: 27015,
      description: 'Console',
    });
    assert.deepEqual(put.firewall.aliases, doc.firewall.aliases, 'the other firewall fields stay');
    await dialog.waitFor({ state: 'detached', timeout: c.STEP_MS });
    await visible(page.locator('.port-forwards tbody tr', { hasText: 'Console' }));
  });

  it('outside access: UPnP hours 1.5 write 5400; Close and Close all send their mappings', async () => {
    const c = ctx();
    c.setStep('upnp');
    const { page, text, visible, shot } = c;
    const card = page.locator('.upnp-card');
    await visible(card.getByText(text('internet.upnp.noneChosen'), { exact: true }));
    const hours = card.locator('#upnp-lease-hours');
    assert.equal(await hours.inputValue(), '2');
    let from = await mark(c);
    await hours.fill('1.5');
    await hours.blur();
    const put = await putAfter(c, from);
    assert.deepEqual(put.upnp, {
      enabled: true,
      allowed_groups: [],
      denied_groups: [],
      port_start: 1024,
      port_end: 65535,
      max_lease_seconds: 5400,
      max_per_device: 16,
    });
    await visible(card.locator('.upnp-mappings tbody tr', { hasText: '1.5 h' }));
    await visible(card.locator('.upnp-mappings tbody tr', { hasText: '1 min' }));
    await shot('internet-upnp');

    const isClose = (e) => e.method === 'POST' && e.path === '/api/upnp/mappings/close';
    from = await mark(c);
    await card.locator('.upnp-mappings tbody tr').first().getByRole('button', { name: text('internet.upnp.close') }).click();
    let closes = await newEntries(c, from, isClose);
    assert.deepEqual(JSON.parse(closes[0].body), { protocol: 'TCP', external_port: 3074 });
    from = await mark(c);
    await card.getByRole('button', { name: text('internet.upnp.closeAll') }).click();
    closes = await newEntries(c, from, isClose, 2);
    assert.deepEqual(
      closes.map((e) => JSON.parse(e.body)).sort((a, b) => a.external_port - b.external_port),
      [{ protocol: 'TCP', external_port: 3074 }, { protocol: 'UDP', external_port: 3075 }],
    );
  });

  it('outside access: a name edited with an empty secret keeps it; "Update now" sends the id encoded', async () => {
    const c = ctx();
    c.setStep('ddns');
    const { page, text, visible, shot } = c;
    const row = page.locator('.ddns-entries tr[data-ddns="' + DDNS_ID + '"]');
    await visible(row.locator('.badge', { hasText: text('internet.ddns.status.upToDate') }));
    await visible(page.locator('.ddns-entries tr[data-ddns="ddns-off"][data-state="notUpdating"]'));
    await shot('internet-ddns');

    const from = await mark(c);
    await menu(c, row, 'internet.ddns.updateNow');
    const [update] = await newEntries(c, from, (e) => e.method === 'POST' && e.path === '/api/ddns/update');
    assert.equal(update.query, 'id=ddns-a%20b%2F1');

    await menu(c, row, 'common.edit');
    const dialog = page.locator('dialog[open]');
    await visible(dialog.locator('#ddns-hostname'));
    assert.equal(await dialog.locator('#ddns-secret').inputValue(), '');
    assert.equal(await dialog.locator('#ddns-secret').getAttribute('placeholder'), text('internet.ddns.secretSavedHint'));
    await shot('internet-ddns-dialog');
    await dialog.locator('#ddns-hostname').fill('cafe.example.com');
    const before = await mark(c);
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    const put = await putAfter(c, before);
    assert.deepEqual(put.ddns[0], { ...doc.ddns[0], hostname: 'cafe.example.com' });
    await dialog.waitFor({ state: 'detached', timeout: c.STEP_MS });
  });

  it('outside access: a change joined to one awaiting confirmation is not shown as a failure', async () => {
    const c = ctx();
    c.setStep('awaiting confirmation');
    const { page, text, visible } = c;
    const current = (await c.gateway.control('admin/state')).current;
    await loadDocument(c, current, { pending: current });
    await menu(c, page.locator('tr[data-forward="pf-cam"]'), 'common.delete');
    const ask = page.locator('dialog[open]', { hasText: text('internet.outside.deleteForwardTitle') });
    await ask.getByRole('button', { name: text('common.delete'), exact: true }).click();
    await visible(page.locator('.toast', { hasText: text('changePendingElsewhere') }));
    await ask.waitFor({ state: 'detached', timeout: c.STEP_MS });
    assert.equal(await page.getByText(text('internet.validation.saveFailed')).count(), 0);
    const state = await c.gateway.control('admin/state');
    assert.ok(state.pending.firewall.port_forwards.every((f) => f.id !== 'pf-cam'), 'written on top of the pending change');
    await loadDocument(c, doc);
  });

  it('options: SNI splitting on writes the time and off removes it; retention 45.6, 1000, 0, empty and text', async () => {
    const c = ctx();
    c.setStep('internet options');
    const { page, text, visible, shot } = c;
    await loadDocument(c, doc);
    await page.locator('[data-nav="status"]').click();
    await openTab(c, 'options', 'gateway.internet.tabs.options');
    const sni = page.locator('#opt-sni');
    await visible(sni);
    const key = 'lumivane.sni-split-enabled-at';
    await page.evaluate((k) => localStorage.removeItem(k), key);

    let from = await mark(c);
    await sni.click();
    const ask = page.locator('dialog[open]', { hasText: text('internet.options.sniConfirmTitle') });
    await visible(ask);
    await shot('internet-options-sni');
    const clicked = Date.now();
    await ask.getByRole('button', { name: text('common.confirm'), exact: true }).click();
    assert.deepEqual((await putAfter(c, from)).sni_split, { parts: 1, full: true });
    await visible(page.locator('.banner', { hasText: /Turned on \d+ seconds? ago/ }));
    const stored = Number(await page.evaluate((k) => localStorage.getItem(k), key));
    assert.ok(stored >= clicked - 1000 && stored <= Date.now() + 1000, 'the switch-on time is kept: ' + stored);
    assert.equal(await sni.isChecked(), true);
    await shot('internet-options');

    const retention = page.locator('#opt-retention');
    assert.equal(await retention.inputValue(), '90');
    for (const [typed, shown] of [['45.6', 46], ['1000', 730], ['0', 1]]) {
      from = await mark(c);
      await retention.fill(typed);
      await retention.blur();
      assert.deepEqual((await putAfter(c, from)).connection_log, { enabled: true, retention_days: shown });
      await c.page.waitForFunction((v) => document.querySelector('#opt-retention')?.value === v, String(shown));
    }
    from = await mark(c);
    for (const [typed, shown] of [['', '1'], ['ten', '1']]) {
      await retention.fill(typed);
      await retention.blur();
      assert.equal(await retention.inputValue(), shown);
    }
    // The next write is the switch's: the stored value given again sent nothing before it.
    await sni.click();
    const put = await putAfter(c, from);
    assert.deepEqual(put.sni_split, { parts: 1, full: false });
    assert.deepEqual(put.connection_log, { enabled: true, retention_days: 1 });
    await c.page.waitForFunction((k) => localStorage.getItem(k) === null, key);
  });

  it('internet tabs: puts the fake back as it was', async () => {
    const c = ctx();
    for (const path of Object.keys(ANSWERS)) await c.gateway.control('answer', { path, clear: true });
    if (before) await c.gateway.control('admin/fixture', { current: before, pending: null });
  });
}
