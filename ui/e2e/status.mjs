// End-to-end steps of the internet status screen against the fake gateway: the nine summary texts, the three
// banners with "Apply" storing the same document again, every alert with the place its button leads to, the
// slow-line detector over twenty polls, and the traffic chart (rates, a late reply after a range change, no
// requests while the window is hidden). The polls run on the page's own clock, moved by the test. The steps
// expect an administrator signed in with the fake gateway connected, and leave it so.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { until } from './until.mjs';

const DOC = {
  wans: [
    { id: 'wan1', priority: 1, monitor_ip: '1.1.1.1' },
    { id: 'wan2', priority: 2, monitor_ip: '9.9.9.9' },
  ],
  load_balance: { mode: 'off' },
  lan: { address: '192.168.10.1/24' },
  dhcp: { enabled: true, range_start: '192.168.10.100', range_end: '192.168.10.199' },
  filtering: { enabled: false },
  sni_split: { full: false },
  upnp: { enabled: false },
  devices: [],
  firewall: { port_forwards: [] },
};
const RUNNING = { nat: { state: 'running', message: null }, degraded: null, setup_needed: false, shaper: { state: 'running' }, version: '3.1.0', uptime_seconds: 7500 };
const LEASES = [{ mac: 'aa:bb:cc:00:00:01', ip: '192.168.10.50', detected_kind: 'console' }];
const SNI_KEY = 'lumivane.sni-split-enabled-at';
const PATHS = ['/api/wans', '/api/dhcp/leases', '/api/filtering/status', '/api/upnp/mappings', '/api/traffic/history', '/api/status'];

function line(id, state, more = {}) {
  return { id, state, rtt_ms: 12, loss_pct: 0, target: id === 'wan1' ? '1.1.1.1' : '9.9.9.9', address: '203.0.113.7', ...more };
}
function wansReply(lines, extra = {}) {
  return { wans: lines, default_wan: 'wan1', routing_unsupported: false, route_notes: [], traffic: {}, ...extra };
}
const history = (down, up, n = 3) => ({ samples: Array.from({ length: n }, () => ({ down_bytes: down, up_bytes: up })), step_seconds: 1 });

