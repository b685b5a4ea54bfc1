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
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { backofficeSteps } from './backoffice.mjs';
import { firstLine, startFake, stopChild } from './fakes.mjs';
import { cashiersSteps } from './cashiers.mjs';
import { membersSteps } from './members.mjs';
import { reportsSteps } from './reports.mjs';
import { languagesSteps } from './languages.mjs';
import { devicesSteps } from './devices.mjs';
import { inettabsSteps } from './inettabs.mjs';
import { wanSteps } from './wan.mjs';
import { firewallSteps } from './firewall.mjs';
import { enterSteps } from './enter.mjs';
import { dialogSteps } from './dialogs.mjs';
import { webfilterSteps } from './webfilter.mjs';
import { connlogSteps } from './connlog.mjs';
import { statusSteps } from './status.mjs';
import { lanSteps } from './lan.mjs';
import { deskSteps } from './desk.mjs';
import { aboutGapSteps, connlogGapSteps, memberSellGapSteps } from './gaps.mjs';
import { movingSteps } from './moving.mjs';
import { originSteps } from './origin.mjs';
import { checkContrast, contrastSteps, contrastVerdict } from './contrast.mjs';
import { assertFingerprintGroups, fitSteps } from './fit.mjs';
import { realLengthSteps } from './fit_real.mjs';
import {
  assertNavWithin,
  assertNoBareScreens,
  confirmOrLetRunOut,
  connectThroughWizard,
  installOnThisComputer,
  restartFromPowerMenu,
} from './connect.mjs';
import { STEP_MS } from './until.mjs';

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

const cleanup = [];
const temp = mkdtempSync(path.join(tmpdir(), 'lumivane-ui-e2e-'));
cleanup.push(() => rmSync(temp, { recursive: true, force: true }));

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
    dirs,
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
  const { child, match: m } = await startFake(
    fakeBin,
    ['--username', GATEWAY.username, '--password', GATEWAY.password],
    /^fake gateway on 127\.0\.0\.1:(\d+) fingerprint ([0-9a-f]{64})$/,
    'fake_gateway',
    cleanup,
  );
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
const notFound = []; // commands the page called that the program does not have
// Commands whose screens are built before the commands themselves land; the page already calls them and shows
// their failure. Password recovery lands with the cloud account.
const LATER_COMMANDS = new Set(['cashier_recover']);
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
  page.on('response', (res) => {
    const m = /\/ipc\/([^?]+)$/.exec(new URL(res.url()).pathname);
    if (!m || res.status() !== 404) return;
    const name = decodeURIComponent(m[1]);
    if (LATER_COMMANDS.has(name)) return;
    notFound.push(`[${step}] ${name}`);
  });
}

const text = (key, params = {}) =>
  en[key].replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
