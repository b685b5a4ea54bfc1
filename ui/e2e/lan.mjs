// End-to-end steps of the network setup, local network and gateway update screens against the fake gateway.
// The steps that wait on the page's own timers (the 11 s status wait of the setup, the countdown running out, the
// 5 minutes of silence while the gateway installs an update) run in a second browser whose clock the test moves.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { ownBrowser } from './own_browser.mjs';
import { until } from './until.mjs';

/** Waits until the document read that follows the latest confirmation has reached the gateway. */
async function rereadAfterConfirm(gateway) {
  await until(async () => {
    const log = await gateway.control('log');
    const confirmed = log.findLastIndex((r) => r.method === 'POST' && r.path === '/api/confirm');
    return log.slice(confirmed + 1).some((r) => r.method === 'GET' && r.path === '/api/config');
  }, 'the document read after the confirmation');
}

const ADAPTERS = [
  { if_index: 3, name: 'eth0', description: 'Onboard Ethernet', is_virtual: false, connected: true, gateway: '10.1.1.1', ipv4: [['10.1.1.7', 24]] },
  { if_index: 5, name: 'eth1', description: 'USB Ethernet', is_virtual: false, connected: true, gateway: null, ipv4: [] },
  { if_index: 7, name: 'wlan0', description: 'Wireless', is_virtual: false, connected: true, gateway: '10.2.2.1', ipv4: [['10.2.2.9', 24]] },
  { if_index: 8, name: 'tun0', description: 'VPN', is_virtual: true, connected: true, gateway: '10.3.3.1', ipv4: [] },
];
const DETECT = {
  detection: { wan: 3, lan: 5, mode: 'router' },
  proposed: {
    lan: { address: '192.168.10.1/24' },
    dhcp: { range_start: '192.168.10.100', range_end: '192.168.10.200' },
    dns: { forwarders: ['1.1.1.1', '9.9.9.9'] },
  },
};
/** A gateway that has never been set up: no WAN line, no interface tied to an adapter. */
const FRESH = { portal: { enabled: true, listen_port: 8080 }, lan: { interface: 'lan0', address: '127.0.0.1/24' } };
/** The same gateway once set up; the LAN address stays the one this computer reaches it at. */
const SET_UP = {
  portal: { enabled: true, listen_port: 8080 },
  interfaces: [
    { name: 'wan0', os_id: '3' },
    { name: 'lan0', os_id: '5' },
  ],
  wans: [{ id: 'wan1', interface: 'wan0' }],
  lan: { interface: 'lan0', address: '127.0.0.1/24' },
  dhcp: {
    enabled: true,
    range_start: '127.0.0.100',
    range_end: '127.0.0.200',
    lease_seconds: 86400,
    dns_servers: [],
    static_maps: [{ ip: '127.0.0.50', mac: 'aa:bb:cc:dd:ee:50' }],
  },
  dns: { forwarders: ['1.1.1.1'] },
  devices: [{ mac: 'aa:bb:cc:dd:ee:01', fixed_ip: '127.0.0.150' }, { mac: 'aa:bb:cc:dd:ee:02', fixed_ip: null }],
};
const PENDING_UPDATE = { version: '2.5.0', size_bytes: 12_345_678, notes: 'Faster portal pages.', mandatory: false, remaining_secs: null, deadline_at: null, applying: false };

