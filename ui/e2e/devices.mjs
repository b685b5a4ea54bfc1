// End-to-end steps of the devices screen: the rows, their order and filters from the fake gateway's leases and
// configuration, the speed control switch, the row and bulk actions, the device dialog, the device groups, and a
// cashier who may only look. They run with an administrator signed in and leave one signed in, with the
// gateway's document as they found it.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { until } from './until.mjs';

const DOC = {
  lan: { address: '192.168.10.1/24' },
  traffic: { enabled: false, default_down_kbps: null, default_up_kbps: null },
  wans: [{ id: 'wan1' }, { id: 'wan2' }],
  gateway_groups: [{ name: 'failover' }],
  device_groups: [
    { id: 'staff', name: 'Staff', down_kbps: null, up_kbps: null, blocked: false, always_online: true, description: 'Front desk', categories: null, line: 'wan2' },
    { id: 'kids', name: 'Kids', down_kbps: null, up_kbps: null, blocked: true, always_online: false, description: '', categories: [], line: null },
  ],
  devices: [
    { mac: 'aa:00:00:00:00:01', name: 'Till', group: 'staff', fixed_ip: '192.168.10.50', speed: { type: 'from_group' }, blocked: false, always_online: false, line: null, note: '', kind: 'desktop', model: '' },
    { mac: 'AA:00:00:00:00:02', name: '', group: 'kids', fixed_ip: null, speed: { type: 'unlimited' }, blocked: false, always_online: false, line: null, note: 'keep me', kind: null, model: '' },
    { mac: 'aa:00:00:00:00:03', name: 'Back office printer', group: null, fixed_ip: null, speed: { type: 'from_group' }, blocked: true, always_online: false, line: null, note: '', kind: 'printer', model: '' },
  ],
  firewall: { rules: [{ id: 'r1', enabled: true, action: 'block', source: { kind: 'device_group', value: 'staff' } }] },
};

const leases = (now) => [
  { mac: 'aa:00:00:00:00:01', ip: '192.168.10.50', hostname: 'till-pc', is_static: true, expires_at_unix: null },
  { mac: 'aa:00:00:00:00:02', ip: '192.168.10.10', hostname: 'tablet', is_static: false, expires_at_unix: now + 7200, detected_kind: 'tablet', detected_model: 'Tab S9' },
  { mac: 'aa:00:00:00:00:04', ip: '192.168.10.9', hostname: 'Işıl-telefon', is_static: false, expires_at_unix: now + 90 },
  { mac: 'aa:00:00:00:00:05', ip: '192.168.10.100', hostname: 'guest-laptop', is_static: false, expires_at_unix: now + 3600 },
];
const SEEN = [
  { mac: 'aa:00:00:00:00:04', hostname: 'ignored', detected_kind: 'phone', detected_model: 'Pixel 8' },
  { mac: 'aa:00:00:00:00:09', hostname: 'only-seen' },
];
const WANS = { wans: [{ id: 'wan1', state: 'up' }, { id: 'wan2', state: 'down' }], groups: { failover: 'wan1' }, default_wan: 'wan1' };
const VIEWER = { name: 'Nina Net', password: 'viewer pass' };

