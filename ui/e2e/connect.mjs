// End-to-end steps of connecting the gateway through the welcome wizard, of a configuration change waiting for
// its confirmation, and of the power menu. Called from run.mjs with its page, program and fake gateway.
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { STEP_MS } from './until.mjs';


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
  // The steps before can leave this page offline (a second browser held the gateway down). Coming back online
  // remounts the screen, which would drop the dialog opened below, so come back first.
  const retry = page.getByRole('button', { name: text('offlineRetryNow'), exact: true });
  if ((await retry.count()) > 0) await retry.first().click();
  await visible(page.locator('.rail-status', { hasText: text('shell.statusConnected') }));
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

// --- installing the gateway on this computer --------------------------------------------------------------

function run(cmd, args) {
  const r = spawnSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')} failed: ${r.stderr}`);
}

/** A release host on 127.0.0.1 with a certificate from a CA made here, serving a minisign-signed manifest. */
async function startReleaseHost(dir) {
  const f = (name) => path.join(dir, name);
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  run('openssl', ['req', '-x509', ...ec, '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '2', '-subj', '/CN=Test release CA']);
  run('openssl', ['req', ...ec, '-keyout', f('host.key'), '-out', f('host.csr'), '-subj', '/CN=127.0.0.1']);
  writeFileSync(f('host.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['x509', '-req', '-in', f('host.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial', '-out', f('host.pem'), '-days', '2', '-extfile', f('host.ext')]);
  run('minisign', ['-G', '-W', '-f', '-p', f('k.pub'), '-s', f('k.sec')]);

  const files = new Map();
  const server = https.createServer({ key: readFileSync(f('host.key')), cert: readFileSync(f('host.pem')) }, (req, res) => {
    const body = files.get(new URL(req.url, 'https://127.0.0.1').pathname);
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'application/octet-stream' });
    res.end(body ?? '');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const origin = `https://127.0.0.1:${server.address().port}`;

  const installer = Buffer.alloc(300_000);
  for (let i = 0; i < installer.length; i++) installer[i] = (i * 7 + (i >> 12)) & 0xff;
  const manifest = JSON.stringify({
    version: '1.4.2',
    notes: 'Faster sign-in.',
    platforms: {
      'linux-x86_64': {
        url: origin + '/files/gateway.deb',
        sha256: createHash('sha256').update(installer).digest('hex'),
        file_size_bytes: installer.length,
      },
    },
  });
  writeFileSync(f('latest.json'), manifest);
  run('minisign', ['-S', '-s', f('k.sec'), '-m', f('latest.json'), '-x', f('latest.json.sig'), '-t', 'gateway release']);
  files.set('/releases/stable/gateway/latest.json', manifest);
  files.set('/releases/stable/gateway/latest.json.sig', readFileSync(f('latest.json.sig')));
  files.set('/files/gateway.deb', installer);
  return {
    origin,
    ca: readFileSync(f('ca.pem'), 'utf8'),
    publicKey: readFileSync(f('k.pub'), 'utf8').split('\n')[1].trim(),
    stop: () => server.close(),
  };
}

/** A fake gateway program started with `args`; resolves to its port, pid, control and stop. */
async function startFakeGateway(fakeBin, args) {
  const child = spawn(fakeBin, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the fake gateway did not start')), STEP_MS);
    lines.on('line', (line) => {
      const m = /^fake gateway on 127\.0\.0\.1:(\d+) fingerprint/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.once('exit', () => reject(new Error('the fake gateway ended')));
  });
  const control = (what, body) =>
    new Promise((resolve, reject) => {
      const req = https.request(
        { host: '127.0.0.1', port, path: '/_control/' + what, method: body === undefined ? 'GET' : 'POST', rejectUnauthorized: false },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => resolve(JSON.parse(Buffer.concat(chunks).toString('utf8') || 'null')));
        },
      );
      req.on('error', reject);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  return { port, pid: child.pid, control, stop: () => child.kill('SIGTERM') };
}

/**
 * The fakes of an installation on this computer, pointed at by the program's hooks: a release host serving a
 * signed release, the elevation runner's fake, and a local gateway with the factory password whose health check
 * answers 503 until told otherwise. `stop` ends both servers; one left listening would keep the run from ending.
 */
export async function localInstallFakes({ app, fakeBin, temp }) {
  const dir = mkdtempSync(path.join(temp, 'install-'));
  const host = await startReleaseHost(dir);
  let local = null;
  try {
    const factory = await app.ipc('gateway_factory_password');
    local = await startFakeGateway(fakeBin, ['--password', factory, '--fixture', writeFixture(dir)]);
    const record = path.join(dir, 'elevate.json');
    const hook = await app.hook('peers', {
      release_host: host.origin,
      release_ca: host.ca,
      gateway_pubkey: host.publicKey,
      elevate: [path.join(path.dirname(fakeBin), 'fake_elevate'), record, '0'],
      gateway_port: local.port,
      service_query: ['/bin/sh', '-c', `echo ${local.pid}`, 'sh'],
    });
    assert.equal(hook.status, 200, JSON.stringify(hook.value));
    await local.control('answer', { path: '/api/health', status: 503, body: '' });
    const stop = () => {
      local.stop();
      host.stop();
    };
    return { factory, local, record, stop };
  } catch (e) {
    local?.stop();
    host.stop();
    throw e;
  }
}

/**
 * With no gateway saved, installs one on this computer from the welcome wizard's panel: a signed release, the
 * elevation runner's fake, a start wait that times out and then succeeds, the connection, and the offer to set
 * the venue's own password, which changes the credentials with the configured factory password.
 */
export async function installOnThisComputer({ page, app, fakeBin, temp, text, visible, shot, signInAdmin }) {
  await signInAdmin();
  await visible(page.locator('.app-grid'));
  const { factory, local, record, stop } = await localInstallFakes({ app, fakeBin, temp });
  try {
    await app.ipc('forget');
    await page.reload();
    const panel = page.locator('.install-panel');
    await visible(panel.getByText(/1\.4\.2/));
    await shot('install-available');
    await panel.getByRole('button', { name: text('setupInstallHere'), exact: true }).click();
    const confirm = page.locator('dialog[open]');
    await visible(confirm.getByText(text('setupInstallConfirmBody'), { exact: true }));
    await confirm.getByRole('button', { name: text('setupInstallHere'), exact: true }).click();

    // The start wait runs: its message shows while the gateway does not answer healthy.
    await visible(panel.getByText(text('setupNowStarting'), { exact: true }));
    for (const end = Date.now() + STEP_MS; Date.now() < end && !(await local.control('log')).some((e) => e.path === '/api/health'); ) await page.waitForTimeout(100);
    await shot('install-waiting');
    assert.equal(JSON.parse(readFileSync(record, 'utf8')).argv.at(-1).endsWith('.deb'), true, 'the runner got the installer');
    const shifted = await app.hook('clock', { shift_secs: 121 });
    assert.equal(shifted.status, 200);
    await visible(panel.getByText(text('setupErrorStartTimeout'), { exact: true }));
    await shot('install-start-timeout');

    await local.control('answer', { path: '/api/health', status: 204, body: '' });
    await panel.getByRole('button', { name: text('setupWaitAgain'), exact: true }).click();
    const offer = page.locator('dialog[open]', { hasText: text('setupOfferTitle') });
    await visible(offer);
    await shot('install-offer');
    await offer.locator('#offer-password').fill('our own password');
    await offer.locator('#offer-repeat').fill('our own password');
    await offer.getByRole('button', { name: text('save'), exact: true }).click();
    await visible(page.locator('.toast', { hasText: text('setupCredentialsChanged') }));
    const change = (await local.control('log')).filter((e) => e.path === '/api/auth/change-credentials');
    assert.equal(change.length, 1);
    assert.deepEqual(JSON.parse(change[0].body), { current_password: factory, new_username: 'admin', new_password: 'our own password' });

    await page.getByRole('button', { name: text('accountSkip'), exact: true }).click();
    await visible(page.locator('.app-grid'));
    assert.equal((await app.ipc('connection_info'))?.address, `127.0.0.1:${local.port}`);
  } finally {
    stop();
  }
}

function writeFixture(dir) {
  const file = path.join(dir, 'fixture.json');
  writeFileSync(file, JSON.stringify({ must_change_password: true }));
  return file;
}
