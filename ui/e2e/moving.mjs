// End-to-end steps of a desk that changes hands or computers: an administrator who ends their own cashier goes
// back to the cashier sign-in; a new computer starts from a backup of this desk through the welcome wizard; and an
// installation run from the settings page's install tab keeps that tab in front, then opens the gateway's setup.
// They start with an administrator signed in and leave the application on the gateway the installation made.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';
import { localInstallFakes } from './connect.mjs';
import { ownBrowser } from './own_browser.mjs';

const OWNER = { name: 'Otto Owner', password: 'otto pass' };
const MOVER = { name: 'Mia Mover', password: 'mia pass 1' };

/** Opens the settings screen on the tab labelled with `tabKey`. */
async function openSettings(page, text, visible, tabKey) {
  await page.locator('[data-nav="more"]').click();
  await page.locator('.rail-sheet [data-nav="settings"]').click();
  await visible(page.locator('[data-screen="settings"]'));
  if (tabKey) await page.getByRole('tab', { name: text(tabKey) }).click();
}

/** The application with the administrator signed in, whatever the step before left. */
async function asAdmin({ page, visible, signIn, ADMIN }) {
  await page.reload();
  await visible(page.locator('.app-grid, #cashier-pick').first());
  if ((await page.locator('#cashier-pick').count()) > 0) {
    await signIn(ADMIN.name, ADMIN.password);
    await visible(page.locator('.app-grid'));
  }
}

/**
 * Registers the steps. `ctx()` gives the run's page, program, fake gateway and helpers, plus `startProgram` (a
 * fresh program on folders of its own), `fakeBin` and the gateway's sign-in `gatewayLogin`.
 */
