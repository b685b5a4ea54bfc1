// End-to-end steps of the members screen: the password minimum from the application, selling Wi-Fi onto a
// member with its slip, and the online tile while the gateway's sessions fail.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { STEP_MS } from './until.mjs';

/** Registers the steps; `ctx()` gives the run's page, program, gateway and helpers when a step runs. */
export function membersSteps(ctx) {
  it('members: refuses a 3-letter password with the 4-character minimum, then adds the member', async () => {
    const { page, text, visible, setStep } = ctx();
    setStep('members add');
    await page.locator('[data-nav="members"]').click();
    await visible(page.locator('[data-screen="members"]'));
    await page.getByRole('button', { name: text('members.addTitle') }).first().click();
    const dialog = page.locator('dialog[open]');
    await dialog.locator('#member-username').fill('deniz');
    await dialog.locator('#member-password').fill('abc');
    await dialog.locator('#member-fullname').fill('Deniz Kaya');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await visible(page.locator('.toast', { hasText: text('members.error.passwordTooShort', { min: 4 }) }));
    assert.equal(await dialog.isVisible(), true, 'the dialog stays open');
    await dialog.locator('#member-password').fill('abcd');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await visible(page.locator('.toast', { hasText: text('members.createSuccess') }));
    await visible(page.locator('.members-table tr[data-username="deniz"]'));
  });

  it('members: sells Wi-Fi to a member, whose slip has the member line and no code; the package shows', async () => {
    const { page, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('members sell');
    const row = page.locator('.members-table tr[data-username="deniz"]');
    assert.equal(await row.locator('.member-package').innerText(), text('members.detail.noPackage'));
    await row.locator('.member-display').click();
    const detail = page.locator('.member-detail[data-member="deniz"]');
    await visible(detail);
    await detail.getByRole('button', { name: text('members.sellWifiButton') }).click();
    const sell = page.locator('dialog[open]', { has: page.locator('.plan-button') });
    await visible(sell.locator('.plan-button').first());
    // The member is chosen once the dialog has read the members: wait for it rather than read it at once.
    await visible(sell.getByRole('radio', { name: text('wifiSales.create.member'), checked: true }));
    await visible(sell.getByText('Deniz Kaya', { exact: true }));
    const method = sell.locator('select');
    if (await method.count()) await method.selectOption({ index: 0 });
    await sell.locator('.dialog-footer').getByRole('button', { name: text('wifiSales.actions.sellAndPrint') }).click();
    const slip = page.locator('.slip-view');
    await visible(slip);
    await visible(slip.locator('.slip-member', { hasText: 'Deniz Kaya' }));
    assert.equal(await slip.locator('.slip-code').count(), 0, 'a member slip carries no code');
    await shot('members-slip');
    await slip.getByRole('button', { name: text('tickets.a4_sheet_action_close') }).click();
    const vouchers = page.locator('dialog[open]', { hasText: text('members.vouchersTitle') });
    await visible(vouchers.locator('.member-vouchers tbody tr').first());
    await vouchers.getByRole('button', { name: text('common.close') }).click();
    await page.locator('.members-table tr[data-username="deniz"] .member-package:not(.muted)').waitFor({ timeout: STEP_MS });
    assert.notEqual(await row.locator('.member-package').innerText(), text('members.detail.noPackage'));
    await visible(detail.locator('.member-detail-package', { hasText: /\d/ }));
    await shot('members');
  });

  it('members: the online tile shows "-" while the gateway\'s sessions fail', async () => {
    const { page, text, visible, gateway, shot, setStep } = ctx();
    setStep('members sessions');
    assert.ok(gateway, 'no fake gateway');
    const tile = page.locator('.members-tiles [data-tile="online"] .kpi-value');
    await gateway.control('answer', { path: '/api/portal/sessions', status: 200, body: '[]' });
    await page.locator('.members-list-card').getByRole('button', { name: text('statusRefresh') }).click();
    await page.locator('.members-tiles [data-tile="online"] .kpi-value', { hasText: /^\d+$/ }).waitFor({ timeout: STEP_MS });
    await gateway.control('answer', { path: '/api/portal/sessions', status: 500, body: '{"error":"down"}' });
    await page.locator('.members-list-card').getByRole('button', { name: text('statusRefresh') }).click();
    await visible(page.getByText(text('members.sessionsUnknown'), { exact: true }));
    assert.equal(await tile.innerText(), '-');
    await shot('members-sessions-unknown');
    await gateway.control('answer', { path: '/api/portal/sessions', clear: true });
  });
}