/** The widths of a PDF's pages in millimetres, read from their media boxes. */
function pdfPageWidthsMm(pdf) {
  const text = Buffer.from(pdf).toString('latin1');
  return [...text.matchAll(/\/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\]/g)].map(
    (m) => ((Number(m[3]) - Number(m[1])) * 25.4) / 72,
  );
}
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// A wait that times out leaves a picture of the page behind (FAILED-<step>.png), so a failure in CI can be read.
const visible = async (locator) => {
  try {
    await locator.waitFor({ state: 'visible', timeout: STEP_MS });
  } catch (e) {
    await page
      .screenshot({ path: path.join(shotDir, `FAILED-${step.replace(/[^\w-]+/g, '-')}.png`) })
      .catch(() => undefined);
    throw e;
  }
};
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
  // The wizard searches the network when it opens: no candidates, so nothing beyond the loopback is tried.
  await app.hook('peers', { scan: [] });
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
    await connectThroughWizard({ page, app, gateway, fakeBin, text, visible, shot, password: GATEWAY.password });
    const probeApi = await app.call('api', { method: 'GET', path: '/api/status', body: null });
    apiAvailable = !(probeApi.status === 404 && String(probeApi.value).startsWith('Command api not found'));
    assert.ok(apiAvailable, NO_API);
    await page.reload();
    await visible(page.locator('.app-grid'));
    await visible(page.locator('.rail-status', { hasText: text('shell.statusConnected') }));
    assertNavWithin(
      await navIds(),
      ['devices', 'wifi', 'members', 'reports', 'status', 'internet', 'more', 'cashier'],
      ['wifi', 'status', 'more', 'cashier'],
    );
    await page.locator('[data-nav="more"]').click();
    const sheet = page.locator('.rail-sheet [data-nav]');
    await visible(sheet.first());
    assertNavWithin(
      await sheet.evaluateAll((els) => els.map((e) => e.getAttribute('data-nav'))),
      ['localNetwork', 'webFilter', 'logs', 'setup', 'updates', 'settings'],
      ['settings'],
    );
    await page.keyboard.press('Escape');
    await page.locator('.rail-sheet').waitFor({ state: 'detached', timeout: STEP_MS });
    // An Escape the moment the sheet is drawn, before the browser has painted it, closes it too.
    await page.evaluate(() => {
      const rail = document.querySelector('nav.rail');
      const drawn = new MutationObserver(() => {
        if (!rail.querySelector('.rail-sheet')) return;
        drawn.disconnect();
        document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      });
      drawn.observe(rail, { childList: true, subtree: true });
      rail.querySelector('[data-nav="more"]').click();
    });
    await page.locator('.rail-sheet').waitFor({ state: 'detached', timeout: STEP_MS });
    await assertNoBareScreens({ page, visible });
    await page.locator('[data-nav="wifi"]').click();
    await visible(page.locator('.screen-title', { hasText: text('toolbar.wifiSales') }));
    await shot('app-frame-light');
    await checkContrast(page, 'wifi screen');
    await page.evaluate(() => localStorage.setItem('lumivane.theme', 'dark'));
    await page.reload();
    await visible(page.locator('.app-grid'));
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
    await shot('app-frame-dark');
    await page.evaluate(() => localStorage.removeItem('lumivane.theme'));
    // The tray follows the connection in the current language: connected once the gateway answered.
    const status = text(apiAvailable ? 'tray.connected' : 'tray.offline');
    const tray = async () => (await app.hook('recorded')).value?.tray;
    for (const end = Date.now() + STEP_MS; Date.now() < end && (await tray())?.items?.[0]?.text !== status; ) await page.waitForTimeout(100);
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
      // In a right-to-left page the buttons sit at the inline end, the left edge. The first child can show
      // before the bar is laid out, so measure until it has settled.
      const group = bar.locator('.titlebar-buttons');
      await visible(group);
      let atLeft = false;
      for (let i = 0; i < 50 && !atLeft; i++) {
        const box = await group.boundingBox();
        const barBox = await bar.boundingBox();
        atLeft = !!(box && barBox && Math.abs(box.x - barBox.x) < 2);
        if (!atLeft) await page.waitForTimeout(100);
      }
      assert.ok(atLeft, 'the window buttons stand at the left edge');
      // the Arabic texts once its dictionary is there
      const arFile = path.join(here, '..', 'locales', 'ar.json');
      const ar = existsSync(arFile) ? JSON.parse(readFileSync(arFile, 'utf8')) : {};
      const own = (key) => ar[key] ?? text(key);
      const maximize = bar.getByRole('button', { name: own('window.maximize'), exact: true });
      await maximize.click();
      const restore = bar.getByRole('button', { name: own('window.restore'), exact: true });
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

  // --- the Wi-Fi desk ---------------------------------------------------------------------------------------

  it('adds a package in the packages tab: 1 hour, 2 devices, price "12,5"', async () => {
    step = 'wifi package';
    assert.ok(gateway, `no fake gateway at ${fakeBin}`);
    const owner = await app.hook('portal_owner', { owner: 'app' });
    assert.equal(owner.status, 200, 'the portal_owner hook');
    await gateway.control('answer', {
      path: '/api/config',
      status: 200,
      body: JSON.stringify({ current: { portal: { enabled: true, listen_port: 8080 } }, pending: null, revision: 1 }),
    });
    await page.locator('[data-nav="wifi"]').click();
    await visible(page.locator('.wifi-screen .kpi-row'));
    await page.getByRole('tab', { name: text('wifiSales.tabs.packages') }).click();
    await page.getByRole('button', { name: text('wifiSales.plan.createTitle'), exact: true }).click();
    const dialog = page.locator('dialog[open]');
    await visible(dialog);
    await checkContrast(page, 'plan dialog');
    await dialog.getByLabel(text('wifiSales.plan.columns.name'), { exact: true }).fill('1 hour');
    await dialog.getByLabel(text('wifiSales.plan.columns.devices'), { exact: true }).fill('2');
    await dialog.getByLabel(new RegExp('^' + escape(text('wifiSales.columns.price')))).fill('12,5');
    await dialog.getByRole('button', { name: text('save'), exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
    const row = page.locator('.packages-table tbody tr', { hasText: '1 hour' });
    await visible(row);
    const cells = await row.locator('td').allInnerTexts();
    assert.equal(cells[2], '1h');
    assert.equal(cells[4], '2');
    assert.equal(cells[6], '12.50 \u20BA');
    await shot('wifi-packages');
  });

  it('asks before changing decimal places, refuses a rescale that rounds, rescales 1200 to 12, saves the currency in capitals', async () => {
    step = 'wifi guest settings';
    const plans = () => app.ipc('wifi_plans_list', { includeInactive: true });
    const portalTab = page.getByRole('tab', { name: text('wifiSales.tabs.portal') });
    const toDigits = async (n) => {
      await portalTab.click();
      await page.locator('#wifi-fraction-digits').selectOption(String(n));
      await page.locator('.portal-cards > .card', { hasText: text('wifiSales.settings.title') }).getByRole('button', { name: text('save'), exact: true }).click();
      const ask = page.locator('dialog[open]', { hasText: text('settings.fractionDigitsChangeTitle') });
      await visible(ask);
      return ask;
    };
    let ask = await toDigits(0);
    assert.match(await ask.innerText(), /from 2 to 0 rescales every stored amount by 100,/);
    await ask.getByRole('button', { name: text('save'), exact: true }).click();
    await visible(page.locator('.toast', { hasText: text('settings.fractionDigitsRescaleFailed') }));
    assert.equal((await app.ipc('wifi_settings_get')).fraction_digits, 2);
    assert.equal((await plans())[0].price_minor, 1250, 'nothing changed');
    // 1200 rescales exactly
    const plan = (await plans())[0];
    await app.ipc('wifi_plan_save', { plan: { ...plan, price_minor: 1200 } });
    await page.locator('.portal-cards > .card', { hasText: text('wifiSales.settings.title') }).getByRole('button', { name: text('cancel'), exact: true }).click();
    ask = await toDigits(0);
    await ask.getByRole('button', { name: text('save'), exact: true }).click();
    await visible(page.locator('.toast', { hasText: text('setupSaved') }));
    assert.equal((await app.ipc('wifi_settings_get')).fraction_digits, 0);
    assert.equal((await plans())[0].price_minor, 12);
    ask = await toDigits(2);
    await ask.getByRole('button', { name: text('save'), exact: true }).click();
    await page.locator('#wifi-fraction-digits').waitFor({ state: 'visible' });
    for (const end = Date.now() + STEP_MS; Date.now() < end && (await app.ipc('wifi_settings_get')).fraction_digits !== 2; ) await page.waitForTimeout(100);
    assert.equal((await plans())[0].price_minor, 1200);
    await app.ipc('wifi_plan_save', { plan: { ...(await plans())[0], price_minor: 1250 } });
    // the venue's name, and the charge currency, which is stored in capitals
    const online = page.locator('.portal-cards > .card', { hasText: text('wifiSales.online.title') });
    await page.getByLabel(text('wifiVenueName'), { exact: true }).fill('Seaside Cafe');
    await page.locator('#wifi-online-currency').fill('eur');
    await online.getByRole('button', { name: text('save'), exact: true }).click();
    for (const end = Date.now() + STEP_MS; Date.now() < end && (await app.ipc('wifi_settings_get')).online_currency !== 'EUR'; ) await page.waitForTimeout(100);
    assert.equal((await app.ipc('wifi_settings_get')).online_currency, 'EUR');
    assert.equal((await app.ipc('wifi_settings_get')).venue_name, 'Seaside Cafe');
    await shot('wifi-guest-settings');
  });

  let soldCode = null;

  it('sells a guest voucher for cash and prints its slip on 58 mm, then 80 mm', async () => {
    step = 'wifi sell and print';
    await page.reload();
    await page.locator('[data-nav="wifi"]').click();
    await visible(page.locator('.wifi-screen .kpi-row'));
    await app.hook('code_seed', { seed: 7 });
    const sellButton = page.locator('.wifi-head').getByRole('button', { name: text('wifiSales.actions.sellAndPrint') });
    await sellButton.click();
    const dialog = page.locator('dialog[open]');
    await visible(dialog.getByRole('radio', { name: text('wifiSales.create.guest') }));
    assert.equal(await dialog.getByRole('radio', { name: text('wifiSales.create.guest') }).getAttribute('aria-checked'), 'true');
    await dialog.getByRole('radio', { name: 'Cash', exact: true }).click();
    await dialog.locator('.dialog-footer').getByRole('button', { name: text('wifiSales.actions.sellAndPrint') }).click();
    const slip = page.locator('.slip-view');
    await visible(slip);
    const slipText = await slip.locator('.slip').first().innerText();
    assert.match(slipText, /Seaside Cafe/);
    assert.match(slipText, /WI-FI VOUCHER/);
    assert.match(slipText, /12\.50 \u20BA/);
    soldCode = (await slip.locator('.slip-code').innerText()).trim();
    assert.match(soldCode, /^[A-Z]{3}-\d{6}$/);
    await shot('wifi-slip');
    const prints = async () => {
      const p = (await app.hook('recorded')).value?.prints;
      return Array.isArray(p) ? p.length : Number(p ?? 0);
    };
    const before = await prints();
    await slip.getByRole('button', { name: text('tickets.a4_sheet_action_print') }).click();
    for (const end = Date.now() + STEP_MS; Date.now() < end && (await prints()) === before; ) await page.waitForTimeout(100);
    assert.equal(await prints(), before + 1, 'print_window was recorded');
    assert.equal(await page.evaluate(() => document.body.classList.contains('slip-printing')), true);
    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.locator('.app-grid').isVisible(), false, 'only the slip shows in print');
    assert.equal(await slip.locator('.slip').isVisible(), true);
    const width58 = pdfPageWidthsMm(await page.pdf({ preferCSSPageSize: true, printBackground: true }));
    await page.emulateMedia({ media: 'screen' });
    assert.equal(width58.length, 1);
    assert.ok(Math.abs(width58[0] - 58) < 0.6, `the slip page is ${width58[0]} mm wide`);
    await page.keyboard.press('Shift'); // the print dialog is over
    await slip.getByRole('button', { name: text('tickets.a4_sheet_action_close') }).click();
    await slip.waitFor({ state: 'detached', timeout: STEP_MS });
    // 80 mm
    await app.ipc('wifi_settings_save', { settings: { ...(await app.ipc('wifi_settings_get')), slip_paper_width: 'mm80' } });
    await page.reload();
    await page.locator('[data-nav="wifi"]').click();
    const row = page.locator('.vouchers-table tbody tr', { hasText: soldCode });
    await visible(row);
    await row.getByRole('button', { name: text('wifiSales.actions.printThermal') }).click();
    await visible(slip);
    await page.evaluate(() => document.body.classList.add('slip-printing'));
    await page.emulateMedia({ media: 'print' });
    const width80 = pdfPageWidthsMm(await page.pdf({ preferCSSPageSize: true, printBackground: true }));
    await page.emulateMedia({ media: 'screen' });
    await page.evaluate(() => document.body.classList.remove('slip-printing'));
    assert.ok(Math.abs(width80[0] - 80) < 0.6, `the 80 mm slip page is ${width80[0]} mm wide`);
    await slip.getByRole('button', { name: text('tickets.a4_sheet_action_close') }).click();
    await app.ipc('wifi_settings_save', { settings: { ...(await app.ipc('wifi_settings_get')), slip_paper_width: 'mm58' } });
  });

  it('marks low stock at 5 pending vouchers and not at 6', async () => {
    step = 'wifi low stock';
    const plan = (await app.ipc('wifi_plans_list', { includeInactive: false }))[0];
    const made = await app.ipc('wifi_package_create', { planId: plan.id, quantity: 6, validityDays: null, printMode: 'none', a4Layout: null });
    const tile = page.locator('.kpi-stock');
    await app.hook('emit', { event: 'wifi://changed', payload: null });
    await page.locator('.kpi-stock .kpi-value', { hasText: /^6$/ }).waitFor({ timeout: STEP_MS });
    assert.equal(await tile.getAttribute('data-low'), 'false');
    const pending = (await app.ipc('wifi_package_tickets', { packageId: made.package_id }))[0];
    assert.equal(await app.ipc('wifi_ticket_delete', { id: pending.id }), 1);
    await app.hook('emit', { event: 'wifi://changed', payload: null });
    await page.locator('.kpi-stock .kpi-value', { hasText: /^5$/ }).waitFor({ timeout: STEP_MS });
    assert.equal(await tile.getAttribute('data-low'), 'true');
    await visible(tile.getByText(text('wifiSales.kpi.lowStock'), { exact: true }));
  });

  it('prints packs on A4: 11 on one 2x8 sheet, 25 on two 3x8 pages (stamped), 10 in 2x5 on one page', async () => {
    step = 'wifi packs';
    const makePack = async (quantity, layout) => {
      await page.locator('.wifi-head').getByRole('button', { name: text('wifiSales.create.newPack') }).click();
      const dialog = page.locator('dialog[open]');
      await visible(dialog);
      await dialog.getByLabel(text('tickets.bulk_quantity')).fill(String(quantity));
      await dialog.getByLabel(text('tickets.a4_layout_label')).selectOption(layout);
      await dialog.getByRole('button', { name: text('tickets.bulk_create') }).click();
      const sheet = page.locator('.sheet-view');
      await visible(sheet.locator('.a4-page').first());
      return sheet;
    };
    const pdfPages = async () => {
      await page.evaluate(() => document.body.classList.add('sheet-printing'));
      await page.emulateMedia({ media: 'print' });
      const widths = pdfPageWidthsMm(await page.pdf({ format: 'A4', preferCSSPageSize: true, printBackground: true }));
      await page.emulateMedia({ media: 'screen' });
      await page.evaluate(() => document.body.classList.remove('sheet-printing'));
      return widths;
    };
    let sheet = await makePack(11, 'auto');
    assert.deepEqual(await sheet.locator('.a4-page').evaluateAll((els) => els.map((e) => e.dataset.layout)), ['2x8']);
    await shot('wifi-sheet-2x8');
    await sheet.getByRole('button', { name: text('tickets.a4_sheet_action_close') }).click();
    sheet = await makePack(25, 'auto');
    assert.deepEqual(await sheet.locator('.a4-page').evaluateAll((els) => els.map((e) => e.dataset.layout)), ['3x8', '3x8']);
    assert.equal(await sheet.locator('.a4-page').nth(1).locator('.sheet-card').count(), 1);
    const pages = await pdfPages();
    assert.equal(pages.length, 2, 'two A4 pages');
    assert.ok(Math.abs(pages[0] - 210) < 1);
    const stamp = page.waitForRequest((r) => r.url().endsWith('/ipc/wifi_package_printed'), { timeout: STEP_MS });
    await sheet.getByRole('button', { name: text('tickets.a4_sheet_action_print') }).click();
    await page.waitForTimeout(200);
    await page.keyboard.press('Shift'); // the print dialog is over
    assert.equal(JSON.parse((await stamp).postData()).layout, '3x8');
    await shot('wifi-sheet-3x8');
    await sheet.getByRole('button', { name: text('tickets.a4_sheet_action_close') }).click();
    sheet = await makePack(10, '2x5');
    assert.deepEqual(await sheet.locator('.a4-page').evaluateAll((els) => els.map((e) => e.dataset.layout)), ['2x5']);
    assert.equal((await pdfPages()).length, 1, 'ten 2x5 cards fit one A4 page');
    await shot('wifi-sheet-2x5');
    await sheet.getByRole('button', { name: text('tickets.a4_sheet_action_close') }).click();
  });

  it('searches codes without the hyphen case, picks plans with keys 1 to 9 and shows a select for five payment methods', async () => {
    step = 'wifi search and keys';
    const query = soldCode.slice(0, 3).toLowerCase() + '-' + soldCode.slice(4, 7);
    await page.locator('.voucher-search').fill(query);
    const visibleRows = page.locator('.vouchers-table tbody tr[data-code]');
    await visible(visibleRows.filter({ hasText: soldCode }));
    for (const code of await visibleRows.evaluateAll((els) => els.map((e) => e.dataset.code))) {
      assert.ok(code.toLowerCase().includes(query.replace('-', '')), code);
    }
    await page.locator('.voucher-search').fill('');
    const first = (await app.ipc('wifi_plans_list', { includeInactive: false }))[0];
    await app.ipc('wifi_plan_save', { plan: { ...first, id: null, name: '1 day', duration_minutes: 1440, price_minor: 5000, sort_order: 1 } });
    for (const name of ['Voucher card', 'Mobile', 'Bank']) {
      await app.ipc('wifi_payment_method_save', { method: { id: null, name, method_type: 'card', active: true, sort_order: 9 } });
    }
    await app.hook('emit', { event: 'wifi://changed', payload: null });
    await page.locator('.wifi-head').getByRole('button', { name: text('wifiSales.actions.sellAndPrint') }).click();
    const dialog = page.locator('dialog[open]');
    await visible(dialog.locator('.plan-button').nth(1));
    await visible(dialog.locator('select'));
    assert.equal(await dialog.locator('select option').count(), 5);
    await dialog.locator('.plan-button').first().focus();
    await page.keyboard.press('2');
    assert.equal(await dialog.locator('.plan-button').nth(1).getAttribute('aria-pressed'), 'true');
    await page.keyboard.press('1');
    assert.equal(await dialog.locator('.plan-button').nth(0).getAttribute('aria-pressed'), 'true');
    await checkContrast(page, 'sell dialog');
    await shot('wifi-sell-dialog');
    await dialog.getByRole('button', { name: text('cancel'), exact: true }).click();
  });

  it('cancels an active unused voucher with a refund, and shows the race message when it changed meanwhile', async () => {
    step = 'wifi cancel';
    // Only the rows in view are drawn: scrolling the table's box to its end draws the last one.
    const table = page.locator('.vouchers-table');
    const total = Number(await table.getAttribute('aria-rowcount')) - 1;
    assert.ok(total > 40, `the table holds every voucher (${total})`);
    assert.ok((await table.locator('tbody tr[data-code]').count()) < total, 'rows out of view are not drawn');
    const scrollTable = (to) =>
      table.evaluate((el, to) => {
        for (let p = el.parentElement; p; p = p.parentElement) p.scrollTop = to === 'end' ? p.scrollHeight : 0;
      }, to);
    await scrollTable('end');
    await visible(table.locator(`tbody tr[aria-rowindex="${total + 1}"]`));
    await shot('wifi-vouchers-end');
    await scrollTable('start');
    await visible(table.locator('tbody tr[aria-rowindex="2"]'));
    // The cashier finds a voucher by its code.
    const find = (code) => page.locator('.voucher-search').fill(code);
    await find(soldCode);
    const row = page.locator('.vouchers-table tbody tr', { hasText: soldCode });
    await visible(row);
    const askCancel = async () => {
      await row.getByRole('button', { name: text('logging.actions') }).click();
      await page.getByRole('menuitem', { name: text('wifiSales.actions.cancelVoucher') }).click();
    };
    const dialog = page.locator('dialog[open]');
    const status = async () => (await app.ipc('wifi_tickets_list', { status: null, limit: 1000 })).find((v) => v.code === soldCode.replace('-', ''))?.status;
    const statusBefore = await status();
    // The red button is not one key press away: the confirmation opens on Cancel, and Enter or a space there
    // closes it with the voucher as it was.
    for (const key of ['Enter', ' ']) {
      await askCancel();
      await visible(dialog.getByText(text('tickets.cancel_confirm')));
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), text('cancel'), 'the focus is on Cancel');
      await page.keyboard.press(key);
      await dialog.waitFor({ state: 'detached', timeout: STEP_MS });
      assert.equal(await status(), statusBefore, `${JSON.stringify(key)} on the fresh confirmation left the voucher alone`);
    }
    await askCancel();
    await visible(dialog.getByText(text('tickets.cancel_confirm')));
    await dialog.getByRole('button', { name: text('wifiSales.actions.cancelVoucher') }).click();
    await visible(page.locator('.toast', { hasText: text('wifiSales.actions.cancelSuccess') }));
    assert.notEqual(await status(), statusBefore, 'the red button cancels the voucher');
    const ledger = await app.ipc('wifi_ledger_report', { from: 0, to: 4102444800, rowLimit: null });
    assert.ok(ledger.rows.some((r) => r.kind === 'refund' && r.amount_minor !== 0), 'the ledger holds the refund');
    // a voucher that changes after the question was asked
    const plan = (await app.ipc('wifi_plans_list', { includeInactive: false }))[0];
    const methods = await app.ipc('wifi_payment_methods_list', { includeInactive: false });
    const other = await app.ipc('wifi_voucher_sell_new', { planId: plan.id, paymentMethod: methods[0].id, validityDays: null });
    await app.hook('emit', { event: 'wifi://changed', payload: null });
    const otherCode = other.code.slice(0, 3) + '-' + other.code.slice(3);
    await find(otherCode);
    const otherRow = page.locator('.vouchers-table tbody tr', { hasText: otherCode });
    await visible(otherRow);
    await otherRow.getByRole('button', { name: text('logging.actions') }).click();
    await page.getByRole('menuitem', { name: text('wifiSales.actions.cancelVoucher') }).click();
    await visible(dialog);
    assert.equal(await app.ipc('wifi_ticket_cancel', { id: other.id }), 1);
    await dialog.getByRole('button', { name: text('wifiSales.actions.cancelVoucher') }).click();
    await visible(page.locator('.toast', { hasText: text('wifiSales.actions.cancelRaceFailed') }));
    await find('');
  });

  it('disables selling while the server software runs the portal, until an administrator takes over', async () => {
    step = 'wifi take over';
    await app.hook('portal_owner', { owner: 'server' });
    await app.hook('emit', { event: 'wifi://changed', payload: null });
    const notice = page.locator('.banner', { hasText: text('wifiServerManaged') });
    await visible(notice);
    const sell = page.locator('.wifi-head').getByRole('button', { name: text('wifiSales.actions.sellAndPrint') });
    assert.equal(await sell.isDisabled(), true);
    await shot('wifi-server-managed');
    await notice.getByRole('button', { name: text('wifiSales.takeover.action') }).click();
    const dialog = page.locator('dialog[open]');
    await visible(dialog.getByText(text('wifiSales.takeover.bodyCondition')));
    await checkContrast(page, 'take-over dialog');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), text('cancel'));
    await dialog.getByRole('button', { name: text('wifiSales.takeover.confirm') }).click();
    await visible(page.locator('.toast', { hasText: text('wifiSales.takeover.done') }));
    await notice.waitFor({ state: 'detached', timeout: STEP_MS });
    assert.equal(await sell.isDisabled(), false);
  });

  it('offers to deactivate a payment method with sales, which then leaves the sell dialog', async () => {
    step = 'wifi payment methods';
    await page.locator('[data-nav="more"]').click();
    await page.locator('.rail-sheet [data-nav="settings"]').click();
    await page.getByRole('tab', { name: text('settingsTabTill') }).click();
    const row = page.locator('.payment-methods-table tbody tr[data-name="Cash"]');
    await visible(row);
    await row.getByRole('button', { name: text('logging.actions') }).click();
    await page.getByRole('menuitem', { name: text('common.delete') }).click();
    let dialog = page.locator('dialog[open]');
    await dialog.getByRole('button', { name: text('common.delete') }).click();
    dialog = page.locator('dialog[open]', { hasText: text('wifiSales.paymentMethod.inUseTitle') });
    await visible(dialog.getByText(text('wifiSales.paymentMethod.error.inUse')));
    await shot('wifi-payment-in-use');
    await dialog.getByRole('button', { name: text('campaigns.deactivate') }).click();
    await visible(row.getByText(text('common.disabled'), { exact: true }));
    await page.locator('[data-nav="wifi"]').click();
    await page.locator('.wifi-head').getByRole('button', { name: text('wifiSales.actions.sellAndPrint') }).click();
    dialog = page.locator('dialog[open]');
    await visible(dialog.locator('.plan-button').first());
    await visible(dialog.locator('.total-bar'));
    const offered = await dialog.locator('select option, [role="radio"]').allInnerTexts();
    assert.ok(offered.length > 0 && !offered.includes('Cash'), `offered: ${offered.join(', ')}`);
    await dialog.getByRole('button', { name: text('cancel'), exact: true }).click();
  });

  it('sells from a Wi-Fi screen opened a moment ago: a click before the plans are read waits for them', async () => {
    step = 'wifi plans unread';
    let release = () => undefined;
    const held = new Promise((resolve) => (release = resolve));
    const plansList = '**/ipc/wifi_plans_list';
    await page.route(plansList, async (route) => {
      await held;
      await route.continue();
    });
    try {
      // Away and back, so the screen mounts anew and reads its plans while the answer is held.
      await page.locator('[data-nav="more"]').click();
      await page.locator('.rail-sheet [data-nav="settings"]').click();
      await page.locator('[data-nav="wifi"]').click();
      await page.locator('.wifi-head').getByRole('button', { name: text('wifiSales.actions.sellAndPrint') }).click();
      release();
      const dialog = page.locator('dialog[open]');
      await visible(dialog.locator('.plan-button').first());
      assert.equal(await page.locator('.toast', { hasText: text('wifiSales.create.noActivePlan') }).count(), 0);
      await dialog.getByRole('button', { name: text('cancel'), exact: true }).click();
    } finally {
      release();
      await page.unroute(plansList);
    }
  });

  it('counts devices down, warns from 300 s, shows host names as text and keeps view and scale', async () => {
    step = 'wifi devices';
    const now = Math.floor(Date.now() / 1000);
    await gateway.control('answer', {
      path: '/api/portal/sessions',
      status: 200,
      body: JSON.stringify([
        { mac: 'aa:bb:cc:dd:ee:01', ip: '10.0.0.21', remaining_secs: 302, total_secs: 3600, last_seen: now, online_since: now - 600, started_at: now - 600 },
      ]),
    });
    await gateway.control('answer', {
      path: '/api/dhcp/leases',
      status: 200,
      body: JSON.stringify([{ mac: 'aa:bb:cc:dd:ee:01', ip: '10.0.0.21', hostname: '<img src=x onerror=alert(1)>' }]),
    });
    await page.getByRole('tab', { name: text('wifiSales.tabs.activeDevices') }).click();
    const row = page.locator('.devices-table tbody tr').first();
    await visible(row);
    assert.equal(await row.locator('.device-name').innerText(), '<img src=x onerror=alert(1)>');
    assert.equal(await page.locator('.devices-table img').count(), 0);
    const remaining = row.locator('.device-remaining');
    assert.equal(await remaining.getAttribute('data-warning'), 'false');
    // counts down between answers: below 300 s it warns
    await page.locator('.device-remaining[data-warning="true"]').waitFor({ timeout: STEP_MS });
    assert.match(await remaining.innerText(), /^00:0[45]:\d\d/);
    await shot('wifi-devices');
    await page.getByRole('button', { name: text('wifiSales.devicesView.icon'), exact: true }).click();
    await page.evaluate(() => localStorage.setItem('lumivane.wifi-devices-scale', '20'));
    await page.reload();
    await page.locator('[data-nav="wifi"]').click();
    await page.getByRole('tab', { name: text('wifiSales.tabs.activeDevices') }).click();
    await visible(page.locator('.devices-tab[data-view="icon"]'));
    assert.equal(await page.locator('.scale-value').innerText(), '50%');
  });

  const ctx = () => ({ page, app, gateway, text, visible, shot, signIn, navIds, temp, STEP_MS, ADMIN, setStep: (s) => (step = s) });
  membersSteps(ctx);
  memberSellGapSteps(ctx);
  reportsSteps(ctx);
  cashiersSteps(ctx);
  languagesSteps(ctx);
  deskSteps(ctx);
  originSteps(ctx);

  it('shows the countdown of a change applied with a deadline: Keep confirms, running out restores the old document', async () => {
    step = 'change awaiting confirmation';
    await confirmOrLetRunOut({ page, app, gateway, text, visible, shot });
  });
  devicesSteps(ctx);
  firewallSteps(ctx);
  enterSteps(ctx);
  webfilterSteps(ctx);
  connlogSteps(ctx);
  connlogGapSteps(ctx);
  lanSteps(ctx);
  fitSteps(ctx);
  realLengthSteps(ctx);
  dialogSteps(ctx);
  contrastSteps(ctx);

  it('restarts the gateway service from the power menu: restarting while it is away, then back online', async () => {
    step = 'power menu';
    await restartFromPowerMenu({ page, gateway, text, visible, shot });
  });

  it('shows the offline banner when the gateway goes silent and clears it when it answers again', async () => {
    step = 'offline banner';
    assert.ok(gateway, `no fake gateway at ${fakeBin}`);
    assert.ok(apiAvailable, NO_API);
    const banner = page.locator('.banner', { hasText: text('offlineBanner', { address: '\u2068' + gateway.address + '\u2069' }) });
    await gateway.silent();
    const started = Date.now();
    // Any gateway request notices; changing screen reads the gateway's status.
    await page.locator('[data-nav="status"]').click();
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
    // Changing screen reads the gateway's status (the previous step left the overview open).
    await page.locator('[data-nav="wifi"]').click();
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
    await checkContrast(page, 'certificate dialog');
    await assertFingerprintGroups(page);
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
    assertNavWithin(await navIds(), ['wifi', 'members', 'more', 'cashier'], ['wifi', 'more', 'cashier']);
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

  it('installs the gateway on this computer from the wizard, waits again after the time-out, offers a new password', async () => {
    step = 'install gateway';
    const signInAdmin = () => signIn(ADMIN.name, ADMIN.password);
    await installOnThisComputer({ page, app, fakeBin, temp, text, visible, shot, signInAdmin });
  });
  movingSteps(() => ({ ...ctx(), startProgram, fakeBin, gatewayLogin: GATEWAY }));

  // The installation leaves the desk on the gateway it installed; the settings steps expect the test's own fake
  // gateway connected again and nobody signed in.
  it('connects the test gateway again and signs out', async () => {
    step = 'reconnect after install';
    const probe = await app.ipc('probe', { address: gateway.address });
    await app.ipc('connect', { address: gateway.address, fingerprint: probe.fingerprint, ...GATEWAY });
    await app.ipc('cashier_logout');
    await page.reload();
    await visible(page.locator('#cashier-pick'));
  });

  backofficeSteps(it, () => ({ app, page, context, gateway, fakeDir: path.dirname(fakeBin), temp, cleanup, shotDir, signIn, admin: ADMIN, setStep: (name) => (step = name) }));
  aboutGapSteps(ctx);
  inettabsSteps(ctx);
  wanSteps(ctx);
  statusSteps(ctx);

  contrastVerdict();

  it('logged no console error and no policy violation', () => {
    step = 'end';
    assert.deepEqual(problems, []);
  });

  it('called no command that the program does not have', () => {
    assert.deepEqual(notFound, []);
  });
});
