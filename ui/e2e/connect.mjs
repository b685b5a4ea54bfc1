// End-to-end steps of connecting the gateway through the welcome wizard, of a configuration change waiting for
// its confirmation, and of the power menu. Called from run.mjs with its page, program and fake gateway.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';

const STEP_MS = 10_000;

/** A plain HTTPS server (the fake gateway without any gateway path); resolves to its address and a stop. */
async function startPlainServer(fakeBin) {
  const child = spawn(fakeBin, ['--plain', '1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the plain server did not start')), STEP_MS);
    lines.on('line', (line) => {
      const m = /^fake gateway on (127\.0\.0\.1:\d+) fingerprint/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.once('exit', () => reject(new Error('the plain server ended')));
  });
  return { address, stop: () => child.kill('SIGTERM') };
}

/** Asserts that the shown navigation ids keep `order` and include every `required` one. */
export function assertNavWithin(ids, order, required) {
  assert.deepEqual(ids, order.filter((id) => ids.includes(id)), `navigation ${ids.join(',')} out of ${order.join(',')}`);
  for (const id of required) assert.ok(ids.includes(id), `the navigation lacks ${id}: ${ids.join(',')}`);
}

/** Every screen that the navigation offers shows more than its heading. */
export async function assertNoBareScreens({ page, visible }) {
  const ids = await page.locator('nav.rail [data-nav]').evaluateAll((els) => els.map((e) => e.getAttribute('data-nav')));
  const sheetIds = async () => {
    await page.locator('[data-nav="more"]').click();
    await visible(page.locator('.rail-sheet [data-nav]').first());
    const more = await page.locator('.rail-sheet [data-nav]').evaluateAll((els) => els.map((e) => e.getAttribute('data-nav')));
    await page.keyboard.press('Escape');
    return more;
  };
  const screens = [...ids.filter((id) => id !== 'more' && id !== 'cashier'), ...(await sheetIds())];
  for (const id of screens) {
    if (ids.includes(id)) {
      await page.locator(`nav.rail [data-nav="${id}"]`).click();
    } else {
      await page.locator('[data-nav="more"]').click();
      await page.locator(`.rail-sheet [data-nav="${id}"]`).click();
    }
    const area = page.locator('.screen-area');
    await visible(area.locator('.screen-title, h1, .card').first());
    // More than a heading: something besides the screen's title element.
    const parts = await area.locator(':scope > * > *').evaluateAll((els) => els.filter((e) => !e.matches('h1, .screen-title')).length);
    assert.ok(parts > 0, `the screen ${id} shows only its heading`);
  }
}

/**
 * Connects the fake gateway through the wizard: the port check, a plain HTTPS server's warning, the certificate
 * in blocks of four, a wrong password, a locked sign-in, then success, the account step and Skip.
 */
export async function connectThroughWizard({ page, app, gateway, fakeBin, text, visible, shot, password = 'gateway-secret' }) {
  const byText = (key, params) => page.getByText(text(key, params), { exact: true });
  await visible(byText('welcomeTitle'));
  // The scan found nothing (no candidates): the installation panel is offered under the card.
  await visible(byText('welcomeScanNone'));
  await visible(page.locator('.install-panel'));
  await shot('welcome-address');

  const [host, port] = gateway.address.split(':');
  const next = page.getByRole('button', { name: text('welcomeNext'), exact: true });
  await page.locator('#welcome-host').fill(host);
  for (const bad of ['0', '65536', '8a']) {
    await page.locator('#welcome-port').fill(bad);
    assert.equal(await next.isDisabled(), true, `port ${bad} must disable Next`);
    await visible(byText('welcomePortInvalid'));
  }

  // A server that answers HTTPS but is no gateway reaches the certificate step with a warning.
  const plain = await startPlainServer(fakeBin);
  try {
    const [plainHost, plainPort] = plain.address.split(':');
    await page.locator('#welcome-host').fill(plainHost);
    await page.locator('#welcome-port').fill(plainPort);
    await next.click();
    await visible(byText('welcomeNotGateway'));
    await shot('welcome-not-a-gateway');
    await page.getByRole('button', { name: text('welcomeBack'), exact: true }).click();
  } finally {
    plain.stop();
  }

  await page.locator('#welcome-host').fill(host);
  await page.locator('#welcome-port').fill(port);
  await next.click();
  await visible(byText('welcomeFingerprint'));
  const grouped = gateway.fingerprint.match(/.{1,4}/g).join(' ');
  await visible(page.getByText(grouped, { exact: true }));
  assert.equal(await byText('welcomeNotGateway').count(), 0);
  const trust = page.getByRole('button', { name: text('welcomeTrust'), exact: true });
  assert.equal(await trust.isDisabled(), true, 'trusting needs the comparison switch');
  await shot('welcome-certificate');
  await page.getByRole('switch', { name: text('welcomeCertificateMatches') }).check();
  await trust.click();

  const signIn = page.getByRole('button', { name: text('signIn'), exact: true });
  await page.locator('#welcome-password').fill('not the password');
  await signIn.click();
  await visible(byText('signInFailed'));
  await gateway.control('answer', { path: '/api/auth/login', status: 429, body: '{"error":"too_many_attempts"}', times: 1 });
  await signIn.click();
  await visible(byText('signInLocked'));
  await shot('welcome-locked');
  await page.locator('#welcome-password').fill(password);
  await signIn.click();
  await visible(byText('accountStepIntro'));
  await shot('welcome-account');
  await page.getByRole('button', { name: text('accountSkip'), exact: true }).click();
  await visible(page.locator('.app-grid'));
  const connection = await app.ipc('connection_info');
  assert.equal(connection?.address, gateway.address);
  assert.equal(connection?.fingerprint, gateway.fingerprint);
}