/** Registers the steps; `ctx()` gives the run's page, program, gateway and helpers when a step runs. */
export function lanSteps(ctx) {
  let before = null;

  const open = async (page, visible, id) => {
    // Leaving first makes the screen load again.
    await page.locator('nav.rail [data-nav="status"]').click();
    await visible(page.locator('[data-screen="status"]'));
    await page.locator('[data-nav="more"]').click();
    await page.locator(`.rail-sheet [data-nav="${id}"]`).click();
    await visible(page.locator(`[data-screen="${id}"]`));
  };
  // The fake's request log is shared with the other steps: each check reads the part after its own mark.
  let mark = 0;
  const markLog = async (gateway) => {
    mark = (await gateway.control('log')).length;
  };
  const requests = async (gateway, method, path) =>
    (await gateway.control('log')).slice(mark).filter((r) => r.method === method && r.path === path);

  it('network setup: shows the proposal, and each answer of the automatic setup gives its outcome', async () => {
    const { page, gateway, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('network setup');
    await gateway.control('answer', { path: '/api/config', clear: true });
    before = (await gateway.control('admin/state')).current;
    await gateway.control('answer', { path: '/api/wans', status: 200, body: JSON.stringify({ wans: [{ id: 'wan1', address: '10.1.1.7' }] }) });
    await gateway.control('admin/lan', { adapters: ADAPTERS, detect: DETECT, setup_document: SET_UP, auto_mode: 'done' });
    await gateway.control('admin/fixture', { current: FRESH });
    await open(page, visible, 'setup');
    const screen = page.locator('[data-screen="setup"]');
    await visible(screen.getByText(text('setupModeRouter'), { exact: true }));
    await visible(screen.locator('[data-side="setupWan"]', { hasText: 'eth0' }));
    await visible(screen.locator('[data-side="setupLan"]', { hasText: 'eth1' }));
    // wlan0 could reach the internet too; the virtual tun0 does not count.
    await visible(screen.getByText('1 other adapter could also reach the internet.'));
    await visible(screen.getByText('\u2068192.168.10.100\u2069 to \u2068192.168.10.200\u2069', { exact: true }));
    assert.equal(await screen.locator('.setup-adapters tbody tr').count(), 4);
    await shot('setup-proposal');
    const install = screen.getByRole('button', { name: text('setupInstall'), exact: true });

    // Set up at once, nothing left to confirm: confirmed without apply or confirm, and on to the overview.
    await markLog(gateway);
    await install.click();
    await visible(page.locator('[data-screen="status"]'));
    assert.equal((await requests(gateway, 'POST', '/api/setup/auto')).length, 1);
    assert.equal((await requests(gateway, 'POST', '/api/apply')).length, 0);
    assert.equal((await requests(gateway, 'POST', '/api/confirm')).length, 0);
    await open(page, visible, 'setup');
    await visible(screen.locator('.setup-wans tbody tr', { hasText: 'eth0' }));
    await visible(screen.locator('.setup-wans tbody tr', { hasText: '10.1.1.7' }));
    await visible(screen.locator('.setup-lan-facts', { hasText: '127.0.0.1/24' }));
    await shot('setup-overview');

    // Awaiting confirmation: no apply, confirmed with the revision of the answer.
    await gateway.control('admin/fixture', { current: FRESH });
    await gateway.control('admin/lan', { auto_mode: 'awaiting' });
    await markLog(gateway);
    await open(page, visible, 'setup');
    await install.click();
    await visible(page.locator('[data-screen="status"]'));
    let state = await gateway.control('admin/state');
    assert.equal(state.pending, null);
    assert.deepEqual(state.current.wans, SET_UP.wans);
    assert.equal((await requests(gateway, 'POST', '/api/apply')).length, 0);
    const confirms = await requests(gateway, 'POST', '/api/confirm');
    assert.equal(confirms.length, 1);
    assert.match(confirms[0].query, /^revision=\d+$/);

    // Written but not applied: the desk applies, then confirms with the revision the apply answered.
    await gateway.control('admin/fixture', { current: FRESH });
    await gateway.control('admin/lan', { auto_mode: 'pending' });
    await markLog(gateway);
    await open(page, visible, 'setup');
    await install.click();
    await visible(page.locator('[data-screen="status"]'));
    const applies = await requests(gateway, 'POST', '/api/apply');
    assert.equal(applies.length, 1);
    const applied = (await requests(gateway, 'POST', '/api/confirm'))[0];
    assert.equal(applied?.query, applies[0].query, 'the revision applied is the one confirmed');
    assert.deepEqual((await gateway.control('admin/state')).current.wans, SET_UP.wans);

    // No usable adapter: the setup button is disabled until Check again.
    await gateway.control('admin/fixture', { current: FRESH });
    await gateway.control('admin/lan', { auto_mode: 'no_adapter' });
    await open(page, visible, 'setup');
    await install.click();
    await visible(screen.getByText(text('setupNoUsableAdapter'), { exact: true }));
    assert.equal(await install.isDisabled(), true);
    await shot('setup-no-adapter');
    await screen.getByRole('button', { name: text('setupCheckAgain'), exact: true }).click();
    await screen.getByText(text('setupNoUsableAdapter'), { exact: true }).waitFor({ state: 'detached', timeout: STEP_MS });
    assert.equal(await install.isDisabled(), false);

    // 500 with the old settings not back: degraded.
    await gateway.control('admin/lan', { auto_mode: 'degraded' });
    await install.click();
    await visible(screen.locator('[data-outcome="degraded"]', { hasText: text('setupDegraded') }));
    await gateway.control('admin/lan', { auto_mode: 'failed' });
    await install.click();
    await visible(screen.locator('[data-outcome="notCompleted"]', { hasText: text('setupNotCompleted') }));

    // The confirmation refused: failed, and the change is left to the gateway's own roll-back.
    await gateway.control('admin/lan', { auto_mode: 'awaiting' });
    await gateway.control('answer', { path: '/api/confirm', status: 409, body: '{"error":"revision_mismatch"}', times: 1 });
    await install.click();
    await visible(screen.locator('[data-outcome="failed"]', { hasText: text('setupFailed') }));
    await shot('setup-failed');
    state = await gateway.control('admin/fixture', { pending: null, current: FRESH });
    assert.equal(state.pending, null);
  });

  it('local network: checks, the range that follows the network, a name-server change confirmed at once', async () => {
    const { page, gateway, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('local network');
    await gateway.control('admin/fixture', { current: SET_UP, confirm_seconds: 60 });
    await open(page, visible, 'localNetwork');
    const screen = page.locator('[data-screen="localNetwork"]');
    const address = screen.locator('#lan-address');
    await visible(address);
    assert.equal(await address.inputValue(), '127.0.0.1');
    assert.equal(await screen.locator('#lan-size').inputValue(), '24');
    assert.equal(await screen.locator('#lan-start').inputValue(), '127.0.0.100');
    await visible(screen.getByText(text('lanRangeCount', { count: 101 }), { exact: true }));
    await visible(screen.getByText('1 device with a fixed address lies inside this range. The gateway keeps their addresses free.'));
    const apply = screen.getByRole('button', { name: text('setupApply'), exact: true });
    const cancel = screen.getByRole('button', { name: text('cancel'), exact: true });
    assert.equal(await apply.isDisabled(), true, 'nothing changed yet');
    await shot('local-network');

    await address.fill('127.0.0.255');
    await visible(screen.getByText(text('internet.validation.ipv4'), { exact: true }));
    assert.equal(await apply.isDisabled(), true);
    // A new network: the range moves along, and the two fixed addresses left behind block the change.
    await address.fill('10.0.0.1');
    await address.dispatchEvent('change');
    assert.equal(await screen.locator('#lan-start').inputValue(), '10.0.0.100');
    assert.equal(await screen.locator('#lan-end').inputValue(), '10.0.0.200');
    await visible(screen.getByText(text('lanRangeMoved'), { exact: true }));
    await visible(screen.getByText('2 fixed addresses are outside the new network. Change or remove them first.'));
    assert.equal(await apply.isDisabled(), true);
    await shot('local-network-moved');
    await cancel.click();
    assert.equal(await address.inputValue(), '127.0.0.1');
    await screen.getByText(text('lanRangeMoved'), { exact: true }).waitFor({ state: 'detached', timeout: STEP_MS });

    // Name servers only: applied and confirmed without asking.
    await markLog(gateway);
    await screen.locator('.lan-advanced summary').click();
    await screen.locator('#lan-forwarders').fill('9.9.9.9,  1.0.0.1');
    await apply.click();
    await visible(screen.getByText(text('setupSaved'), { exact: true }));
    assert.equal(await page.locator('dialog[open]').count(), 0);
    const state = await gateway.control('admin/state');
    assert.deepEqual(state.current.dns.forwarders, ['9.9.9.9', '1.0.0.1']);
    assert.deepEqual(state.current.dhcp.dns_servers, []);
    assert.equal(state.pending, null);
    assert.deepEqual(state.current.devices, SET_UP.devices, 'the rest of the document is carried through');
    assert.equal((await requests(gateway, 'POST', '/api/confirm')).length, 1);
  });

  it('local network: a risky change asks first, names this computer, and waits: Keep confirms, roll back restores', async () => {
    const { page, gateway, text, visible, shot, setStep, STEP_MS } = ctx();
    setStep('local network risky');
    const screen = page.locator('[data-screen="localNetwork"]');
    const address = screen.locator('#lan-address');
    const apply = screen.getByRole('button', { name: text('setupApply'), exact: true });
    const banner = screen.locator('.countdown-banner');
    let state = await gateway.control('admin/state');
    const confirms = state.confirms;
    const rollbacks = state.rollbacks;

    // The screen reads the document again after the last step's confirmation; an address typed before that read
    // lands is put back by it. Wait for the read to reach the gateway, then type until the address holds.
    await rereadAfterConfirm(gateway);
    await until(async () => {
      await address.fill('127.0.0.2');
      await address.dispatchEvent('change');
      await page.waitForTimeout(100);
      return (await address.inputValue()) === '127.0.0.2' && (await apply.isEnabled());
    }, 'the new address stays');
    await apply.click();
    const dialog = page.locator('dialog[open]');
    await visible(dialog.getByText(text('lanRiskTitle'), { exact: true }));
    await visible(dialog.locator('tr[data-row="setupLocalAddress"]', { hasText: '127.0.0.2/24' }));
    await visible(dialog.getByText(text('lanRiskThisComputer', { address: '\u2068127.0.0.2\u2069' }), { exact: true }));
    await shot('local-network-risk');
    await dialog.getByRole('button', { name: text('setupApply'), exact: true }).click();
    await visible(banner);
    await shot('local-network-countdown');
    state = await gateway.control('admin/state');
    assert.equal(state.pending?.lan.address, '127.0.0.2/24', 'applied and waiting for the confirmation');
    await banner.getByRole('button', { name: text('setupConfirmKeep'), exact: true }).click();
    await visible(screen.getByText(text('setupSaved'), { exact: true }));
    state = await gateway.control('admin/state');
    assert.equal(state.current.lan.address, '127.0.0.2/24');
    assert.equal(state.confirms, confirms + 1);
    assert.equal(await address.inputValue(), '127.0.0.2', 'loaded again from the gateway');

    // DHCP off is risky: asked, then put back by the user. The screen reads the document again after the
    // confirmation; a switch flipped before that read lands is put back by it, so flip it until it holds.
    await rereadAfterConfirm(gateway);
    await until(async () => {
      await screen.locator('#lan-dhcp').uncheck();
      await page.waitForTimeout(100);
      return !(await screen.locator('#lan-dhcp').isChecked()) && (await apply.isEnabled());
    }, 'the DHCP switch stays off');
    await apply.click();
    await visible(dialog.locator('tr[data-row="lanDhcpSection"]', { hasText: text('lanRiskOff') }));
    assert.equal(await dialog.getByText(text('lanRiskThisComputer', { address: '\u2068127.0.0.2\u2069' })).count(), 0);
    await dialog.getByRole('button', { name: text('setupApply'), exact: true }).click();
    await visible(banner);
    await banner.getByRole('button', { name: text('setupConfirmRollback'), exact: true }).click();
    await visible(screen.getByText(text('setupRolledBack'), { exact: true }));
    state = await gateway.control('admin/state');
    assert.equal(state.current.dhcp.enabled, true);
    assert.equal(state.pending, null);
    assert.equal(state.rollbacks, rollbacks + 1);
    await banner.waitFor({ state: 'detached', timeout: STEP_MS });
  });

  it('gateway updates: the status lines, a mode change that fails, approval', async () => {
    const { page, gateway, text, visible, shot, setStep } = ctx();
    setStep('gateway updates');
    await gateway.control('admin/update', { reset: true, state: 'ready', pending: PENDING_UPDATE, last_check_at: 1767225600 });
    await open(page, visible, 'updates');
    const screen = page.locator('[data-screen="updates"]');
    const line = (key) => screen.locator(`.update-line[data-line="${key}"]`);
    await visible(line('updateWaitingQuiet'));
    assert.match(await screen.locator('.update-available').innerText(), /^Version \u20682\.5\.0\u2069 is available · 12\.3 MB\s+Faster portal pages\.$/);
    await shot('updates-ready');
    const lines = [
      [{ supported: false }, 'updateManualOnly'],
      [{ supported: true, state: 'awaiting_approval' }, 'updateWaitingApproval'],
      [{ state: 'downloading', pending: { ...PENDING_UPDATE, mandatory: true, remaining_secs: 0 } }, 'updateRequiredNow'],
      [{ state: 'ready', pending: { ...PENDING_UPDATE, mandatory: true, remaining_secs: 3600, deadline_at: 1767229200 } }, 'updateRequiredAt'],
      [{ state: 'checking', pending: null }, 'updateChecking'],
      [{ state: 'downloading', pending: PENDING_UPDATE, download: { version: '2.5.0', received_bytes: 1, total_bytes: 4 } }, 'updateDownloading'],
      [{ state: 'applying', download: null }, 'updateApplying'],
      [{ state: 'idle', pending: null, last_result: { outcome: 'installed', version: '2.5.0', from_version: '2.4.0' } }, 'updateLastInstalled'],
      [{ last_result: { outcome: 'rolled_back', version: '2.5.0', from_version: '2.4.0' } }, 'updateLastRolledBack'],
      [{ last_result: { outcome: 'failed', version: '2.5.0', from_version: '2.4.0' } }, 'updateLastFailed'],
      [{ last_result: null }, 'updateUpToDate'],
    ];
    const check = screen.getByRole('button', { name: text('updateCheckNow'), exact: true });
    for (const [fields, key] of lines) {
      await gateway.control('admin/update', fields);
      // Opening the screen reads the state at once.
      await open(page, visible, 'updates');
      await visible(line(key));
      if (key === 'updateManualOnly') {
        assert.equal(await screen.getByRole('button', { name: text('updateNow'), exact: true }).count(), 0);
        assert.equal(await screen.getByRole('button', { name: text('updateApprove'), exact: true }).count(), 0);
        assert.equal(await check.isVisible(), true);
      }
      if (key === 'updateDownloading') {
        assert.equal(await line(key).innerText(), 'Downloading version 2.5.0\u2026 25%');
        assert.equal(await check.isDisabled(), true);
      }
    }
    await shot('updates-up-to-date');

    // A mode change the gateway refuses: the previous mode comes back.
    const mode = screen.locator('#update-mode');
    assert.equal(await mode.inputValue(), 'automatic');
    await gateway.control('answer', { path: '/api/update/mode', status: 500, body: '{"error":"broken"}', times: 1 });
    await mode.selectOption('server_approved');
    await visible(screen.getByText(text('genericError'), { exact: true }));
    assert.equal(await mode.inputValue(), 'automatic');
    await mode.selectOption('server_approved');
    await until(async () => (await gateway.control('admin/update')).modes.length === 1, 'the mode change');
    assert.deepEqual((await gateway.control('admin/update')).modes, ['server_approved']);
    await open(page, visible, 'updates');
    await visible(line('updateUpToDate'));
    assert.equal(await mode.inputValue(), 'server_approved');

    // Approval of a waiting update.
    await gateway.control('admin/update', { state: 'awaiting_approval', pending: PENDING_UPDATE });
    await check.click();
    await visible(line('updateWaitingApproval'));
    await screen.getByRole('button', { name: text('updateApprove'), exact: true }).click();
    await visible(line('updateWaitingQuiet'));
    assert.equal((await gateway.control('admin/update')).approves, 1);
  });

  it('on the page clock: the setup gives up after 11 s of silence, a countdown runs out, an update rides out the restart', async () => {
    const { app, gateway, text, visible, setStep, ADMIN, page: mainPage } = ctx();
    setStep('lan page clock');
    // The main page leaves the updates screen, whose poll would meet the gateway while it is silent below.
    await mainPage.locator('nav.rail [data-nav="status"]').click();
    await visible(mainPage.locator('[data-screen="status"]'));
    const { browser, context, page, problems, shot } = await ownBrowser((c) => c.clock.install());
    try {
      await page.goto(app.url);
      await visible(page.locator('.app-grid, #cashier-pick').first());
      if (await page.locator('#cashier-pick').count()) {
        await page.locator('#cashier-pick').selectOption({ label: ADMIN.name });
        await page.locator('#cashier-password').fill(ADMIN.password);
        await page.locator('#cashier-password').press('Enter');
        await visible(page.locator('.app-grid'));
      }
      const pause = async () => page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);

      // Setup: the gateway's status stays silent after the setup; after 11 s the screen calls it unreachable.
      await gateway.control('admin/fixture', { pending: null, current: FRESH });
      await gateway.control('admin/lan', { auto_mode: 'awaiting' });
      await open(page, visible, 'setup');
      const setup = page.locator('[data-screen="setup"]');
      await visible(setup.getByRole('button', { name: text('setupInstall'), exact: true }));
      await pause();
      await markLog(gateway);
      await gateway.control('admin/no_answer', { path: '/api/status', times: -1 });
      await setup.getByRole('button', { name: text('setupInstall'), exact: true }).click();
      await visible(setup.getByText(text('changeChecking'), { exact: true }));
      await shot('setup-checking');
      const outcome = setup.locator('[data-outcome="unreachable"]');
      let advanced = 0;
      while (!(await outcome.count())) {
        assert.ok(advanced < 20_000, 'the setup did not give up within 20 s of the page clock');
        await page.clock.fastForward(1_000);
        advanced += 1_000;
        await until(async () => (await requests(gateway, 'GET', '/api/status')).length > 0, 'a status read');
      }
      assert.ok(advanced >= 10_000, `gave up after ${advanced} ms`);
      await visible(outcome.getByText(text('setupUnreachable'), { exact: true }));
      assert.equal((await requests(gateway, 'POST', '/api/confirm')).length, 0, 'nothing to confirm without a status');
      await gateway.control('admin/no_answer', { path: '/api/status', times: 0 });
      await page.clock.resume();
      await gateway.control('admin/fixture', { pending: null, current: SET_UP });

      // Local network: nobody answers the countdown; when it runs out the change counts as not kept.
      await open(page, visible, 'localNetwork');
      const lan = page.locator('[data-screen="localNetwork"]');
      await visible(lan.locator('#lan-address'));
      await lan.locator('#lan-address').fill('127.0.0.3');
      await lan.locator('#lan-address').dispatchEvent('change');
      await lan.getByRole('button', { name: text('setupApply'), exact: true }).click();
      await page.locator('dialog[open]').getByRole('button', { name: text('setupApply'), exact: true }).click();
      await visible(lan.locator('.countdown-banner'));
      await pause();
      // The gateway's own clock passes the deadline, and so does the page's.
      await gateway.control('admin/clock', { advance_ms: 60_000 });
      await page.clock.runFor(61_000);
      await visible(lan.getByText(text('setupRolledBack'), { exact: true }));
      await page.clock.resume();
      await until(async () => (await lan.locator('#lan-address').count()) && (await lan.locator('#lan-address').inputValue()) === '127.0.0.1', 'the old address loaded again');
      assert.equal((await gateway.control('admin/state')).pending, null);

      // Updates: "Update now" shows applying and reads every 2 s for 90 s while the gateway still says "ready".
      await gateway.control('admin/update', { reset: true, state: 'ready', pending: PENDING_UPDATE });
      await open(page, visible, 'updates');
      const updates = page.locator('[data-screen="updates"]');
      const line = (key) => updates.locator(`.update-line[data-line="${key}"]`);
      await visible(line('updateWaitingQuiet'));
      await pause();
      const readsDone = async () => Number(await updates.getAttribute('data-reads'));
      const readsBecome = (n) => until(async () => (await readsDone()) === n, `read ${n}`);
      // The clock jumps (firing what is due once, as after a closed lid), so a read that fails at once cannot be
      // followed by another one inside the same jump.
      /** Moves the page clock; exactly one read is due within it. */
      const readAfter = async (ms) => {
        const n = await readsDone();
        await page.clock.fastForward(ms);
        await readsBecome(n + 1);
      };
      const updateNow = async () => {
        const n = await readsDone();
        await updates.getByRole('button', { name: text('updateNow'), exact: true }).click();
        const dialog = page.locator('dialog[open]');
        await visible(dialog.getByText(text('updateConfirmBody'), { exact: true }));
        await dialog.getByRole('button', { name: text('updateConfirmYes'), exact: true }).click();
        await visible(line('updateApplying'));
        // The state is read again at once.
        await readsBecome(n + 1);
      };
      await updateNow();
      assert.equal((await gateway.control('admin/update')).applies, 1);
      await shot('updates-applying');
      let n = await readsDone();
      await page.clock.fastForward(1_900);
      assert.equal(await readsDone(), n, 'no read before 2 s');
      await readAfter(100);
      for (let t = 4_000; t < 90_000; t += 2_000) {
        await readAfter(2_000);
        assert.equal(await line('updateApplying').count(), 1, `still applying ${t} ms after the request`);
      }
      await readAfter(2_000);
      await visible(line('updateWaitingQuiet'));
      n = await readsDone();
      await page.clock.fastForward(29_000);
      assert.equal(await readsDone(), n, 'back to a read every 30 s');

      // Applied again, and the gateway falls silent while it restarts: nothing for 5 minutes, then offline.
      await readAfter(1_000);
      await updateNow();
      await gateway.control('admin/down', { down: true });
      const error = updates.locator('.banner', { hasText: text('offline') });
      await readAfter(150_000);
      await readAfter(140_000);
      assert.equal(await error.count(), 0, 'silence within 5 minutes of applying is not reported');
      await visible(line('updateApplying'));
      await shot('updates-restarting');
      await readAfter(12_000);
      await visible(error);
      await shot('updates-offline');
      await gateway.control('admin/down', { down: false });
      await page.clock.resume();
      await context.close();
    } finally {
      await gateway.control('admin/down', { down: false });
      await gateway.control('admin/no_answer', { path: '/api/status', times: 0 });
      await browser.close();
    }
    assert.deepEqual(problems, []);
    // The document of the earlier steps back, with no change waiting.
    await gateway.control('answer', { path: '/api/wans', clear: true });
    const state = await gateway.control('admin/fixture', { pending: null, current: before, confirm_seconds: 60 });
    assert.equal(state.pending, null);
  });
}