/** Registers the steps; `ctx()` gives the run's page, program, gateway and helpers when a step runs. */
export function devicesSteps(ctx) {
  let before = null;

  const configPuts = async (gateway) => (await gateway.control('log')).filter((e) => e.method === 'PUT' && e.path === '/api/config');
  /** Waits for the document written after the first `count` ones and for its confirmation; gives its body. */
  const nextPut = async ({ page, gateway, STEP_MS }, count) =>
    until(async () => {
      const log = await gateway.control('log');
      const puts = [];
      log.forEach((e, i) => {
        if (e.method === 'PUT' && e.path === '/api/config') puts.push(i);
      });
      if (puts.length <= count) return null;
      const at = puts[count];
      const confirmed = log.slice(at).some((e) => e.method === 'POST' && e.path === '/api/confirm');
      return confirmed ? JSON.parse(log[at].body) : null;
    }, 'the configuration to be written and confirmed', STEP_MS);
  const entry = (doc, mac) => doc.devices.find((d) => d.mac.toLowerCase() === mac);
  const rowMacs = (page) => page.locator('.lan-devices-table tbody tr').evaluateAll((els) => els.map((e) => e.getAttribute('data-mac')));
  const rowMenu = async (page, text, mac, item) => {
    // Scrolled into view first: a scroll while the menu is open closes it.
    const button = page.locator(`.lan-devices-table tr[data-mac="${mac}"]`).getByRole('button', { name: text('logging.actions') });
    await button.scrollIntoViewIfNeeded();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await button.click();
    await page.getByRole('menuitem', { name: text(item), exact: true }).click();
  };
  const openDevices = async ({ page, visible }) => {
    await page.locator('nav.rail [data-nav="devices"]').click();
    await visible(page.locator('.lan-devices-table tbody tr').first());
  };

  it('devices: rows, order and filters follow the leases and the configuration, Turkish i in search too', async () => {
    const { page, gateway, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('devices rows');
    before = (await gateway.control('admin/state')).current;
    // Earlier steps answered some of these paths with fixed bodies; from here the fake's document answers.
    await gateway.control('answer', { path: '/api/config', clear: true });
    await gateway.control('admin/fixture', { current: DOC });
    await gateway.control('answer', { path: '/api/dhcp/leases', status: 200, body: JSON.stringify(leases(Math.floor(Date.now() / 1000))) });
    await gateway.control('answer', { path: '/api/devices/seen', status: 200, body: JSON.stringify(SEEN) });
    await gateway.control('answer', { path: '/api/wans', status: 200, body: JSON.stringify(WANS) });
    await openDevices(ctx());
    await until(async () => (await rowMacs(page)).length === 5, 'five rows', STEP_MS);
    assert.deepEqual(await rowMacs(page), ['aa:00:00:00:00:04', 'aa:00:00:00:00:02', 'aa:00:00:00:00:01', 'aa:00:00:00:00:05', 'aa:00:00:00:00:03']);
    const row = (mac) => page.locator(`.lan-devices-table tr[data-mac="${mac}"]`);
    assert.equal(await row('aa:00:00:00:00:04').locator('.device-kind').innerText(), `${text('devicesKindPhone')} \u00B7 Pixel 8`);
    assert.equal(await row('aa:00:00:00:00:03').locator('.device-ip').innerText(), '-');
    assert.equal(await row('aa:00:00:00:00:01').locator('.device-expires').innerText(), '-');
    assert.match(await row('aa:00:00:00:00:02').locator('.device-expires').innerText(), /^in [12]h \d+min$/);
    assert.match(await row('aa:00:00:00:00:04').locator('.device-expires').innerText(), /^in \d+(min \d+)?s$/);
    await visible(row('aa:00:00:00:00:01').getByText(text('devicesLineOnBackup', { line: '\u2068wan1\u2069' })));
    await visible(row('aa:00:00:00:00:02').getByText(text('devicesBlockedBadge'), { exact: true }));
    await shot('devices');

    const search = page.locator('#devices-search');
    for (const typed of ['ışıl', 'İŞIL', 'IŞIL']) {
      await search.fill(typed);
      await until(async () => (await rowMacs(page)).join() === 'aa:00:00:00:00:04', `search ${typed}`, STEP_MS);
    }
    await search.fill('192.168.10.1');
    await until(async () => (await rowMacs(page)).join() === 'aa:00:00:00:00:02,aa:00:00:00:00:05', 'search by address', STEP_MS);
    await search.fill('');
    await page.locator('#devices-group-filter').selectOption('none');
    await until(async () => (await rowMacs(page)).join() === 'aa:00:00:00:00:04,aa:00:00:00:00:05,aa:00:00:00:00:03', 'no group', STEP_MS);
    await page.locator('#devices-group-filter').selectOption('all');
    await page.locator('#devices-status-filter').selectOption('blocked');
    await until(async () => (await rowMacs(page)).join() === 'aa:00:00:00:00:02,aa:00:00:00:00:03', 'blocked', STEP_MS);
    await page.locator('#devices-group-filter').selectOption('staff');
    await visible(page.getByText(text('devicesNoMatch'), { exact: true }));
    await page.locator('#devices-group-filter').selectOption('all');
    await page.locator('#devices-status-filter').selectOption('all');
    await until(async () => (await rowMacs(page)).length === 5, 'all rows again', STEP_MS);
  });

  it('devices: speed control stays off without any limit and sends nothing', async () => {
    const { page, gateway, text, visible, setStep } = ctx();
    setStep('devices speed control');
    const count = (await configPuts(gateway)).length;
    await page.locator('#devices-traffic-shaping').click();
    await visible(page.getByText(text('devicesTrafficNoLimit'), { exact: true }));
    assert.equal(await page.locator('#devices-traffic-shaping').isChecked(), false);
    assert.equal((await configPuts(gateway)).length, count);
  });

  it('devices: block, always online, fixed address and the bulk actions write the expected entries', async () => {
    const c = ctx();
    const { page, gateway, text, visible, shot, setStep } = c;
    setStep('devices row actions');
    // Blocked only through its group: the menu offers "block", which sets the entry's own flag.
    let count = (await configPuts(gateway)).length;
    await rowMenu(page, text, 'aa:00:00:00:00:02', 'devicesMenuBlock');
    let doc = await nextPut(c, count++);
    assert.equal(entry(doc, 'aa:00:00:00:00:02').blocked, true);
    assert.equal(entry(doc, 'aa:00:00:00:00:02').note, 'keep me');

    // A lease without an entry gets one with the defaults.
    await rowMenu(page, text, 'aa:00:00:00:00:05', 'devicesMenuAlwaysOnlineOn');
    doc = await nextPut(c, count++);
    assert.deepEqual(entry(doc, 'aa:00:00:00:00:05'), {
      mac: 'aa:00:00:00:00:05', name: '', group: null, fixed_ip: null, speed: { type: 'from_group' }, blocked: false, always_online: true, line: null, note: '', kind: null, model: '',
    });

    await rowMenu(page, text, 'aa:00:00:00:00:04', 'devicesMenuGiveFixedIp');
    doc = await nextPut(c, count++);
    assert.equal(entry(doc, 'aa:00:00:00:00:04').fixed_ip, '192.168.10.9');
    await visible(page.locator('.lan-devices-table tr[data-mac="aa:00:00:00:00:04"]').getByText(text('devicesFixedBadge'), { exact: true }));

    // Bulk: select two rows, block both, then let both online.
    await page.locator('#devices-select-aa\\:00\\:00\\:00\\:00\\:01').check();
    await page.locator('#devices-select-aa\\:00\\:00\\:00\\:00\\:03').check();
    const bulk = page.locator('.devices-bulk');
    await visible(bulk);
    assert.equal(await bulk.locator('.devices-bulk-count').innerText(), '2 devices selected');
    await shot('devices-bulk');
    await bulk.getByRole('button', { name: text('devicesMenuBlock'), exact: true }).click();
    doc = await nextPut(c, count++);
    assert.deepEqual([entry(doc, 'aa:00:00:00:00:01').blocked, entry(doc, 'aa:00:00:00:00:03').blocked], [true, true]);
    await bulk.getByRole('button', { name: text('devicesMenuUnblock'), exact: true }).click();
    doc = await nextPut(c, count++);
    assert.deepEqual([entry(doc, 'aa:00:00:00:00:01').blocked, entry(doc, 'aa:00:00:00:00:03').blocked], [false, false]);
    await bulk.getByRole('button', { name: text('devicesMenuAlwaysOnlineOn'), exact: true }).click();
    doc = await nextPut(c, count++);
    assert.deepEqual([entry(doc, 'aa:00:00:00:00:01').always_online, entry(doc, 'aa:00:00:00:00:03').always_online], [true, true]);
    assert.equal(entry(doc, 'aa:00:00:00:00:02').blocked, true, 'the other rows keep their settings');
    await bulk.getByRole('button', { name: text('devicesBulkClear'), exact: true }).click();
    await bulk.waitFor({ state: 'detached', timeout: c.STEP_MS });
  });

  it('devices: a row menu stays open through a late scroll event and closes when the page really scrolls', async () => {
    const { page, visible, setStep } = ctx();
    setStep('row menu and scrolling');
    const row = page.locator('.lan-devices-table tr[data-mac="aa:00:00:00:00:02"]');
    await row.locator('.row-menu-button').click();
    const menu = page.locator('.row-menu');
    await visible(menu);
    // A scroll event of a scroll that ended before the menu opened: the button has not moved.
    await page.evaluate(() => window.dispatchEvent(new Event('scroll')));
    await page.waitForTimeout(50);
    assert.equal(await menu.count(), 1, 'the menu is still open');
    // The screen's own scroll area, made taller than the window for the moment.
    await page.evaluate(() => {
      const area = document.querySelector('.main-area');
      const filler = document.createElement('div');
      filler.id = 'scroll-filler';
      filler.style.height = '3000px';
      area.appendChild(filler);
      area.scrollBy(0, 200);
    });
    await menu.waitFor({ state: 'detached', timeout: 2000 });
    await page.evaluate(() => {
      document.getElementById('scroll-filler').remove();
      document.querySelector('.main-area').scrollTo(0, 0);
    });
  });

  it('devices: the dialog refuses the fixed-address cases and saves exactly its fields', async () => {
    const c = ctx();
    const { page, gateway, text, visible, shot, setStep } = c;
    setStep('devices dialog');
    // The row shows the earlier change, so the dialog starts from the entry as it now is.
    await visible(page.locator('.lan-devices-table tr[data-mac="aa:00:00:00:00:05"]').getByText(text('devicesAlwaysOnlineBadge'), { exact: true }));
    await rowMenu(page, text, 'aa:00:00:00:00:05', 'common.edit');
    const dialog = page.locator('dialog.device-dialog');
    await visible(dialog);
    await dialog.locator('#device-fixed').check();
    assert.equal(await dialog.locator('#device-ip').inputValue(), '192.168.10.100', 'the address starts as the current one');
    const save = dialog.getByRole('button', { name: text('save'), exact: true });
    const count = (await configPuts(gateway)).length;
    for (const [typed, key] of [
      ['192.168.10.1', 'devicesDialogIpOutsideLan'],
      ['192.168.10.0', 'devicesDialogIpOutsideLan'],
      ['192.168.10.255', 'devicesDialogIpOutsideLan'],
      ['192.168.11.5', 'devicesDialogIpOutsideLan'],
      ['192.168.10.256', 'devicesDialogIpInvalid'],
      ['192.168.10.050', 'devicesDialogIpTaken'], // the till holds 192.168.10.50
    ]) {
      await dialog.locator('#device-ip').fill(typed);
      await save.click();
      await visible(dialog.locator('.field-error', { hasText: text(key) }));
    }
    await shot('devices-dialog-address');
    // A limit written with a thousands separator is refused under the speed section.
    await dialog.getByRole('tab', { name: text('devicesDialogSpeedCustom'), exact: true }).click();
    await dialog.locator('#device-ip').fill('192.168.10.060');
    await dialog.locator('#device-down').fill('1,500');
    await save.click();
    await visible(dialog.locator('.device-speed-error', { hasText: text('devicesValidationLimit') }));
    assert.equal((await configPuts(gateway)).length, count, 'nothing is written before both checks pass');

    await dialog.locator('#device-down').fill('1,5');
    await dialog.locator('#device-up').fill('');
    await dialog.locator('#device-name').fill('  Guest laptop ');
    await dialog.locator('#device-kind').selectOption('laptop');
    await dialog.locator('#device-group').selectOption('staff');
    // The staff group has a line: the automatic choice names it at once.
    const auto = text('devicesLineAutoFromGroup', { line: 'wan2' });
    await until(async () => (await dialog.locator('#device-line option').first().innerText()) === auto, 'the group line', c.STEP_MS);
    await dialog.locator('#device-note').fill('desk 2');
    await shot('devices-dialog');
    await save.click();
    await dialog.waitFor({ state: 'detached', timeout: c.STEP_MS });
    const doc = await nextPut(c, count);
    assert.deepEqual(entry(doc, 'aa:00:00:00:00:05'), {
      mac: 'aa:00:00:00:00:05',
      name: 'Guest laptop',
      group: 'staff',
      fixed_ip: '192.168.10.60',
      speed: { type: 'custom', down_kbps: 1500, up_kbps: null },
      blocked: false,
      always_online: true,
      line: null,
      note: 'desk 2',
      kind: 'laptop',
      model: '',
    });
  });

  it('devices: groups get the ids "group" and "group-2"; a group in a rule cannot go, another detaches its devices', async () => {
    const c = ctx();
    const { page, gateway, text, visible, shot, setStep } = c;
    setStep('devices groups');
    await page.getByRole('tab', { name: text('devicesTabGroups'), exact: true }).click();
    await visible(page.locator('.device-groups-table'));
    let count = (await configPuts(gateway)).length;
    for (const name of ['\u2605', '!!']) {
      await page.getByRole('button', { name: text('devicesGroupAdd'), exact: true }).click();
      const dialog = page.locator('dialog.device-group-dialog');
      await dialog.locator('#device-group-name').fill(name);
      if (name === '!!') await shot('devices-group-dialog');
      await dialog.getByRole('button', { name: text('save'), exact: true }).click();
      await dialog.waitFor({ state: 'detached', timeout: c.STEP_MS });
      await nextPut(c, count++);
    }
    let state = (await gateway.control('admin/state')).current;
    assert.deepEqual(state.device_groups.map((g) => g.id), ['staff', 'kids', 'group', 'group-2']);
    assert.deepEqual(state.device_groups[3], { id: 'group-2', name: '!!', down_kbps: null, up_kbps: null, blocked: false, always_online: false, description: '', categories: null, line: null });
    await visible(page.locator('.device-groups-table tr[data-group="group-2"]'));
    await shot('devices-groups');

    const menu = async (id, item) => {
      await page.locator(`.device-groups-table tr[data-group="${id}"]`).getByRole('button', { name: text('logging.actions') }).click();
      await page.getByRole('menuitem', { name: text(item), exact: true }).click();
    };
    await menu('staff', 'common.delete');
    const confirm = page.locator('dialog.device-group-delete');
    await visible(confirm.getByText(text('firewallUsedByRule', { order: 1 }), { exact: true }));
    assert.equal(await confirm.getByRole('button', { name: text('common.delete'), exact: true }).isDisabled(), true);
    await shot('devices-group-in-use');
    await confirm.getByRole('button', { name: text('cancel'), exact: true }).click();
    await confirm.waitFor({ state: 'detached', timeout: c.STEP_MS });

    await menu('kids', 'common.delete');
    await visible(confirm.getByText(text('devicesGroupDeleteBody', { name: 'Kids' }), { exact: true }));
    await confirm.getByRole('button', { name: text('common.delete'), exact: true }).click();
    await confirm.waitFor({ state: 'detached', timeout: c.STEP_MS });
    const doc = await nextPut(c, count++);
    assert.deepEqual(doc.device_groups.map((g) => g.id), ['staff', 'group', 'group-2']);
    assert.equal(entry(doc, 'aa:00:00:00:00:02').group, null);
    state = (await gateway.control('admin/state')).current;
    assert.equal(entry(state, 'aa:00:00:00:00:02').group, null);
    await page.getByRole('tab', { name: text('devicesTabDevices'), exact: true }).click();
  });

  it('devices: a cashier who may only look at the network is told that the change could not be applied', async () => {
    const { page, app, gateway, text, visible, shot, setStep, signIn, ADMIN } = ctx();
    setStep('devices view only');
    const roleId = await app.ipc('role_save', { role: { id: null, name: 'Network viewer', permissions: ['network_view'] } });
    await app.ipc('cashier_save', { cashier: { id: null, name: VIEWER.name, role_id: roleId, active: true, password: VIEWER.password } });
    const switchCashier = async () => {
      const tile = page.locator('[data-nav="cashier"]');
      if (await tile.count()) await tile.click();
      else await page.getByRole('button', { name: text('cashiersSwitch') }).click();
      await visible(page.getByText(text('cashiersSignInTitle'), { exact: true }));
    };
    try {
      await switchCashier();
      await signIn(VIEWER.name, VIEWER.password);
      await visible(page.locator('.app-grid'));
      await openDevices(ctx());
      const count = (await configPuts(gateway)).length;
      await rowMenu(page, text, 'aa:00:00:00:00:04', 'devicesMenuBlock');
      await visible(page.locator('.devices-row-error', { hasText: text('setupFailed') }));
      await shot('devices-view-only');
      assert.equal((await configPuts(gateway)).length, count, 'the refused write never reached the gateway');
    } finally {
      await switchCashier();
      await signIn(ADMIN.name, ADMIN.password);
      await visible(page.locator('.app-grid'));
    }
    for (const path of ['/api/dhcp/leases', '/api/devices/seen', '/api/wans']) await gateway.control('answer', { path, clear: true });
    if (before) await gateway.control('admin/fixture', { current: before });
  });
}
