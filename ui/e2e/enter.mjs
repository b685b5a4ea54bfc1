// Enter in a form dialog, at the smallest window and with the names and amounts of a real venue: in a single-line
// field it saves as the Save button does (once, even when pressed twice while the save runs), with invalid input
// it shows the field's error and keeps the dialog open with what was typed, and in a text area it is a new line.
// The package, payment method and member dialogs, and the firewall's alias dialog for those on the shared form
// dialog; and a drag out of a field or a click on the dialog's edge does not close it either.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { shotBothThemes } from './contrast.mjs';
import { until } from './until.mjs';

const PACKAGE = 'Conference day pass, all devices';
const METHOD = 'Card terminal, front desk';
const MEMBER = { username: 'ayse.fernandez', password: 'sunrise-2024', fullName: 'Ayşe Yılmaz-Okonkwo Fernández' };
const ALIAS = 'conference_hall';

/** The gateway document of the alias step: a set-up LAN and a firewall without aliases. */
const DOC = {
  lan: { address: '192.168.10.1/24' },
  system: { admin_port: 8443 },
  wans: [{ id: 'wan1' }],
  firewall: { aliases: [], rules: [], block_list: [] },
};

/** Registers the steps; `ctx()` gives the run's page, program, gateway and helpers when a step runs. */
export function enterSteps(ctx) {
  const made = { plan: null, method: null, member: null, doc: undefined };
  const dialogOf = (page) => page.locator('dialog[open]');
  /** Closes what an earlier step that failed left open, so that each step starts from the screens. */
  const noDialog = async (page) => {
    for (let i = 0; i < 3 && (await page.locator('dialog[open]').count()) > 0; i++) await page.keyboard.press('Escape');
  };
  /** The dialog's Save lies inside the window, not below it where only scrolling would reach it. */
  const saveInView = async (page, dialog, text) => {
    const save = await dialog.getByRole('button', { name: text('save'), exact: true }).boundingBox();
    const height = page.viewportSize().height;
    assert.ok(save && save.y >= 0 && save.y + save.height <= height, `Save at ${JSON.stringify(save)} in a window ${height} px high`);
  };
  /** Enter in `field`, a single-line field of an open dialog. */
  const enterIn = async (field) => {
    await field.focus();
    await field.press('Enter');
  };

  it('enter: in the package dialog Enter shows the price error, then saves once though pressed twice', async () => {
    const { page, app, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('enter package');
    await noDialog(page);
    await page.setViewportSize({ width: 960, height: 640 });
    await page.locator('[data-nav="wifi"]').click();
    await page.getByRole('tab', { name: text('wifiSales.tabs.packages') }).click();
    await page.getByRole('button', { name: text('wifiSales.plan.createTitle'), exact: true }).click();
    const dialog = dialogOf(page);
    await visible(dialog);
    const name = dialog.getByLabel(text('wifiSales.plan.columns.name'), { exact: true });
    const price = dialog.getByLabel(new RegExp('^' + text('wifiSales.columns.price')));
    await name.fill(PACKAGE);
    await dialog.getByLabel(text('wifiSales.plan.columns.duration'), { exact: true }).fill('24');
    await dialog.getByLabel(text('wifiSales.plan.columns.devices'), { exact: true }).fill('10');
    // Grouped digits are not a price the form reads: the field says so and nothing closes.
    await price.fill('1,250,000.00');
    await enterIn(price);
    await visible(dialog.getByText(text('wifiSales.plan.error.priceInvalid'), { exact: true }));
    assert.equal(await dialog.isVisible(), true, 'the dialog stays open');
    assert.equal(await name.inputValue(), PACKAGE);
    assert.equal(await price.inputValue(), '1,250,000.00');
    await saveInView(page, dialog, text);
    await shotBothThemes(page, shot, 'enter-package-dialog-960');

    // Enter twice while the save is on its way: one save.
    const saves = [];
    const count = (req) => {
      if (req.url().endsWith('/ipc/wifi_plan_save')) saves.push(req.url());
    };
    let release = () => undefined;
    const held = new Promise((resolve) => (release = resolve));
    page.on('request', count);
    await page.route('**/ipc/wifi_plan_save', async (route) => {
      await held;
      await route.continue();
    });
    try {
      await price.fill('1250000.00');
      await enterIn(price);
      await until(() => saves.length > 0, 'the save of the package');
      await page.keyboard.press('Enter');
      release();
      await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
      await visible(page.locator('.toast', { hasText: text('wifiSales.plan.createSuccess') }));
    } finally {
      release();
      await page.unroute('**/ipc/wifi_plan_save');
      page.off('request', count);
    }
    assert.equal(saves.length, 1, 'one save for two presses of Enter');
    const plans = (await app.ipc('wifi_plans_list', { includeInactive: true })).filter((p) => p.name === PACKAGE);
    assert.equal(plans.length, 1);
    assert.equal(plans[0].price_minor, 125_000_000);
    assert.equal(plans[0].max_devices, 10);
    made.plan = plans[0].id;
  });

  it('enter: in the payment method dialog Enter asks for the name, then saves the method', async () => {
    const { page, app, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('enter payment method');
    await noDialog(page);
    await page.locator('[data-nav="more"]').click();
    await page.locator('.rail-sheet [data-nav="settings"]').click();
    await page.getByRole('tab', { name: text('settingsTabTill') }).click();
    await page.getByRole('button', { name: text('wifiSales.paymentMethod.addButton'), exact: true }).click();
    const dialog = dialogOf(page);
    await visible(dialog);
    const name = dialog.getByLabel(text('wifiSales.paymentMethod.nameLabel'), { exact: true });
    await name.fill('   ');
    await enterIn(name);
    await visible(dialog.getByText(text('wifiSales.paymentMethod.error.nameRequired'), { exact: true }));
    assert.equal(await dialog.isVisible(), true, 'the dialog stays open');
    await name.fill(METHOD);
    await saveInView(page, dialog, text);
    await shotBothThemes(page, shot, 'enter-payment-method-dialog-960');
    await enterIn(name);
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
    await visible(page.locator('.toast', { hasText: text('wifiSales.paymentMethod.createSuccess') }));
    const methods = (await app.ipc('wifi_payment_methods_list', { includeInactive: true })).filter((m) => m.name === METHOD);
    assert.equal(methods.length, 1);
    made.method = methods[0].id;
  });

  it('enter: in the member dialog Enter asks for the username and keeps the full name, then adds the member', async () => {
    const { page, app, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('enter member');
    await noDialog(page);
    await page.locator('[data-nav="members"]').click();
    await visible(page.locator('[data-screen="members"]'));
    await page.getByRole('button', { name: text('members.addTitle') }).first().click();
    const dialog = dialogOf(page);
    await visible(dialog);
    const fullName = dialog.locator('#member-fullname');
    await fullName.fill(MEMBER.fullName);
    await enterIn(fullName);
    await visible(dialog.getByText(text('members.error.usernameRequired'), { exact: true }));
    assert.equal(await dialog.isVisible(), true, 'the dialog stays open');
    assert.equal(await fullName.inputValue(), MEMBER.fullName);
    // Selecting the name by a drag that ends over the backdrop, or a click on the dialog's edge, keeps it open.
    const field = await fullName.boundingBox();
    await page.mouse.move(field.x + field.width - 4, field.y + field.height / 2);
    await page.mouse.down();
    await page.mouse.move(8, field.y + field.height / 2, { steps: 8 });
    await page.mouse.up();
    const box = await dialog.boundingBox();
    await page.mouse.click(box.x + box.width - 0.5, box.y + box.height / 2);
    assert.equal(await dialog.isVisible(), true, 'the dialog stays open');
    assert.equal(await fullName.inputValue(), MEMBER.fullName);
    // Enter in the note is a new line, not a save.
    const note = dialog.locator('#member-note');
    await note.fill('Speaker, hall B');
    await note.press('Enter');
    await note.pressSequentially('Badge 0427');
    assert.equal(await note.inputValue(), 'Speaker, hall B\nBadge 0427');
    await saveInView(page, dialog, text);
    await shotBothThemes(page, shot, 'enter-member-dialog-960');
    await dialog.locator('#member-username').fill(MEMBER.username);
    await dialog.locator('#member-password').fill(MEMBER.password);
    await enterIn(fullName);
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
    await visible(page.locator('.toast', { hasText: text('members.createSuccess') }));
    const members = (await app.ipc('wifi_members_list', { query: null, includeInactive: true })).filter((m) => m.username === MEMBER.username);
    assert.equal(members.length, 1);
    assert.equal(members[0].full_name, MEMBER.fullName);
    assert.equal(members[0].note, 'Speaker, hall B\nBadge 0427');
    made.member = members[0].id;
  });

  it('enter: in the alias dialog Enter refuses a name with a blank, is a new line in the values, then saves the alias', async () => {
    const { page, app, gateway, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('enter alias');
    await noDialog(page);
    assert.ok(gateway, 'no fake gateway');
    made.doc = (await gateway.control('admin/state')).current;
    await gateway.control('admin/fixture', { current: DOC });
    await gateway.control('answer', { path: '/api/aliases/status', status: 200, body: '[]' });
    if (await page.locator('nav.rail [data-nav="internet"]').count()) await page.locator('nav.rail [data-nav="internet"]').click();
    else {
      await page.locator('[data-nav="more"]').click();
      await page.locator('.rail-sheet [data-nav="internet"]').click();
    }
    await page.getByRole('tab', { name: text('gateway.internet.tabs.firewall'), exact: true }).click();
    await page.locator('.firewall-tab').getByRole('tab', { name: text('firewallTabAliases'), exact: true }).click();
    await page.getByRole('button', { name: text('firewallAliasAdd'), exact: true }).click();
    const dialog = page.locator('dialog[open].alias-dialog');
    await visible(dialog);
    const name = dialog.locator('#alias-name');
    const values = dialog.locator('#alias-values');
    await values.fill('192.168.10.50');
    await values.press('End');
    await values.press('Enter');
    await values.pressSequentially('192.168.10.51');
    assert.equal(await values.inputValue(), '192.168.10.50\n192.168.10.51', 'Enter in the values is a new line');
    await name.fill('Conference hall');
    await enterIn(name);
    await visible(dialog.getByText(text('firewallErrorAliasName'), { exact: true }));
    assert.equal(await dialog.isVisible(), true, 'the dialog stays open');
    assert.equal(await name.inputValue(), 'Conference hall');
    await saveInView(page, dialog, text);
    await shotBothThemes(page, shot, 'enter-alias-dialog-960');
    await name.fill(ALIAS);
    await enterIn(name);
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
    const config = await app.ipc('api', { method: 'GET', path: '/api/config', body: null });
    assert.ok(config.status < 300, `the configuration answered ${config.status}`);
    const doc = config.body.pending ?? config.body.current;
    assert.deepEqual(
      doc.firewall.aliases.filter((a) => a.name === ALIAS),
      [{ name: ALIAS, kind: 'host', values: ['192.168.10.50', '192.168.10.51'] }],
    );
    await visible(page.locator(`tr[data-alias="${ALIAS}"]`));
  });

  it('enter: takes away what these steps added, and what follows finds the program as before them', async () => {
    const { page, app, gateway, setStep } = ctx();
    setStep('enter cleanup');
    await noDialog(page);
    await page.setViewportSize({ width: 1280, height: 800 });
    await gateway.control('answer', { path: '/api/aliases/status', clear: true });
    if (made.doc !== undefined) await gateway.control('admin/fixture', { current: made.doc });
    if (made.member) await app.ipc('wifi_member_delete', { id: made.member });
    if (made.method) await app.ipc('wifi_payment_method_delete', { id: made.method });
    if (made.plan) await app.ipc('wifi_plan_delete', { id: made.plan });
    // Whatever of the above ran, nothing of these steps is left behind.
    assert.equal(await page.locator('dialog[open]').count(), 0, 'no dialog left open');
    const members = await app.ipc('wifi_members_list', { query: null, includeInactive: true });
    assert.deepEqual(members.filter((m) => m.username === MEMBER.username), [], 'the member is gone');
    const methods = await app.ipc('wifi_payment_methods_list', { includeInactive: true });
    assert.deepEqual(methods.filter((m) => m.name === METHOD), [], 'the payment method is gone');
    const plans = await app.ipc('wifi_plans_list', { includeInactive: true });
    assert.deepEqual(plans.filter((p) => p.name === PACKAGE), [], 'the package is gone');
    if (made.doc !== undefined) {
      const doc = (await gateway.control('admin/state')).current;
      assert.deepEqual(doc.firewall?.aliases?.filter((a) => a.name === ALIAS) ?? [], [], 'the alias is gone');
    }
  });
}
