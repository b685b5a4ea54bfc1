// End-to-end steps of the settings page: background switches, backups and restore, the gateway's service log, the
// cloud account against the fake cloud, the gateway's credentials, About with updates from the fake release host,
// and forgetting the gateway. They run signed out at the start (the sign-in screen) with the fake gateway
// connected, and leave the application connected again and an administrator signed in.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync, mkdtempSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { startFake } from './fakes.mjs';
import { STEP_MS, until } from './until.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const en = JSON.parse(readFileSync(path.join(here, '..', 'locales', 'en.json'), 'utf8'));
const DATA = 'com.quorbitex.lumivane';
const CLOUD = { email: 'owner@example.com', password: 'cloud pass 1', totp: '424242' };
const NEW_GATEWAY = { username: 'frontdesk', password: 'a much longer secret' };
const OLD_GATEWAY_PASSWORD = 'gateway-secret';

const text = (key, params = {}) =>
  en[key].replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));

async function startFakeAt(bin, args, pattern, what, cleanup) {
  assert.ok(existsSync(bin), `no ${what} at ${bin}`);
  const { child, match } = await startFake(bin, args, pattern, what, cleanup);
  return { child, origin: match[1] };
}

/** A control request to a fake on HTTPS whose certificate is made at its start. */
function control(origin, what, body) {
  const url = new URL('/_control/' + what, origin);
  return new Promise((resolve, reject) => {
    const req = https.request(
      {
        host: url.hostname,
        port: url.port,
        path: url.pathname,
        method: body === undefined ? 'GET' : 'POST',
        headers: { 'Content-Type': 'application/json' },
        rejectUnauthorized: false,
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const t = Buffer.concat(chunks).toString('utf8');
          try {
            resolve(t ? JSON.parse(t) : null);
          } catch {
            resolve(t);
          }
        });
      },
    );
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

/**
 * Registers the steps. `get` gives the run's shared state when a step runs: the program (`app` with `ipc`, `hook`,
 * `call`, `dirs`), the `page` and its `context`, the fake `gateway`, the folder of the fakes' programs, a temporary
 * folder, the cleanup list, the sign-in helper, the administrator and the step setter.
 */
export function backofficeSteps(it, get) {
  let s;
  let cloud;
  let releases;
  const visible = (locator) => locator.waitFor({ state: 'visible', timeout: STEP_MS });
  const shot = (name) => s.page.screenshot({ path: path.join(s.shotDir, name + '.png') });
  const toast = (key, params) => s.page.locator('.toast', { hasText: text(key, params) });
  const openSettings = async (tabKey) => {
    const page = s.page;
    if ((await page.locator('.settings-screen').count()) === 0) {
      await page.locator('[data-nav="more"]').click();
      await page.locator('.rail-sheet [data-nav="settings"]').click();
    }
    await page.getByRole('tab', { name: text(tabKey), exact: true }).click();
    await visible(page.locator(`.settings-panel[aria-label="${text(tabKey)}"]`));
  };
  const clipboard = () => s.page.evaluate(() => navigator.clipboard.readText());

  it('settings: signs the administrator in again and points the program at the fake cloud and release host', async () => {
    s = get();
    s.setStep('settings start');
    const { page, app, gateway, cleanup } = s;
    // The certificate test left the gateway on another certificate: trust the one it presents now.
    const state = await gateway.control('state');
    await s.signIn(s.admin.name, s.admin.password);
    await visible(page.locator('.app-grid'));
    await app.ipc('trust_certificate', { fingerprint: state.fingerprint });
    await page.reload();
    await visible(page.locator('.app-grid'));
    await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(app.url).origin });

    const work = mkdtempSync(path.join(s.temp, 'backoffice-'));
    const cloudCa = path.join(work, 'cloud-ca.pem');
    cloud = await startFakeAt(path.join(s.fakeDir, 'fake_cloud'), ['--ca-out', cloudCa], /^fake cloud on (https:\/\/\S+)$/, 'fake_cloud', cleanup);
    await control(cloud.origin, 'account', { ...CLOUD, name: 'Seaside Cafe' });

    // A signed package whose download arrives damaged.
    execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(work, 'k.pub'), '-s', path.join(work, 'k.sec')], { stdio: 'ignore' });
    const pkg = path.join(work, 'lumivane.deb');
    const bytes = Buffer.alloc(256 * 1024, 7);
    writeFileSync(pkg, bytes);
    execFileSync('minisign', ['-S', '-s', path.join(work, 'k.sec'), '-m', pkg], { stdio: 'ignore' });
    const damaged = path.join(work, 'damaged.deb');
    bytes[1000] ^= 0xff;
    writeFileSync(damaged, bytes);
    const manifest = path.join(work, 'latest.json');
    writeFileSync(
      manifest,
      JSON.stringify({
        version: '9.0.0',
        notes: 'Faster reports.',
        pub_date: '2026-03-01T10:20:30.000+00:00',
        platforms: {
          'linux-x86_64': {
            url: '@ORIGIN@/files/lumivane_9.0.0_amd64.deb',
            signature: readFileSync(pkg + '.minisig').toString('base64'),
          },
        },
      }),
    );
    const releaseCa = path.join(work, 'release-ca.pem');
    releases = await startFakeAt(
      path.join(s.fakeDir, 'fake_release_host'),
      ['--ca-out', releaseCa, '--put', '/releases/stable/lumivane/latest.json', manifest,
       '--put', '/files/lumivane_9.0.0_amd64.deb', damaged, '--delay', '/files/lumivane_9.0.0_amd64.deb', '1500'],
      /^fake release host on (https:\/\/\S+)$/,
      'fake_release_host',
      cleanup,
    );
    const peers = await app.hook('peers', {
      cloud: cloud.origin,
      cloud_ca: readFileSync(cloudCa, 'utf8'),
      release_host: releases.origin,
      release_ca: readFileSync(releaseCa, 'utf8'),
      update_pubkey: readFileSync(path.join(work, 'k.pub')).toString('base64'),
    });
    assert.equal(peers.status, 200, JSON.stringify(peers.value));
  });

  it('settings: the autostart switch writes and removes the XDG entry; close-to-tray sends both values', async () => {
    s.setStep('settings background');
    const { page, app } = s;
    await openSettings('settingsTabGeneral');
    const entry = path.join(app.dirs.config, 'autostart', DATA + '.desktop');
    const autostart = page.locator('#background-autostart');
    await visible(autostart);
    const sent = [];
    const onRequest = (req) => {
      if (req.url().endsWith('/ipc/app_background_set')) sent.push(JSON.parse(req.postData() || '{}'));
    };
    page.on('request', onRequest);
    try {
      const before = await autostart.isChecked();
      if (before) {
        await autostart.click();
        await until(async () => !existsSync(entry), 'the autostart entry to go');
      }
      await autostart.click();
      await until(async () => existsSync(entry), 'the autostart entry');
      assert.match(readFileSync(entry, 'utf8'), /^Exec=.* --autostart$/m);
      await shot('settings-general');
      await autostart.click();
      await until(async () => !existsSync(entry), 'the autostart entry to go');
      const tray = page.locator('#background-close-to-tray');
      await until(async () => !(await tray.isDisabled()), 'the switches to settle');
      const trayBefore = await tray.isChecked();
      sent.length = 0;
      await tray.click();
      await until(async () => sent.length === 1, 'the close-to-tray change');
      assert.deepEqual(sent[0], { autostart: false, closeToTray: !trayBefore });
      await until(async () => (await tray.isChecked()) === !trayBefore, 'the switch to follow the answer');
      await tray.click();
    } finally {
      page.off('request', onRequest);
    }
  });

  it('backups: Back up now adds a Manual row; a restore with data needs the tick and shows the notice once after the reload', async () => {
    s.setStep('backups');
    const { page } = s;
    await openSettings('settingsTabTill');
    const card = page.locator('.backup-card');
    const manualRows = card.locator('.backups-table tbody tr[data-kind="manual"]');
    // Counted once the overview has loaded: before that the card shows no table at all.
    await visible(card.locator('.backup-latest'));
    const before = (await card.locator('.backups-table').count()) ? await manualRows.count() : 0;
    await card.getByRole('button', { name: text('backup.backUpNow') }).click();
    await visible(toast('backup.saved'));
    await until(async () => (await manualRows.count()) === before + 1, 'the new Manual row');
    assert.equal(await manualRows.first().locator('.badge').innerText(), text('backup.kindManual'));
    await shot('settings-backups');

    await manualRows.first().getByRole('button', { name: text('logging.actions') }).click();
    await page.getByRole('menuitem', { name: text('backup.restore') }).click();
    const dialog = page.locator('dialog[open].restore-dialog');
    await visible(dialog);
    const confirm = dialog.getByRole('button', { name: text('backup.restoreConfirm'), exact: true });
    assert.equal(await confirm.isDisabled(), true, 'restoring over data needs the tick');
    await shot('settings-restore');
    await dialog.locator('#restore-understood').check();
    assert.equal(await confirm.isDisabled(), false);
    await Promise.all([page.waitForEvent('load', { timeout: STEP_MS }), confirm.click()]);
    // The restore signs the cashier out: the page comes back at the sign-in with the notice.
    await visible(toast('backup.restored'));
    assert.equal(await toast('backup.restored').count(), 1);
    await s.signIn(s.admin.name, s.admin.password);
    await visible(page.locator('.app-grid'));
    await page.reload();
    await visible(page.locator('.app-grid'));
    await page.waitForTimeout(300);
    assert.equal(await toast('backup.restored').count(), 0, 'the notice shows once');
  });

  it('backups: the backup folder itself as the second folder shows its error', async () => {
    s.setStep('backups second folder');
    const { page, app } = s;
    await openSettings('settingsTabTill');
    const backups = path.join(app.dirs.data, DATA, 'backups');
    assert.equal((await app.hook('dialog', { answer: backups })).status, 200);
    await page.locator('.backup-card').getByRole('button', { name: text('backup.chooseFolder') }).click();
    await visible(toast('backup.errorSecondSame'));
  });

  it('service log: hides the diagnostics source, filters, and Copy copies every loaded line', async () => {
    s.setStep('service log');
    const { page, gateway } = s;
    const lines = [
      '2026-03-01T10:00:00Z INFO gatewayd::diagnostics: bundle written',
      '2026-03-01T10:00:01Z INFO gatewayd::dhcp: lease for kitchen-tablet',
      '2026-03-01T10:00:02Z ERROR gatewayd::wan: link down',
      'a line without the usual form',
    ];
    await gateway.control('answer', { path: '/api/logs', status: 200, body: JSON.stringify({ lines }) });
    await openSettings('settingsTabServiceLog');
    const entries = page.locator('.service-log .log-entry');
    await until(async () => (await entries.count()) === 3, 'three shown lines');
    assert.equal(await page.locator('.service-log', { hasText: 'bundle written' }).count(), 0);
    await shot('settings-service-log');
    await page.locator('#log-search').fill('WAN');
    await until(async () => (await entries.count()) === 1, 'the filtered line');
    await page.getByRole('button', { name: text('logsCopy'), exact: true }).click();
    await visible(page.getByRole('button', { name: text('logsCopied'), exact: true }));
    assert.equal(await clipboard(), lines.join('\n'));
    await gateway.control('answer', { path: '/api/logs', clear: true });
  });

  it('cloud account: signs in with a one-time code, warns of a lost session, signs out while the cloud is down', async () => {
    s.setStep('cloud account');
    const { page, app } = s;
    await openSettings('settingsTabAccount');
    const card = page.locator('.account-card');
    await visible(card.locator('#account-settings-email'));
    await card.locator('#account-settings-email').fill(CLOUD.email);
    await card.locator('#account-settings-password').fill(CLOUD.password);
    await card.getByRole('button', { name: text('signIn'), exact: true }).click();
    await visible(card.locator('#account-settings-totp'));
    assert.equal(await card.locator('.field-error').count(), 0, 'the first request for a code is not an error');
    await card.locator('#account-settings-password').fill(CLOUD.password);
    await card.locator('#account-settings-totp').fill(CLOUD.totp);
    await card.getByRole('button', { name: text('signIn'), exact: true }).click();
    await visible(card.getByText(CLOUD.email, { exact: true }));
    assert.equal((await app.ipc('account_status')).signed_in, true);
    await shot('settings-account');

    // The application reports the session lost: the warning and its sign-in dialog.
    await app.hook('emit', { event: 'account://changed', payload: { signed_in: true, lost: true, email: CLOUD.email } });
    const warning = card.locator('.banner', { hasText: text('accountBannerSessionLost') });
    await visible(warning);
    await shot('settings-account-lost');
    await warning.getByRole('button', { name: text('accountSignInAction') }).click();
    const dialog = page.locator('dialog[open]', { hasText: text('accountSignInTitle') });
    await visible(dialog);
    assert.equal(await dialog.locator('#account-dialog-email').inputValue(), CLOUD.email);
    await dialog.locator('#account-dialog-password').fill(CLOUD.password);
    await dialog.getByRole('button', { name: text('signIn'), exact: true }).click();
    await visible(dialog.locator('#account-dialog-totp'));
    await dialog.locator('#account-dialog-totp').fill(CLOUD.totp);
    await dialog.getByRole('button', { name: text('signIn'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
    await warning.waitFor({ state: 'detached', timeout: STEP_MS });

    // The cloud goes away; signing out still signs out here.
    cloud.child.kill('SIGTERM');
    await new Promise((r) => cloud.child.once('exit', r));
    await card.getByRole('button', { name: text('accountSignOut'), exact: true }).click();
    const ask = page.locator('dialog[open]', { hasText: text('accountSignOutConfirmTitle') });
    await ask.getByRole('button', { name: text('accountSignOut'), exact: true }).click();
    await visible(toast('accountSignedOut'));
    await visible(card.locator('#account-settings-email'));
    assert.equal((await app.ipc('account_status')).signed_in, false);
  });

  it("gateway credentials: the gateway's refusals as texts, then the new name shown and used at the next sign-in", async () => {
    s.setStep('change credentials');
    const { page, gateway } = s;
    await openSettings('settingsTabAccount');
    const fill = async (current, user, pw) => {
      await page.locator('#cc-current').fill(current);
      await page.locator('#cc-user').fill(user);
      await page.locator('#cc-new').fill(pw);
      await page.locator('#cc-repeat').fill(pw);
      await page.locator('#cc-repeat').press('Enter');
    };
    await fill('not the password', NEW_GATEWAY.username, NEW_GATEWAY.password);
    await visible(page.getByText(text('currentPasswordWrong'), { exact: true }));
    await gateway.control('answer', {
      path: '/api/auth/change-credentials',
      status: 400,
      body: JSON.stringify({ error: 'password_too_short', minimum_length: 12 }),
      times: 1,
    });
    await fill(OLD_GATEWAY_PASSWORD, NEW_GATEWAY.username, 'short');
    await visible(page.getByText('Use at least 12 characters.', { exact: true }));
    await fill(OLD_GATEWAY_PASSWORD, NEW_GATEWAY.username, NEW_GATEWAY.password);
    await visible(page.getByText(text('changeSavedManager'), { exact: true }));
    await visible(page.locator('.facts dd', { hasText: new RegExp('^' + NEW_GATEWAY.username + '$') }));
    await shot('settings-credentials');

    // The next sign-in uses the new credentials.
    await gateway.control('expire_sessions', {});
    const logins = () => gateway.control('log').then((log) => log.filter((e) => e.path === '/api/auth/login'));
    const before = (await logins()).length;
    await page.locator('[data-nav="status"]').click();
    const login = await until(async () => (await logins())[before], 'a new sign-in');
    assert.deepEqual(JSON.parse(login.body), { username: NEW_GATEWAY.username, password: NEW_GATEWAY.password });
  });

  it('about: a newer release shows the banner; Install backs up first, reports progress and fails on the damaged download', async () => {
    s.setStep('about updates');
    const { page, app } = s;
    await openSettings('about.tab');
    await page.locator('.updates-card').getByRole('button', { name: text('update.checkNow') }).click();
    await visible(page.locator('.updates-card').getByText(text('update.available', { version: '9.0.0' })));
    // Elsewhere the shell's banner tells of it and leads back here.
    await page.locator('[data-nav="wifi"]').click();
    const banner = page.locator('.banner', { hasText: text('update.bannerAvailable', { version: '9.0.0' }) });
    await visible(banner);
    await shot('about-update-banner');
    await banner.getByRole('button', { name: text('update.bannerOpen') }).click();
    await visible(page.locator('.about-tab'));
    await shot('about');

    await page.locator('.updates-card').getByRole('button', { name: text('update.install'), exact: true }).click();
    const dialog = page.locator('dialog[open].install-dialog');
    await visible(dialog);
    await dialog.getByRole('button', { name: text('update.installConfirm') }).click();
    await visible(dialog.getByText(new RegExp('^' + text('update.installing').replace('…', '…( \\d+%)?') + '$')));
    await shot('about-installing');
    await visible(dialog.getByText(text('update.installFailed'), { exact: true }));
    const overview = await app.ipc('backup_overview');
    assert.ok(overview.backups.some((b) => b.kind === 'before_update'), 'a before-update backup was made first');
    await shot('about-install-failed');
    await dialog.getByRole('button', { name: text('cancel'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
  });

  it('about: Copy details copies three lines and the support and legal links are opened', async () => {
    s.setStep('about links');
    const { page, app } = s;
    await openSettings('about.tab');
    await page.getByRole('button', { name: text('about.copyDetails') }).click();
    await visible(toast('about.copied'));
    const details = (await clipboard()).split('\n');
    assert.equal(details.length, 3);
    assert.equal(details[0], text('about.productName'));
    assert.match(details[1], new RegExp('^' + text('about.appVersion') + ': \\d+\\.\\d+\\.\\d+'));
    assert.equal(details[2], `${text('about.gatewayVersion')}: 9.9.9`);
    for (const key of ['about.helpCenter', 'about.contact', 'about.eula', 'about.privacy', 'about.terms']) {
      await page.getByRole('button', { name: new RegExp('^' + text(key)) }).click();
    }
    const links = await until(
      async () => {
        const recorded = (await app.hook('recorded')).value.links;
        return recorded.length >= 5 ? recorded : null;
      },
      'the opened links',
    );
    assert.deepEqual(links.slice(-5), [
      'https://www.quorbitex.com/docs/',
      'https://www.quorbitex.com/contact',
      'https://www.quorbitex.com/eula',
      'https://www.quorbitex.com/privacy',
      'https://www.quorbitex.com/policy',
    ]);
  });

  it('connection: a failed Forget says so and keeps the card; Forget returns to welcome and removes connection.json', async () => {
    s.setStep('forget');
    const { page, app, gateway } = s;
    await openSettings('settingsTabAccount');
    const file = path.join(app.dirs.data, DATA, 'connection.json');
    assert.ok(existsSync(file));
    const forgetButton = page.getByRole('button', { name: text('settingsForget'), exact: true });
    await page.route('**/ipc/forget', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: '"database unavailable"' }), { times: 1 });
    await forgetButton.click();
    let dialog = page.locator('dialog[open]', { hasText: text('settingsForgetBody') });
    await dialog.getByRole('button', { name: text('settingsForgetYes') }).click();
    await visible(dialog.getByText(text('genericError'), { exact: true }));
    await shot('settings-forget-failed');
    await dialog.getByRole('button', { name: text('cancel'), exact: true }).click();
    await visible(page.locator('.settings-screen').getByText(gateway.address, { exact: true }));
    assert.ok(existsSync(file), 'nothing was forgotten');

    await forgetButton.click();
    dialog = page.locator('dialog[open]', { hasText: text('settingsForgetBody') });
    await dialog.getByRole('button', { name: text('settingsForgetYes') }).click();
    await visible(page.getByText(text('welcomeTitle'), { exact: true }));
    assert.equal(existsSync(file), false);
    assert.equal(await app.ipc('connection_info'), null);

    // Connected again for whatever runs next.
    const probe = await app.ipc('probe', { address: gateway.address });
    await app.ipc('connect', { address: gateway.address, fingerprint: probe.fingerprint, ...NEW_GATEWAY });
    await page.reload();
    await visible(page.locator('.app-grid'));
  });
}
