// End-to-end tests of the front end: the real program under `--serve` on temporary folders, driven by Debian's
// Chromium through playwright-core.
//
//   node ui/e2e/run.mjs <lumivane binary> <screenshot folder> [<fake_gateway binary>]
//
// The fake gateway is reached through a small TCP relay in this script, so that the gateway can go silent
// (the relay refuses connections) and come back with the same certificate. Without the fake's binary the
// parts that need a gateway fail: nothing here passes by not running.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const [lumivaneBin, shotDirArg, fakeArg] = process.argv.slice(2);
if (!lumivaneBin || !shotDirArg) {
  console.error('usage: node run.mjs <lumivane binary> <screenshot folder> [<fake_gateway binary>]');
  process.exit(2);
}
const shotDir = path.resolve(shotDirArg);
mkdirSync(shotDir, { recursive: true });
const fakeBin = fakeArg || path.join(path.dirname(lumivaneBin), 'tests', 'fakes', 'fake_gateway');
const haveFake = existsSync(fakeBin);
const CHROMIUM = process.env.LUMIVANE_CHROMIUM || '/usr/bin/chromium';
const en = JSON.parse(readFileSync(path.join(here, '..', 'locales', 'en.json'), 'utf8'));

const ADMIN = { name: 'Ann Admin', password: 'correct horse' };
const STAFF = { name: 'Sam Staff', password: 'staff pass' };
const GATEWAY = { username: 'admin', password: 'gateway-secret' };
const STEP_MS = 10_000;

const cleanup = [];
const temp = mkdtempSync(path.join(tmpdir(), 'lumivane-ui-e2e-'));
cleanup.push(() => rmSync(temp, { recursive: true, force: true }));