// Writes a change through the application's `api` command (as another desk would) and applies it with a deadline.
async function applyElsewhere(app, edit) {
  const call = async (method, path, body = null) => {
    const reply = await app.ipc('api', { method, path, body });
    assert.ok(reply.status < 300, `${method} ${path} answered ${reply.status} ${JSON.stringify(reply.body)}`);
    return reply.body;
  };
  const config = await call('GET', '/api/config');
  const doc = structuredClone(config.pending ?? config.current);
  edit(doc);
  const written = await call('PUT', '/api/config?revision=' + config.revision, doc);
  return call('POST', '/api/apply?revision=' + written.revision);
}

/**
 * A change applied with a deadline shows the countdown banner; Keep confirms it on the gateway; a second one left
 * to run out is rolled back by the gateway, and the old document is in force again.
 */
export async function confirmOrLetRunOut({ page, app, gateway, text, visible, shot }) {
  // The Wi-Fi steps answered the configuration with a fixed document; from here the fake's own one answers.
  await gateway.control('answer', { path: '/api/config', clear: true });
  const before = (await gateway.control('admin/state')).current;
  const banner = page.locator('.countdown-banner');
  const refreshFacts = () => page.evaluate(() => window.dispatchEvent(new Event('lumivane:awaiting-confirm')));

  const applied = await applyElsewhere(app, (doc) => (doc.dns = ['9.9.9.9']));
  assert.equal(applied.confirm_seconds_remaining, 60);
  await refreshFacts();
  await visible(banner);
  await visible(banner.getByText(text('changePendingElsewhere'), { exact: true }));
  assert.match(await banner.innerText(), /within (60|59|58) seconds/);
  await shot('change-awaiting-confirmation');
  await banner.getByRole('button', { name: text('setupConfirmKeep'), exact: true }).click();
  await banner.waitFor({ state: 'detached', timeout: STEP_MS });
  let state = await gateway.control('admin/state');
  assert.equal(state.pending, null);
  assert.deepEqual(state.current.dns, ['9.9.9.9']);
  assert.equal(state.confirms, 1);

  await applyElsewhere(app, (doc) => (doc.dns = ['1.0.0.1']));
  await refreshFacts();
  await visible(banner);
  state = await gateway.control('admin/clock', { advance_ms: 60_000 });
  assert.equal(state.pending, null, 'the gateway rolled the change back at its deadline');
  assert.deepEqual(state.current.dns, ['9.9.9.9']);
  assert.equal(state.rollbacks, 1);
  await refreshFacts();
  await banner.waitFor({ state: 'detached', timeout: STEP_MS });
  // Put the document of the earlier steps back.
  await gateway.control('admin/fixture', { current: before });
}

/** Restart the gateway service from the power menu: the restarting banner while it is away, then the toast. */
export async function restartFromPowerMenu({ page, gateway, text, visible, shot }) {
  const byText = (key, params) => page.getByText(text(key, params), { exact: true });
  await page.locator('nav.rail [data-nav="status"]').click();
  await visible(page.locator('[data-screen="status"]'));
  await page.getByRole('button', { name: text('power.menu') }).click();
  await visible(page.getByRole('menuitem', { name: text('power.shutdownPc') }));
  await shot('power-menu');
  await page.getByRole('menuitem', { name: text('power.restartService') }).click();
  const dialog = page.locator('dialog[open]');
  await visible(dialog.getByText(text('power.restartServiceBody'), { exact: true }));
  await dialog.getByRole('button', { name: text('power.restartServiceConfirm'), exact: true }).click();
  await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
  assert.equal((await gateway.control('admin/state')).down, true);

  // The next request finds the gateway away.
  await page.locator('nav.rail [data-nav="wifi"]').click();
  await visible(byText('power.bannerRestarting'));
  await shot('power-restarting');
  // The service is back after its down time on the gateway's clock.
  const state = await gateway.control('admin/clock', { advance_ms: 5_000 });
  assert.equal(state.down, false);
  await page.getByRole('button', { name: text('offlineRetryNow'), exact: true }).click();
  await visible(page.locator('.toast', { hasText: text('power.back') }));
  await byText('power.bannerRestarting').waitFor({ state: 'detached', timeout: STEP_MS });
}
