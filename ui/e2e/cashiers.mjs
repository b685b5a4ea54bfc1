// End-to-end steps of the cashier and role cards: the last administrator's guards, implied permissions, and
// what a cashier with a reports-only role may open.
import assert from 'node:assert/strict';
import { it } from 'node:test';

const REPORTER = { name: 'Rita Reports', password: 'reports pass' };

/** Registers the steps; `ctx()` gives the run's page, program and helpers when a step runs. */
export function cashiersSteps(ctx) {
  it('cashiers: with one active administrator its deactivate and delete are disabled, its role locked', async () => {
    const { page, text, visible, shot, setStep, ADMIN } = ctx();
    setStep('cashiers last admin');
    await page.locator('[data-nav="more"]').click();
    await page.locator('.rail-sheet [data-nav="settings"]').click();
    await page.getByRole('tab', { name: text('settingsTabCashiers') }).click();
    const row = page.locator('.cashiers-table tr[data-name="' + ADMIN.name + '"]');
    await visible(row);
    await row.getByRole('button', { name: text('logging.actions') }).click();
    assert.equal(await page.getByRole('menuitem', { name: text('campaigns.deactivate') }).isDisabled(), true);
    assert.equal(await page.getByRole('menuitem', { name: text('common.delete') }).isDisabled(), true);
    await page.getByRole('menuitem', { name: text('common.edit') }).click();
    const form = page.locator('dialog[open]');
    await visible(form.locator('#cashier-name'));
    assert.equal(await form.locator('#cashier-role').isDisabled(), true);
    assert.equal(await form.locator('#cashier-active').isDisabled(), true);
    await shot('cashiers-last-admin');
    await form.getByRole('button', { name: text('cancel'), exact: true }).click();
  });

  it('roles: ticking refund ticks and locks sell; a reports-only role is saved and given to a cashier', async () => {
    const { page, text, visible, shot, setStep } = ctx();
    setStep('roles editor');
    await page.locator('.roles-card').getByRole('button', { name: text('rolesAdd') }).click();
    const editor = page.locator('dialog[open]');
    await editor.locator('#role-name').fill('Night audit');
    await editor.locator('#role-perm-wifi_refund').check();
    assert.equal(await editor.locator('#role-perm-wifi_sell').isChecked(), true);
    assert.equal(await editor.locator('#role-perm-wifi_sell').isDisabled(), true);
    await shot('roles-editor');
    await editor.locator('#role-perm-wifi_refund').uncheck();
    assert.equal(await editor.locator('#role-perm-wifi_sell').isDisabled(), false);
    assert.equal(await editor.locator('#role-perm-wifi_sell').isChecked(), true);
    await editor.locator('#role-perm-wifi_sell').uncheck();
    await editor.locator('#role-perm-reports').check();
    await editor.getByRole('button', { name: text('save'), exact: true }).click();
    await visible(page.locator('.toast', { hasText: text('rolesCreated') }));
    const roleRow = page.locator('.roles-table tbody tr', { hasText: 'Night audit' });
    await visible(roleRow.getByText(text('rolesPermissionCount', { count: 1, total: 8 })));

    await page.locator('.cashiers-card').getByRole('button', { name: text('cashiersAdd') }).click();
    const form = page.locator('dialog[open]');
    await form.locator('#cashier-name').fill(REPORTER.name);
    await form.locator('#cashier-role').selectOption({ label: 'Night audit' });
    await form.locator('#cashier-new-password').fill(REPORTER.password);
    await form.getByRole('button', { name: text('save'), exact: true }).click();
    await visible(page.locator('.toast', { hasText: text('cashiersCreated') }));
    await visible(page.locator('.cashiers-table tr[data-name="' + REPORTER.name + '"]'));
    await shot('cashiers');
  });

  it('cashiers: a cashier whose role has only reports sees the reports and the settings page only', async () => {
    const { page, text, visible, setStep, signIn, navIds, ADMIN } = ctx();
    setStep('reports-only cashier');
    const switchCashier = async () => {
      const tile = page.locator('[data-nav="cashier"]');
      if (await tile.count()) await tile.click();
      else await page.getByRole('button', { name: text('cashiersSwitch') }).click();
      await visible(page.getByText(text('cashiersSignInTitle'), { exact: true }));
    };
    await switchCashier();
    await signIn(REPORTER.name, REPORTER.password);
    await visible(page.locator('.app-grid'));
    assert.deepEqual(await navIds(), ['reports', 'more', 'cashier']);
    await page.locator('[data-nav="more"]').click();
    assert.deepEqual(await page.locator('.rail-sheet [data-nav]').evaluateAll((els) => els.map((e) => e.getAttribute('data-nav'))), ['settings']);
    await page.locator('.rail-sheet [data-nav="settings"]').click();
    // The settings page offers this cashier its General and About tabs only.
    await visible(page.getByRole('tab', { name: text('settingsTabGeneral') }));
    assert.deepEqual(await page.getByRole('tab').allInnerTexts(), [text('settingsTabGeneral'), text('about.tab')]);
    await switchCashier();
    await signIn(ADMIN.name, ADMIN.password);
    await visible(page.locator('.app-grid'));
  });
}