function firstLine(child, pattern, what) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${what} did not start in time`)), 20_000);
    lines.on('line', (line) => {
      const m = pattern.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    child.once('exit', (code) => reject(new Error(`${what} ended early with code ${code}`)));
  });
}

function stopChild(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
}

/** Writes a fixed machine id under `home`; gives the file's path. */
function machineIdFile(home) {
  const file = path.join(home, 'machine-id');
  writeFileSync(file, '5f1c0e2a9b7d4c3e8a6f0b1d2c3e4f50\n');
  return file;
}

/** Starts the program on fresh XDG folders; gives its address, token and a caller of its IPC and hooks. */
async function startProgram() {
  const home = mkdtempSync(path.join(temp, 'home-'));
  const dirs = {};
  for (const name of ['data', 'state', 'config', 'cache', 'runtime']) {
    dirs[name] = path.join(home, name);
    mkdirSync(dirs[name], { recursive: true, mode: 0o700 });
  }
  const log = path.join(shotDir, 'lumivane-serve.log');
  const child = spawn(lumivaneBin, ['--serve'], {
    env: {
      PATH: process.env.PATH,
      HOME: home,
      TZ: 'UTC',
      LANG: 'C.UTF-8',
      XDG_DATA_HOME: dirs.data,
      XDG_STATE_HOME: dirs.state,
      XDG_CONFIG_HOME: dirs.config,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
      // The test build's stand-in for /etc/machine-id, so the gateway password can be stored on any machine.
      LUMIVANE_MACHINE_ID_FILE: machineIdFile(home),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const errors = [];
  child.stderr.on('data', (d) => errors.push(d));
  child.once('exit', () => writeFileSync(log, Buffer.concat(errors)));
  cleanup.push(() => stopChild(child));
  const m = await firstLine(child, /^serving (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]+)$/, 'lumivane --serve');
  const base = m[1];
  const token = m[3];
  const post = async (route, body) => {
    const res = await fetch(base + route, {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify(body ?? {}),
    });
    const text = await res.text();
    let value = null;
    try {
      value = text ? JSON.parse(text) : null;
    } catch {
      value = text;
    }
    return { status: res.status, value };
  };
  return {
    url: `${base}/?token=${token}`,
    ipc: async (name, args) => {
      const r = await post('/ipc/' + name, args);
      if (r.status !== 200) throw new Error(`${name} answered ${r.status} ${JSON.stringify(r.value)}`);
      return r.value;
    },
    hook: (name, body) => post('/test/' + name, body),
    // A command call that gives the status and value instead of failing.
    call: (name, args) => post('/ipc/' + name, args),
  };
}

/** The fake gateway behind a relay that can refuse connections for a while. */
async function startGateway() {
  const child = spawn(fakeBin, ['--username', GATEWAY.username, '--password', GATEWAY.password], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  cleanup.push(() => stopChild(child));
  const m = await firstLine(child, /^fake gateway on 127\.0\.0\.1:(\d+) fingerprint ([0-9a-f]{64})$/, 'fake_gateway');
  const fakePort = Number(m[1]);
  const sockets = new Set();
  const relay = net.createServer((client) => {
    const upstream = net.connect(fakePort, '127.0.0.1');
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
      s.on('error', () => {
        client.destroy();
        upstream.destroy();
      });
    }
    client.pipe(upstream);
    upstream.pipe(client);
  });
  relay.listen(0, '127.0.0.1');
  await once(relay, 'listening');
  const port = relay.address().port;
  cleanup.push(() => relay.close());
  // The fake's certificate is made at its start: nothing to verify it against.
  const control = (what, body) =>
    new Promise((resolve, reject) => {
      const req = https.request(
        {
          host: '127.0.0.1',
          port: fakePort,
          path: '/_control/' + what,
          method: body === undefined ? 'GET' : 'POST',
          headers: { 'Content-Type': 'application/json' },
          rejectUnauthorized: false,
        },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            try {
              resolve(text ? JSON.parse(text) : null);
            } catch {
              resolve(text);
            }
          });
        },
      );
      req.on('error', reject);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  return {
    address: `127.0.0.1:${port}`,
    fingerprint: m[2],
    control,
    async silent() {
      relay.close();
      for (const s of sockets) s.destroy();
      await new Promise((r) => setTimeout(r, 50));
    },
    async answer() {
      relay.listen(port, '127.0.0.1');
      await once(relay, 'listening');
    },
  };
}

// --- the browser -----------------------------------------------------------------------------------------

const problems = []; // console errors, page errors and policy violations, with the step they happened in
const tolerated = []; // failed /ipc/ answers: the bridge's normal way of reporting an error key
let step = 'start';
let context;
let page;

async function openBrowser() {
  const profile = mkdtempSync(path.join(temp, 'chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  cleanup.unshift(() => context.close().catch(() => undefined));
  page = context.pages()[0] ?? (await context.newPage());
  await page.exposeFunction('__reportViolation', (text) => problems.push(`[${step}] policy violation: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__reportViolation(`${e.violatedDirective} blocked ${e.blockedURI || '(inline)'}`),
    );
  });
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const where = msg.location()?.url ?? '';
    if (/^Failed to load resource: the server responded with a status of 4\d\d/.test(msg.text()) && where.includes('/ipc/')) {
      tolerated.push(`[${step}] ${where.replace(/^.*\/ipc\//, '')}: ${msg.text().replace(/^.*status of /, '')}`);
      return;
    }
    problems.push(`[${step}] console: ${msg.text()} (${where})`);
  });
  page.on('pageerror', (err) => problems.push(`[${step}] page error: ${err.message}`));
}

const text = (key, params = {}) =>
  en[key].replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const visible = (locator) => locator.waitFor({ state: 'visible', timeout: STEP_MS });
const byText = (key, params) => page.getByText(text(key, params), { exact: true });
const shot = (name) => page.screenshot({ path: path.join(shotDir, name + '.png') });
const navIds = async () =>
  page.locator('nav.rail [data-nav]').evaluateAll((els) => els.map((e) => e.getAttribute('data-nav')));