export function movingSteps(ctx) {
  it('cashiers: an administrator who deactivates or deletes their own cashier is back at the cashier sign-in', async () => {
    const { page, app, gateway, gatewayLogin, text, visible, shot, signIn, ADMIN, setStep } = ctx();
    setStep('own cashier ended');
    // The installation before left the desk on a gateway that has gone: the test's own one again.
    const probe = await app.ipc('probe', { address: gateway.address });
    await app.ipc('connect', { address: gateway.address, fingerprint: probe.fingerprint, ...gatewayLogin });
    await page.reload();
    await visible(page.locator('.app-grid'));
    // A second active administrator, so that the one signed in may end its own cashier.
    await app.ipc('cashier_save', { cashier: { id: null, name: OWNER.name, role_id: 'admin', active: true, password: OWNER.password } });
    const pickable = () => page.locator('#cashier-pick option').allInnerTexts();
    for (const action of ['campaigns.deactivate', 'common.delete']) {
      await page.locator('[data-nav="cashier"]').click();
      await signIn(OWNER.name, OWNER.password);
      await visible(page.locator('.app-grid'));
      await openSettings(page, text, visible, 'settingsTabCashiers');
      const row = page.locator('.cashiers-table tr[data-name="' + OWNER.name + '"]');
      await visible(row);
      await row.getByRole('button', { name: text('logging.actions') }).click();
      await page.getByRole('menuitem', { name: text(action) }).click();
      if (action === 'common.delete') {
        const dialog = page.locator('dialog[open]');
        await dialog.getByRole('button', { name: text('common.delete'), exact: true }).click();
      }
      await visible(page.getByText(text('cashiersSignInTitle'), { exact: true }));
      assert.equal((await app.ipc('access_state')).session, null, `nobody is signed in after ${action}`);
      await visible(page.locator('#cashier-pick'));
      assert.ok(!(await pickable()).includes(OWNER.name), 'the ended cashier is not offered');
      assert.equal(await page.locator('.toast-error').count(), 0, `no error shows after ${action}`);
      await shot('own-cashier-ended');
      await signIn(ADMIN.name, ADMIN.password);
      await visible(page.locator('.app-grid'));
      const owner = (await app.ipc('cashiers_list')).find((c) => c.name === OWNER.name);
      if (action === 'campaigns.deactivate') {
        assert.equal(owner?.active, false);
        await app.ipc('cashier_set_active', { id: owner.id, active: true });
      } else {
        assert.equal(owner, undefined);
      }
    }
  });

  it('moving: a new computer starts from a backup of this desk in the welcome wizard and holds its data', async () => {
    const { app, text, visible, temp, ADMIN, startProgram, setStep } = ctx();
    setStep('start from a backup');
    await asAdmin(ctx());
    // The archive: a backup of this desk, saved where the new computer can read it.
    const entry = await app.ipc('backup_now');
    const archive = path.join(mkdtempSync(path.join(temp, 'moving-')), 'desk.qxgm');
    assert.equal((await app.hook('dialog', { answer: archive })).status, 200);
    assert.equal(await app.ipc('backup_save_copy', { name: entry.name }), archive);
    const members = await app.ipc('wifi_members_list', { query: null, includeInactive: true });
    assert.ok(members.length > 0, 'the desk has members to carry over');
    const cashiers = (await app.ipc('cashiers_list')).map((c) => c.name);

    const fresh = await startProgram();
    // The wizard searches the network when it opens: no candidates, so nothing beyond the loopback is tried.
    await fresh.hook('peers', { scan: [] });
    const { browser, page, problems, shot } = await ownBrowser();
    try {
      await page.goto(fresh.url);
      await page.locator('#first-admin-name').fill(MOVER.name);
      await page.locator('#first-admin-password').fill(MOVER.password);
      await page.locator('#first-admin-repeat').fill(MOVER.password);
      await page.getByRole('button', { name: text('cashiersFirstAdminCreate') }).click();
      await visible(page.getByText(text('welcomeTitle'), { exact: true }));
      await visible(page.getByText(text('backup.welcomeMoving'), { exact: true }));
      await shot('welcome-moving');

      assert.equal((await fresh.hook('dialog', { answer: archive })).status, 200);
      await page.getByRole('button', { name: text('backup.welcomeStart'), exact: true }).click();
      const dialog = page.locator('dialog[open].restore-dialog');
      await visible(dialog);
      const count = await page.evaluate((n) => new Intl.NumberFormat(document.documentElement.lang).format(n), members.length);
      const facts = await dialog.locator('.facts > *').allInnerTexts();
      assert.equal(facts[facts.indexOf(text('backup.summaryMembers')) + 1], count);
      // Nothing here yet to replace: no tick needed, and a primary button.
      assert.equal(await dialog.locator('#restore-understood').count(), 0);
      const confirm = dialog.getByRole('button', { name: text('backup.restoreConfirm'), exact: true });
      assert.match((await confirm.getAttribute('class')) ?? '', /\bbtn-primary\b/);
      await shot('welcome-restore');
      await confirm.click();

      // The page comes back with the notice; the archive's cashiers sign in, the one made here is gone.
      await visible(page.locator('.toast', { hasText: text('backup.restored') }));
      await visible(page.locator('#cashier-pick'));
      const offered = await page.locator('#cashier-pick option').allInnerTexts();
      assert.ok(offered.includes(ADMIN.name) && !offered.includes(MOVER.name), `offered: ${offered.join(', ')}`);
      await page.locator('#cashier-pick').selectOption({ label: ADMIN.name });
      await page.locator('#cashier-password').fill(ADMIN.password);
      await page.locator('#cashier-password').press('Enter');
      await visible(page.locator('.app-grid, .welcome').first());
      await shot('welcome-restored');
      const restored = await fresh.ipc('wifi_members_list', { query: null, includeInactive: true });
      const ids = (list) => list.map((m) => m.id).sort();
      assert.deepEqual(ids(restored), ids(members));
      assert.deepEqual((await fresh.ipc('cashiers_list')).map((c) => c.name), cashiers);
    } finally {
      await browser.close();
    }
    assert.deepEqual(problems, []);
  });

  it('settings: a running installation keeps the install tab in front; when done, the new user name and the setup screen', async () => {
    const { page, app, fakeBin, temp, text, visible, shot, setStep } = ctx();
    setStep('install from settings');
    await asAdmin(ctx());
    const { local, stop } = await localInstallFakes({ app, fakeBin, temp });
    try {
      await openSettings(page, text, visible, 'settingsTabInstall');
      const panel = page.locator('.install-panel');
      // The earlier installation left the installer downloaded.
      const install = panel.getByRole('button', { name: text('setupInstallHere'), exact: true });
      await visible(install);
      await install.click();
      const confirm = page.locator('dialog[open]');
      await confirm.getByRole('button', { name: text('setupInstallHere'), exact: true }).click();
      await visible(panel.getByText(text('setupNowStarting'), { exact: true }));

      // Another tab picked, the screen left and opened again: the installation is still in front.
      await page.getByRole('tab', { name: text('settingsTabGeneral') }).click();
      await page.locator('[data-nav="wifi"]').click();
      await visible(page.locator('[data-screen="wifi"]'));
      await openSettings(page, text, visible, null);
      await visible(page.locator('[data-screen="settings"][data-tab="install"]'));
      await visible(panel.getByText(text('setupNowStarting'), { exact: true }));
      await shot('settings-install-running');

      // The installation connects to the new gateway only when none is saved; dropping the saved one behind the
      // page's back lets it connect and offer to replace the factory password.
      await app.ipc('forget');
      await local.control('answer', { path: '/api/health', status: 204, body: '' });
      const offer = page.locator('dialog[open]', { hasText: text('setupOfferTitle') });
      await visible(offer);
      await offer.locator('#offer-username').fill('nightdesk');
      await offer.locator('#offer-password').fill('our own password');
      await offer.locator('#offer-repeat').fill('our own password');
      await offer.getByRole('button', { name: text('save'), exact: true }).click();
      await visible(page.locator('.toast', { hasText: text('setupCredentialsChanged') }));
      await visible(page.locator('[data-screen="setup"]'));
      await shot('settings-install-setup');
      assert.equal(await page.locator('.banner', { hasText: text('changeSubtitle') }).count(), 0, 'no factory-password reminder');
      await openSettings(page, text, visible, 'settingsTabAccount');
      const connection = page.locator('.facts', { has: page.getByText(text('settingsAddress'), { exact: true }) });
      const facts = await connection.locator('> *').allInnerTexts();
      assert.equal(facts[facts.indexOf(text('username')) + 1], 'nightdesk');
      assert.equal((await app.ipc('connection_info'))?.address, `127.0.0.1:${local.port}`);
    } finally {
      stop();
    }
  });
}