/** Registers the steps; `ctx()` gives the run's page, program, gateway and helpers when a step runs. */
export function statusSteps(ctx) {
  let before = null;

  const helpers = () => {
    const c = ctx();
    const { page, gateway, text, visible, STEP_MS } = c;
    const answer = (path, body, status = 200) => gateway.control('answer', { path, status, body: JSON.stringify(body) });
    const fixture = (f) => gateway.control('admin/fixture', f);
    const screen = page.locator('[data-screen="status"]');
    const summary = screen.locator('.status-summary-text');
    const open = async () => {
      await page.locator('nav.rail [data-nav="wifi"]').click();
      await visible(page.locator('[data-screen="wifi"]'));
      await page.locator('nav.rail [data-nav="status"]').click();
      await visible(screen);
    };
    const summaryIs = (expected) => until(async () => (await summary.innerText()) === expected, `the summary "${expected}"`);
    const checkAgain = () => screen.locator('.status-head').getByRole('button', { name: text('internet.action.checkAgain') }).click();
    const log = async () => (await gateway.control('log')).filter((e) => e.path.startsWith('/api/'));
    const alert = (key) => screen.locator(`[data-alert="${key}"]`);
    // The devices screen; where it is not built yet, the shell shows the first screen it offers instead.
    const devices = async () => {
      const built = (await c.navIds()).includes('devices');
      await visible(page.locator(built ? '[data-screen="devices"]' : '[data-screen="wifi"]'));
    };
    return { ...c, answer, fixture, screen, summary, until, open, summaryIs, checkAgain, log, alert, devices };
  };

  it('status: shows the text of each summary rule for its fixture', async () => {
    const h = helpers();
    const { page, gateway, text, visible, answer, fixture, open, summaryIs, checkAgain, log, until, shot, setStep } = h;
    setStep('status summary');
    await gateway.control('answer', { path: '/api/config', clear: true });
    before = (await gateway.control('admin/state')).current;
    await fixture({ current: { ...before, ...DOC }, status: RUNNING });
    await answer('/api/dhcp/leases', []);
    await answer('/api/traffic/history', history(1_250_000, 250_000));
    await answer('/api/wans', wansReply([line('wan1', 'up'), line('wan2', 'up')]));

    // 1: loading, while the first line poll is held up
    await gateway.control('stall', { path: '/api/wans', ms: 1500 });
    await open();
    await summaryIs(text('setupStatusChecking'));
    await gateway.control('stall', { path: '/api/wans', ms: 0 });
    await summaryIs(text('internet.overview.summaryOk'));
    await shot('status-ok');
    const card = page.locator('[data-line="wan1"]');
    assert.match(await card.innerText(), /wan1[\s\S]*Working[\s\S]*Main/);
    assert.equal(await page.locator('.lan-card [data-fact="range"]').innerText(), '192.168.10.100 \u2013 .199');

    // 2: no status ever received
    await answer('/api/status', { error: 'internal' }, 500);
    await open();
    await summaryIs(text('genericError'));
    await gateway.control('answer', { path: '/api/status', clear: true });

    // The shell reads the gateway's status itself on each change of screen, and shows the setup wizard while it
    // says setup is needed. So its read after `open()` is awaited first, and the setup case comes after a case of
    // its own round trip: the shell must never read the setup fixture, or the wizard would hide this screen.
    const cases = [
      ['internet.overview.summaryStopped', { status: { ...RUNNING, nat: { state: 'stopped', message: null } } }, null],
      ['statusNeedsSetup', { status: { ...RUNNING, setup_needed: true } }, null],
      ['internet.strip.gatewaySilent', {}, 'silent'],
      ['wanNone', {}, wansReply([])],
      ['internet.overview.summaryAllDown', {}, wansReply([line('wan1', 'down'), line('wan2', 'down')])],
      ['internet.overview.summaryOk', {}, wansReply([line('wan1', 'up'), line('wan2', 'up')])],
    ];
    const shellReads = async () => (await log()).filter((e) => e.path === '/api/auth/session').length;
    const readsBefore = await shellReads();
    await open();
    await until(async () => (await shellReads()) > readsBefore, 'the shell read the gateway facts');
    for (const [key, fix, wans] of cases) {
      await fixture({ status: RUNNING, ...fix });
      if (wans === 'silent') await answer('/api/wans', { error: 'internal' }, 500);
      else if (wans) await answer('/api/wans', wans);
      await checkAgain();
      await summaryIs(text(key));
    }
    // 9: one line in trouble, by its role
    await answer('/api/wans', wansReply([line('wan1', 'up'), line('wan2', 'degraded', { loss_pct: 3.5 })]));
    await checkAgain();
    await summaryIs(text('internet.overview.summaryLineTrouble', { role: text('internet.overview.roleBackup') }));
    await visible(page.locator('[data-line="wan2"] .loss-trouble', { hasText: '3.5%' }));
    await shot('status-line-trouble');
  });

  it('status: shows the degraded, NAT-failed and route-note banners; "Apply" stores the same document again', async () => {
    const h = helpers();
    const { page, gateway, text, visible, answer, fixture, screen, checkAgain, log, shot, setStep } = h;
    setStep('status banners');
    await fixture({ status: { ...RUNNING, degraded: 'bridge br0 missing', nat: { state: 'failed', message: 'table nat <missing>' } } });
    await answer(
      '/api/wans',
      wansReply([line('wan1', 'up'), line('wan2', 'up')], {
        route_notes: [{ code: 'line_no_gateway', wan_id: 'wan2' }, { code: 'route_cap' }, { code: 'other' }],
      }),
    );
    await checkAgain();
    const degraded = screen.locator('.banner-danger', { hasText: text('internet.nat.degradedTitle') });
    await visible(degraded);
    await visible(degraded.getByText(text('internet.nat.degradedDetail', { message: 'bridge br0 missing' }), { exact: true }));
    const failed = screen.locator('.banner-danger', { hasText: text('internet.nat.failedTitle') });
    await visible(failed.getByText(text('internet.nat.failedDetail', { message: text('internet.nat.detailUnknown') }), { exact: true }));
    const notes = screen.locator('.banner-warning', { hasText: '3 routing notes from the gateway' });
    await visible(notes.getByText(text('internet.routingNotes.lineNoGateway', { wan: 'wan2' }), { exact: true }));
    await visible(notes.getByText(text('internet.routingNotes.routeCap'), { exact: true }));
    assert.equal(await notes.getByText(text('internet.routingNotes.generic')).count(), 0, 'only the first two notes');
    await shot('status-banners');

    const document = (await gateway.control('admin/state')).current;
    const from = (await log()).length;
    await degraded.getByRole('button', { name: text('internet.nat.reapply'), exact: true }).click();
    await visible(page.locator('.toast', { hasText: text('internet.nat.reappliedToast') }));
    // then the status refresh reads the document again; a refresh of the screen already under way may read it
    // just before the re-apply does, so the re-apply's own read is the one right before its write
    const traffic = (await log())
      .slice(from)
      .filter((e) => e.path === '/api/config' || e.path === '/api/apply' || e.path === '/api/confirm');
    const put = traffic.findIndex((e) => e.method === 'PUT');
    const writes = traffic.slice(Math.max(put - 1, 0), put + 3);
    assert.deepEqual(
      writes.map((e) => `${e.method} ${e.path}`),
      ['GET /api/config', 'PUT /api/config', 'POST /api/apply', 'POST /api/confirm'],
    );
    assert.deepEqual(JSON.parse(writes[1].body), document, 'the document is written unchanged');
    assert.match(writes[1].query, /^revision=\d+$/);
    assert.equal(writes[2].query, writes[3].query);
    const state = await gateway.control('admin/state');
    assert.equal(state.pending, null);
    assert.deepEqual(state.current, document);

    await notes.getByRole('button', { name: text('internet.overview.openLines') }).click();
    await page.locator('[data-screen="internet"] .tab-panel[data-tab="wan"]').waitFor({ state: 'attached' });
    await fixture({ status: RUNNING });
    await answer('/api/wans', wansReply([line('wan1', 'up'), line('wan2', 'up')]));
  });

  it('status: raises each alert rule, and each button leads to its place', async () => {
    const h = helpers();
    const { page, text, visible, answer, fixture, screen, open, alert, log, until, shot, setStep, STEP_MS, devices } = h;
    setStep('status alerts');
    const doc = {
      ...before,
      ...DOC,
      wans: [
        { id: 'wan1', priority: 1, monitor_ip: '1.1.1.1' },
        { id: 'wan2', priority: 2 },
      ],
      filtering: { enabled: true },
      upnp: { enabled: true, denied_groups: ['guests'] },
      devices: [{ mac: 'aa:bb:cc:00:00:01', name: 'Lounge console', group: 'guests', kind: 'console' }],
      sni_split: { full: true },
    };
    await fixture({ current: doc, status: { ...RUNNING, shaper: { state: 'failed' } } });
    await answer('/api/dhcp/leases', LEASES);
    await answer('/api/filtering/status', { dns: { state: 'failed' }, lists: { state: 'error' } });
    await answer('/api/upnp/mappings', { error: 'internal' }, 500);
    await answer('/api/wans', wansReply([line('wan1', 'down'), line('wan2', 'up', { address: '' })], { default_wan: 'wan2' }));
    await page.evaluate(([key, now]) => localStorage.setItem(key, String(now)), [SNI_KEY, Date.now()]);
    await open();
    // "Needs action" first, then "Worth a look", each in the order of the rules
    const keys = ['lineDown', 'filterFailed', 'shaperFailed', 'console', 'addressUnknown', 'portsUnknown', 'sniFollowUp', 'noTestAddress', 'listsError'];
    await visible(alert('listsError'));
    assert.deepEqual(await screen.locator('[data-alert]').evaluateAll((els) => els.map((e) => e.getAttribute('data-alert'))), keys);
    await visible(alert('lineDown').getByText(text('internet.att.lineDown', { name: '\u2068wan1\u2069', backup: '\u2068wan2\u2069' }), { exact: true }));
    await visible(alert('console').getByText(text('internet.att.consoleMaybe', { name: '\u2068Lounge console\u2069' }), { exact: true }));
    await shot('status-alerts');

    // the tabs' own contents land separately: the panel of the chosen tab is enough here
    const internetTab = (tab) => page.locator(`[data-screen="internet"] .tab-panel[data-tab="${tab}"]`).waitFor({ state: 'attached' });
    const leadsTo = [
      ['lineDown', 'internet.action.openWan', () => internetTab('wan')],
      ['console', 'internet.action.enableUpnp', () => internetTab('outsideAccess')],
      ['filterFailed', 'internet.action.openOptions', () => internetTab('options')],
      ['shaperFailed', 'internet.action.openDevices', devices],
      ['portsUnknown', 'internet.action.openOutsideAccess', () => internetTab('outsideAccess')],
      ['sniFollowUp', 'internet.action.turnItOff', () => internetTab('options')],
      ['noTestAddress', 'internet.action.openWan', () => internetTab('wan')],
    ];
    for (const [key, label, arrived] of leadsTo) {
      await open();
      await alert(key).getByRole('button', { name: text(label), exact: true }).click();
      await arrived();
    }
    // "Check again" reads the gateway again and stays
    await open();
    await visible(alert('addressUnknown'));
    const from = (await log()).length;
    await alert('addressUnknown').getByRole('button', { name: text('internet.action.checkAgain') }).click();
    await until(async () => (await log()).slice(from).some((e) => e.path === '/api/status'), 'a status request');
    await visible(screen);
    assert.equal(await alert('listsError').getByRole('button').count(), 0, 'the lists row has no button');
    // "Sites load fine" forgets the time and the row goes
    await alert('sniFollowUp').getByRole('button', { name: text('internet.action.sitesLoadFine') }).click();
    await alert('sniFollowUp').waitFor({ state: 'detached', timeout: STEP_MS });
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), SNI_KEY), null);
    // no line up
    await answer('/api/wans', wansReply([line('wan1', 'down'), line('wan2', 'down')]));
    await open();
    await visible(alert('noLineUp'));
    assert.equal(await alert('lineDown').count(), 0);
    await alert('noLineUp').getByRole('button', { name: text('internet.action.openWan') }).click();
    await internetTab('wan');

    await fixture({ current: { ...before, ...DOC }, status: RUNNING });
    for (const path of ['/api/filtering/status', '/api/upnp/mappings']) await h.gateway.control('answer', { path, clear: true });
    await answer('/api/dhcp/leases', []);
  });

  it('status: the slow-line detector raises at 14 bad polls of 20 and not at 13; a full line; the traffic chart', async () => {
    const h = helpers();
    const { page, gateway, text, visible, answer, screen, open, alert, log, until, shot, setStep, devices } = h;
    setStep('status slow line');
    // From here the page's timers run on a clock that the test moves. The page also notes each application
    // event after its listeners ran, so a step knows when the page has heard one.
    await page.addInitScript(() => {
      const Original = window.EventSource;
      window.__heard = [];
      window.EventSource = class extends Original {
        addEventListener(type, listener, options) {
          return super.addEventListener(
            type,
            (e) => {
              listener(e);
              window.__heard.push(`${type} ${e.data}`);
            },
            options,
          );
        }
      };
    });
    await page.clock.install({ time: Date.now() });
    await page.reload();
    await visible(page.locator('.app-grid'));
    await page.clock.pauseAt(Date.now() + 1000);
    // Effects run after the next frame, which the paused clock holds back: let a little time pass.
    const flush = () => page.clock.runFor(20);
    const untilFlushing = (probe, what) =>
      until(async () => {
        if (await probe()) return true;
        await flush();
        return false;
      }, what);
    let rtt = 20;
    const runPolls = async (polls) => {
      for (let k = 0; k < polls.length; k++) {
        rtt++;
        const { loss, traffic } = polls[k];
        await answer('/api/wans', wansReply([line('wan1', 'up', { loss_pct: loss, rtt_ms: rtt })], traffic ? { traffic: { wan1: traffic } } : {}));
        if (k === 0) await open().then(flush);
        else await page.clock.runFor(3000);
        await visible(screen.locator('[data-line="wan1"] [data-fact="latency"]', { hasText: `${rtt} ms` }));
      }
    };
    const good = { loss: 0 };
    const bad = { loss: 5 };
    await runPolls([...Array(7).fill(good), ...Array(13).fill(bad)]);
    await visible(screen.getByText(text('internet.att.allGood'), { exact: true }));
    assert.equal(await alert('slowLine').count(), 0, '13 bad polls of 20 raise nothing');

    await runPolls([...Array(6).fill(good), ...Array(14).fill(bad)]);
    await visible(alert('slowLine').getByText(text('internet.att.slowLine', { name: '\u2068wan1\u2069', pct: 5 }), { exact: true }));
    await shot('status-slow-line');
    await alert('slowLine').getByRole('button', { name: text('internet.action.seeWhoUses') }).click();
    await devices();

    await runPolls(Array(5).fill({ loss: 5, traffic: { down_bps: 300_000, up_bps: 1000, peak_down_bps: 400_000 } }));
    await visible(alert('lineFull').getByText(text('internet.att.lineFull', { name: '\u2068wan1\u2069' }), { exact: true }));
    await alert('lineFull').getByRole('button', { name: text('internet.action.seeWhoUses') }).click();
    await devices();

    // the chart: 1,250,000 bytes/s is 10 Mb/s
    setStep('status traffic chart');
    await answer('/api/wans', wansReply([line('wan1', 'up'), line('wan2', 'up')]));
    await open();
    await flush();
    const chart = screen.locator('.traffic-chart');
    const now = chart.locator('.traffic-now');
    const reads = (down, up) => text('internet.traffic.now', { down: `\u2066${down}\u2069`, up: `\u2066${up}\u2069` });
    await untilFlushing(async () => (await now.count()) > 0 && (await now.innerText()) === reads('10 Mb/s', '2 Mb/s'), 'the rates of 1,250,000 and 250,000 bytes/s');
    await visible(chart.locator('svg polygon.area-down'));
    await shot('status-traffic');

    // a reply that arrives after the range changed is dropped
    await gateway.control('answer', { path: '/api/traffic/history', status: 200, body: JSON.stringify(history(6_250_000, 0)), times: 1 });
    await gateway.control('stall', { path: '/api/traffic/history', ms: 2500 });
    const lateReply = page.waitForResponse((r) => r.url().includes('/ipc/api') && (r.request().postData() ?? '').includes('range=1h'));
    await chart.getByRole('radio', { name: text('internet.traffic.range1h') }).click();
    await flush();
    await until(async () => (await log()).some((e) => e.path === '/api/traffic/history' && e.query === 'range=1h'), 'the 1 hour request');
    await gateway.control('stall', { path: '/api/traffic/history', ms: 0 });
    await answer('/api/traffic/history', history(2_500_000, 0));
    await chart.getByRole('radio', { name: text('internet.traffic.range24h') }).click();
    await flush();
    await untilFlushing(async () => (await now.innerText()) === reads('20 Mb/s', '0 Mb/s'), 'the 24 hour reply');
    await lateReply;
    await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    assert.equal(await now.innerText(), reads('20 Mb/s', '0 Mb/s'), 'the late 1 hour reply was dropped');

    // nothing is asked while the window is hidden; each held tick runs once when it is shown
    setStep('status hidden window');
    // The page's own record of the gateway requests it starts, counted where they are made.
    await page.evaluate(() => {
      const original = window.fetch;
      window.__gatewayCalls = 0;
      window.fetch = function (input, init) {
        if (String(input).includes('/ipc/api')) window.__gatewayCalls++;
        return original.call(this, input, init);
      };
    });
    const calls = () => page.evaluate(() => window.__gatewayCalls);
    await h.app.hook('emit', { event: 'app://visibility', payload: false });
    await until(() => page.evaluate(() => window.__heard.includes('app://visibility false')), 'the page hearing it is hidden');
    const hiddenFrom = await calls();
    await page.clock.runFor(30_000);
    assert.equal(await calls(), hiddenFrom, 'no request while hidden');
    const shownFrom = (await log()).length;
    await h.app.hook('emit', { event: 'app://visibility', payload: true });
    await until(async () => {
      const paths = (await log()).slice(shownFrom).map((e) => e.path);
      return ['/api/traffic/history', '/api/wans', '/api/status'].every((p) => paths.includes(p));
    }, 'the held polls after showing the window');
    // Time flows again, from the real time, for the steps that follow.
    await page.clock.resume();
    await page.clock.setSystemTime(Date.now());

    for (const path of PATHS) await gateway.control('answer', { path, clear: true });
    await h.fixture({ current: before, status: RUNNING });
  });
}