async function signIn(name, password) {
  await visible(page.locator('#cashier-pick'));
  await page.locator('#cashier-pick').selectOption({ label: name });
  await page.locator('#cashier-password').fill(password);
  await page.getByRole('button', { name: text('cashiersSignInButton'), exact: true }).click();
}

// --- the tests -------------------------------------------------------------------------------------------

let app;
let gateway = null;
// Whether the application has its gateway proxy (`api`); the banners of the connection come from its answers.
let apiAvailable = false;
const NO_API = 'the application does not offer the `api` command yet, so no gateway request can go out';

before(async () => {
  app = await startProgram();
  await openBrowser();
});

after(async () => {
  for (const fn of cleanup.splice(0)) {
    try {
      await fn();
    } catch {
      // already gone
    }
  }
  if (tolerated.length > 0) console.log('failed command answers (expected):\n  ' + [...new Set(tolerated)].join('\n  '));
});

describe('front end in headless Chromium', { concurrency: false }, () => {
  it('shows the first-administrator form on a fresh data folder and refuses a password of blanks', async () => {
    step = 'first administrator';
    await page.goto(app.url);
    await visible(byText('cashiersFirstAdminTitle'));
    assert.equal(await page.locator('html').getAttribute('lang'), 'en');
    await shot('first-admin');
    await page.locator('#first-admin-name').fill(ADMIN.name);
    await page.locator('#first-admin-password').fill('   ');
    await page.locator('#first-admin-repeat').fill('   ');
    await page.getByRole('button', { name: text('cashiersFirstAdminCreate') }).click();
    await visible(byText('cashiersErrorPasswordRequired'));
    const state = await app.ipc('access_state');
    assert.equal(state.first_run, true, 'the blank password must not have created anybody');
  });

  it('creates the administrator and signs in', async () => {
    step = 'create administrator';
    await page.locator('#first-admin-password').fill(ADMIN.password);
    await page.locator('#first-admin-repeat').fill(ADMIN.password);
    await page.getByRole('button', { name: text('cashiersFirstAdminCreate') }).click();
    // Without a saved connection an administrator is asked to connect the gateway.
    await visible(byText('welcomeTitle'));
    const state = await app.ipc('access_state');
    assert.equal(state.session?.name, ADMIN.name);
    assert.equal(state.session?.role_id, 'admin');
  });

  it('shows the application frame with every item an administrator may open', async () => {
    step = 'application frame';
    assert.ok(haveFake, `no fake gateway at ${fakeBin}: the application frame needs a saved connection`);
    gateway = await startGateway();
    await gateway.control('answer', {
      path: '/api/status',
      status: 200,
      body: JSON.stringify({ hostname: 'fake-gateway', version: '9.9.9', setup_needed: false, state: 'running' }),
    });
    const probe = await app.ipc('probe', { address: gateway.address });
    assert.equal(probe.fingerprint, gateway.fingerprint);
    await app.ipc('connect', {
      address: gateway.address,
      fingerprint: probe.fingerprint,
      username: GATEWAY.username,
      password: GATEWAY.password,
    });
    const probeApi = await app.call('api', { method: 'GET', path: '/api/status', body: null });
    apiAvailable = !(probeApi.status === 404 && String(probeApi.value).startsWith('Command api not found'));
    assert.ok(apiAvailable, NO_API);
    await page.reload();
    await visible(page.locator('.app-grid'));
    await visible(page.locator('.rail-status', { hasText: text('shell.statusConnected') }));
    assert.deepEqual(await navIds(), ['devices', 'wifi', 'members', 'reports', 'status', 'internet', 'more', 'cashier']);
    await page.locator('[data-nav="more"]').click();
    const sheet = page.locator('.rail-sheet [data-nav]');
    await visible(sheet.first());
    assert.deepEqual(
      await sheet.evaluateAll((els) => els.map((e) => e.getAttribute('data-nav'))),
      ['localNetwork', 'webFilter', 'logs', 'setup', 'updates', 'settings'],
    );
    await page.keyboard.press('Escape');
    await page.locator('.rail-sheet').waitFor({ state: 'detached', timeout: STEP_MS });
    await page.locator('[data-nav="wifi"]').click();
    await visible(page.locator('.screen-title', { hasText: text('toolbar.wifiSales') }));
    await shot('app-frame-light');
    await page.evaluate(() => localStorage.setItem('lumivane.theme', 'dark'));
    await page.reload();
    await visible(page.locator('.app-grid'));
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
    await shot('app-frame-dark');
    await page.evaluate(() => localStorage.removeItem('lumivane.theme'));
    // The tray follows the connection in the current language: connected once the gateway answered.
    const status = text(apiAvailable ? 'tray.connected' : 'tray.offline');
    const tray = async () => (await app.hook('recorded')).value?.tray;
    for (let i = 0; i < 50 && (await tray())?.items?.[0]?.text !== status; i++) await page.waitForTimeout(100);
    const current = await tray();
    assert.equal(current?.items?.[0]?.text, status);
    assert.equal(current?.tooltip, text('tray.tooltip'));
  });

  it('applies Arabic right to left and keeps the title bar working', async () => {
    step = 'arabic';
    await page.evaluate(() => localStorage.setItem('lumivane.language', 'ar'));
    try {
      await page.reload();
      await page.locator('#app > *').first().waitFor({ timeout: STEP_MS });
      assert.equal(await page.locator('html').getAttribute('dir'), 'rtl');
      assert.equal(await page.locator('html').getAttribute('lang'), 'ar');
      const bar = page.locator('.titlebar').first();
      const buttons = bar.locator('.titlebar-btn');
      assert.equal(await buttons.count(), 3);
      // In a right-to-left page the buttons sit at the inline end, the left edge.
      const box = await bar.locator('.titlebar-buttons').boundingBox();
      const barBox = await bar.boundingBox();
      assert.ok(box && barBox && Math.abs(box.x - barBox.x) < 2, 'the window buttons stand at the left edge');
      const maximize = bar.getByRole('button', { name: text('window.maximize'), exact: true });
      await maximize.click();
      const restore = bar.getByRole('button', { name: text('window.restore'), exact: true });
      await visible(restore);
      const recorded = (await app.hook('recorded')).value;
      assert.equal(recorded.window.maximised, true);
      assert.ok(recorded.window_ops.includes('toggle_maximize'));
      await restore.click();
      await visible(maximize);
    } finally {
      await page.evaluate(() => localStorage.setItem('lumivane.language', 'en'));
      await page.reload();
    }
    await page.locator('#app > *').first().waitFor({ timeout: STEP_MS });
    assert.equal(await page.locator('html').getAttribute('dir'), 'ltr');
  });

  it('shows the offline banner when the gateway goes silent and clears it when it answers again', async () => {
    step = 'offline banner';
    assert.ok(gateway, `no fake gateway at ${fakeBin}`);
    assert.ok(apiAvailable, NO_API);
    const banner = page.locator('.banner', { hasText: text('offlineBanner', { address: '\u2068' + gateway.address + '\u2069' }) });
    await gateway.silent();
    const started = Date.now();
    // Any gateway request notices; changing screen reads the gateway's status.
    await page.locator('[data-nav="members"]').click();
    await visible(banner);
    assert.ok(Date.now() - started < STEP_MS);
    await visible(page.locator('.rail-status', { hasText: text('shell.statusOffline') }));
    await gateway.answer();
    await banner.waitFor({ state: 'detached', timeout: STEP_MS });
    await visible(page.locator('.rail-status', { hasText: text('shell.statusConnected') }));
  });

  it('shows the danger banner and both fingerprints when the certificate is swapped', async () => {
    step = 'certificate changed';
    assert.ok(gateway, `no fake gateway at ${fakeBin}`);
    assert.ok(apiAvailable, NO_API);
    const swapped = await gateway.control('certificate', {});
    assert.notEqual(swapped.fingerprint, gateway.fingerprint);
    await page.locator('[data-nav="reports"]').click();
    const banner = page.locator('.banner-danger', { hasText: text('certChangedTitle') });
    await visible(banner);
    const review = banner.getByRole('button', { name: text('certChangedReview') });
    await review.click();
    const dialog = page.locator('dialog[open]');
    await visible(dialog.getByText(text('certPinned'), { exact: true }));
    await visible(dialog.getByText(text('certPresented'), { exact: true }));
    const group = (fp) => fp.match(/.{1,4}/g).join(' ');
    await visible(dialog.getByText(group(gateway.fingerprint), { exact: true }));
    await visible(dialog.getByText(group(swapped.fingerprint), { exact: true }));
    const trust = dialog.getByRole('button', { name: text('certTrustNew') });
    assert.equal(await trust.isDisabled(), true, 'trusting needs the comparison switch first');
    await shot('certificate-changed');
    await dialog.getByRole('button', { name: text('cancel'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
  });

  it('signs out and in again as a staff cashier, who sees fewer items', async () => {
    step = 'staff cashier';
    await app.ipc('cashier_save', {
      cashier: { id: null, name: STAFF.name, role_id: 'staff', active: true, password: STAFF.password },
    });
    const tile = page.locator('[data-nav="cashier"]');
    if (await tile.count()) await tile.click();
    else await page.getByRole('button', { name: text('cashiersSwitch') }).click();
    await visible(byText('cashiersSignInTitle'));
    await visible(page.getByRole('button', { name: text('cashiersForgotPassword') }));
    await shot('sign-in');
    await signIn(STAFF.name, STAFF.password);
    assert.ok(gateway, `no fake gateway at ${fakeBin}: without a connection a staff cashier sees the no-gateway card`);
    await visible(page.locator('.app-grid'));
    assert.deepEqual(await navIds(), ['wifi', 'members', 'more', 'cashier']);
    await page.locator('[data-nav="more"]').click();
    assert.deepEqual(
      await page.locator('.rail-sheet [data-nav]').evaluateAll((els) => els.map((e) => e.getAttribute('data-nav'))),
      ['settings'],
    );
    await page.keyboard.press('Escape');
  });

  it('shows the locked text after five wrong passwords', async () => {
    step = 'lockout';
    const tile = page.locator('[data-nav="cashier"]');
    if (await tile.count()) await tile.click();
    else await page.getByRole('button', { name: text('cashiersSwitch') }).click();
    await visible(byText('cashiersSignInTitle'));
    for (let attempt = 1; attempt <= 5; attempt++) {
      await signIn(STAFF.name, 'wrong ' + attempt);
      const expected = attempt < 5 ? 'cashiersWrongPassword' : 'cashiersLocked';
      await visible(byText(expected));
      assert.equal(await page.locator('#cashier-password').inputValue(), '', 'the password field is emptied');
    }
    await signIn(STAFF.name, STAFF.password);
    await visible(byText('cashiersLocked'));
  });

  it('the recovery form shows an error text when this PC cannot reset the password', async () => {
    step = 'recovery';
    await page.getByRole('button', { name: text('cashiersForgotPassword') }).click();
    await visible(byText('cashiersRecoverTitle'));
    await page.locator('#recover-email').fill('owner@example.com');
    await page.locator('#recover-password').fill('account password');
    await page.locator('#recover-new').fill('new admin pass');
    await page.locator('#recover-repeat').fill('new admin pass');
    await page.getByRole('button', { name: text('cashiersRecoverAction') }).click();
    // No cloud account is signed in here: "no owner" once recovery exists, the generic error until then.
    await visible(page.getByText(new RegExp(`^(${[text('cashiersRecoverNoAccount'), text('genericError')].map(escape).join('|')})$`)));
    await page.getByRole('button', { name: text('cancel'), exact: true }).click();
    await visible(page.locator('#cashier-password'));
  });

  it('logged no console error and no policy violation', () => {
    step = 'end';
    assert.deepEqual(problems, []);
  });
});
