import { describe, expect, it } from 'vitest';
import { GatewayApiError } from '../gateway/api';
import { statusLine, sizeText, UpdatesModel, type UpdateState, type UpdatesClock } from './updates';

const fmt = { dateTime: (secs: number) => `T${secs}`, number: (n: number) => String(n) };
const pending = { version: '2.5.0', size_bytes: 12_345_678, notes: '', mandatory: false, remaining_secs: null, deadline_at: null, applying: false };

describe('status line', () => {
  const line = (s: UpdateState, effective: string | null = s.state ?? null) => {
    const manual = s.supported === false || s.state === 'blocked';
    const l = statusLine(s, effective, manual, fmt);
    return [l.key, l.tone, l.params];
  };
  it.each<[string, UpdateState, string | null, unknown[]]>([
    ['cannot update itself', { supported: false, state: 'ready', pending }, null, ['updateManualOnly', 'warning', {}]],
    ['blocked', { supported: true, state: 'blocked' }, null, ['updateManualOnly', 'warning', {}]],
    ['waiting for approval', { state: 'awaiting_approval', pending }, null, ['updateWaitingApproval', 'warning', { version: '2.5.0' }]],
    [
      'mandatory, due now, even while downloading',
      { state: 'downloading', pending: { ...pending, mandatory: true, remaining_secs: 0 } },
      null,
      ['updateRequiredNow', 'warning', { version: '2.5.0' }],
    ],
    [
      'mandatory with a deadline',
      { state: 'ready', pending: { ...pending, mandatory: true, remaining_secs: 50, deadline_at: 1_800_000_000 } },
      null,
      ['updateRequiredAt', 'warning', { version: '2.5.0', time: 'T1800000000' }],
    ],
    ['checking', { state: 'checking' }, null, ['updateChecking', 'muted', {}]],
    [
      'downloading',
      { state: 'downloading', pending, download: { version: '2.5.1', received_bytes: 1, total_bytes: 3 } },
      null,
      ['updateDownloading', 'muted', { version: '2.5.1', percent: '33' }],
    ],
    [
      'downloading with a total of 0',
      { state: 'downloading', pending, download: { received_bytes: 5, total_bytes: 0 } },
      null,
      ['updateDownloading', 'muted', { version: '2.5.0', percent: '0' }],
    ],
    ['ready', { state: 'ready', pending }, null, ['updateWaitingQuiet', 'muted', { version: '2.5.0' }]],
    ['applying by the screen while the gateway says ready', { state: 'ready', pending }, 'applying', ['updateApplying', 'muted', {}]],
    [
      'installed',
      { state: 'idle', last_result: { outcome: 'installed', version: '2.5.0', from_version: '2.4.0' } },
      null,
      ['updateLastInstalled', 'good', { version: '2.5.0', from: '2.4.0' }],
    ],
    [
      'rolled back',
      { state: 'idle', last_result: { outcome: 'rolled_back', version: '2.5.0', from_version: '2.4.0' } },
      null,
      ['updateLastRolledBack', 'warning', { version: '2.5.0', from: '2.4.0' }],
    ],
    [
      'another outcome',
      { state: 'idle', last_result: { outcome: 'broken', version: '2.5.0', from_version: '2.4.0' } },
      null,
      ['updateLastFailed', 'warning', { version: '2.5.0', from: '2.4.0' }],
    ],
    ['up to date after a check', { state: 'idle', last_check_at: 1_760_000_000 }, null, ['updateUpToDate', 'good', {}]],
    ['never checked: not called up to date', { state: 'idle', last_check_at: null }, null, ['updateNotChecked', 'muted', {}]],
    ['no check time at all', { state: 'idle' }, null, ['updateNotChecked', 'muted', {}]],
  ])('%s', (_name, s, effective, expected) => {
    expect(line(s, effective ?? s.state ?? null)).toEqual(expected);
  });

  it('shows the size in decimal megabytes with one fraction digit', () => {
    expect(sizeText(12_345_678, 'en')).toBe('12.3 MB');
  });
});

/** A gateway and a clock under the test's control: timers fire only when the test moves the clock. */
function harness() {
  let now = 1_000_000;
  const timers: { at: number; work: () => void; id: number }[] = [];
  let nextId = 1;
  const clock: UpdatesClock = {
    now: () => now,
    setTimer: (work, ms) => {
      const id = nextId++;
      timers.push({ at: now + ms, work, id });
      return id;
    },
    clearTimer: (id) => {
      const i = timers.findIndex((t) => t.id === id);
      if (i >= 0) timers.splice(i, 1);
    },
  };
  let answer: () => Promise<unknown> = () => Promise.resolve({ state: 'idle' });
  const calls: string[] = [];
  const api = {
    update: () => {
      calls.push('read');
      return answer();
    },
    setUpdateMode: (mode: string) => {
      calls.push('mode ' + mode);
      return modeAnswer();
    },
    approveUpdate: () => (calls.push('approve'), Promise.resolve({})),
    applyUpdate: () => (calls.push('apply'), applyAnswer()),
    checkForUpdate: () => (calls.push('check'), Promise.resolve({})),
  };
  let modeAnswer: () => Promise<unknown> = () => Promise.resolve({});
  let applyAnswer: () => Promise<unknown> = () => Promise.resolve({});
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  const model = new UpdatesModel(api as never, clock);
  return {
    model,
    calls,
    reads: () => calls.filter((c) => c === 'read').length,
    /** The delay of the one waiting read. */
    nextDelay: () => (timers.length === 1 ? timers[0]!.at - now : timers.length),
    answer: (a: () => Promise<unknown>) => (answer = a),
    modeAnswer: (a: () => Promise<unknown>) => (modeAnswer = a),
    applyAnswer: (a: () => Promise<unknown>) => (applyAnswer = a),
    /** Moves the clock, firing the waiting read when it is due. */
    async advance(ms: number) {
      now += ms;
      for (const t of timers.filter((t) => t.at <= now)) {
        timers.splice(timers.indexOf(t), 1);
        t.work();
      }
      await flush();
    },
    flush,
  };
}

const ok = (s: UpdateState) => () => Promise.resolve(s);
const offline = () => Promise.reject(new GatewayApiError(0, 'offline', null));
const broken = () => Promise.reject(new GatewayApiError(500, null, null));

describe('reading and polling', () => {
  it('reads at once and then every 30 s; fast every 2 s while downloading', async () => {
    const h = harness();
    h.answer(ok({ state: 'idle' }));
    h.model.start();
    await h.flush();
    expect(h.reads()).toBe(1);
    expect(h.nextDelay()).toBe(30_000);
    h.answer(ok({ state: 'downloading', pending }));
    await h.advance(30_000);
    expect(h.nextDelay()).toBe(2_000);
  });

  it('shows the mapped text when the first read fails, and keeps trying every 30 s', async () => {
    const h = harness();
    h.answer(() => Promise.reject(new GatewayApiError(403, 'access.denied', null)));
    h.model.start();
    await h.flush();
    expect(h.model.error.value).toBe('accessDenied');
    expect(h.model.state.value).toBeNull();
    expect(h.nextDelay()).toBe(30_000);
  });

  it('shows a later failure as offline or the generic text, keeping the state', async () => {
    const h = harness();
    h.answer(ok({ state: 'idle' }));
    h.model.start();
    await h.flush();
    h.answer(broken);
    await h.advance(30_000);
    expect(h.model.error.value).toBe('genericError');
    h.answer(offline);
    await h.advance(30_000);
    expect(h.model.error.value).toBe('offline');
    expect(h.model.state.value).toEqual({ state: 'idle' });
  });

  it('stops reading when the screen closes', async () => {
    const h = harness();
    h.model.start();
    await h.flush();
    h.model.stop();
    await h.advance(60_000);
    expect(h.reads()).toBe(1);
  });
});

describe('update now', () => {
  async function applied() {
    const h = harness();
    h.answer(ok({ state: 'ready', pending }));
    h.model.start();
    await h.flush();
    expect(h.model.showUpdateNow).toBe(true);
    await h.model.applyNow();
    return h;
  }

  it('shows applying and polls every 2 s for 90 s while the gateway still says ready, then drops back', async () => {
    const h = await applied();
    expect(h.calls).toContain('apply');
    expect(h.model.effectiveState).toBe('applying');
    expect(h.model.showUpdateNow).toBe(false);
    const before = h.reads();
    for (let t = 2_000; t < 90_000; t += 2_000) {
      await h.advance(2_000);
      expect(h.model.effectiveState).toBe('applying');
      expect(h.nextDelay()).toBe(2_000);
    }
    expect(h.reads() - before).toBe(44);
    await h.advance(2_000);
    expect(h.model.effectiveState).toBe('ready');
    expect(h.nextDelay()).toBe(30_000);
  });

  it('hides the silence of a restart for 5 minutes from the start of applying, then shows offline', async () => {
    const h = await applied();
    h.answer(offline);
    for (let t = 0; t < 298_000; t += 2_000) {
      await h.advance(2_000);
      expect(h.model.error.value).toBeNull();
    }
    await h.advance(2_000);
    expect(h.model.error.value).toBe('offline');
    expect(h.model.effectiveState).toBe('ready');
    expect(h.nextDelay()).toBe(30_000);
  });

  it('keeps applying past 90 s once the gateway reported applying itself', async () => {
    const h = await applied();
    h.answer(ok({ state: 'applying', pending: { ...pending, applying: true } }));
    await h.advance(100_000);
    await h.advance(2_000);
    expect(h.model.effectiveState).toBe('applying');
    h.answer(ok({ state: 'idle', last_result: { outcome: 'installed', version: '2.5.0', from_version: '2.4.0' } }));
    await h.advance(2_000);
    expect(h.model.effectiveState).toBe('idle');
  });

  it('ends the applying display at the next read when a new error is reported', async () => {
    const h = await applied();
    h.answer(ok({ state: 'ready', pending, last_error: 'signature did not match' }));
    await h.advance(2_000);
    expect(h.model.effectiveState).toBe('ready');
  });

  it('rides out an apply that got no answer: the gateway may already be restarting', async () => {
    const h = harness();
    h.answer(ok({ state: 'ready', pending }));
    h.model.start();
    await h.flush();
    h.applyAnswer(offline);
    await h.model.applyNow();
    expect(h.model.effectiveState).toBe('applying');
    expect(h.model.error.value).toBeNull();
    expect(h.nextDelay()).toBe(2_000);
  });

  it('shows the generic text when the gateway refuses, and sets no marker', async () => {
    const h = harness();
    h.answer(ok({ state: 'ready', pending }));
    h.model.start();
    await h.flush();
    h.applyAnswer(() => Promise.reject(new GatewayApiError(403, 'access.denied', null)));
    await h.model.applyNow();
    expect(h.model.error.value).toBe('genericError');
    expect(h.model.effectiveState).toBe('ready');
  });
});

describe('buttons', () => {
  it.each<[string, UpdateState, boolean, boolean, boolean]>([
    ['manual only: check stays', { supported: false, state: 'awaiting_approval', pending }, false, false, false],
    ['awaiting approval', { state: 'awaiting_approval', pending }, true, true, false],
    ['pending already applying', { state: 'ready', pending: { ...pending, applying: true } }, false, false, false],
    ['downloading: no check', { state: 'downloading', pending }, false, true, true],
    ['nothing pending', { state: 'idle' }, false, false, false],
  ])('%s', async (_name, s, approve, updateNow, checkDisabled) => {
    const h = harness();
    h.answer(ok(s));
    h.model.start();
    await h.flush();
    expect([h.model.showApprove, h.model.showUpdateNow, h.model.checkDisabled]).toEqual([approve, updateNow, checkDisabled]);
  });

  it('approves and checks, then reads again at once', async () => {
    const h = harness();
    h.answer(ok({ state: 'awaiting_approval', pending }));
    h.model.start();
    await h.flush();
    await h.model.approve();
    await h.model.check();
    expect(h.calls).toEqual(['read', 'approve', 'read', 'check', 'read']);
  });
});

describe('mode', () => {
  it('shows the new mode at once and keeps it when the gateway accepts', async () => {
    const h = harness();
    h.answer(ok({ state: 'idle', mode: 'automatic' }));
    h.model.start();
    await h.flush();
    let release!: () => void;
    h.modeAnswer(() => new Promise((resolve) => (release = () => resolve({}))));
    const change = h.model.setMode('server_approved');
    expect(h.model.state.value?.mode).toBe('server_approved');
    expect(h.model.modeBusy.value).toBe(true);
    void h.model.setMode('automatic');
    release();
    await change;
    expect(h.model.state.value?.mode).toBe('server_approved');
    expect(h.calls.filter((c) => c.startsWith('mode'))).toEqual(['mode server_approved']);
  });

  it('restores the previous mode and shows the mapped text when the change fails', async () => {
    const h = harness();
    h.answer(ok({ state: 'idle', mode: 'automatic' }));
    h.model.start();
    await h.flush();
    h.modeAnswer(() => Promise.reject(new GatewayApiError(403, 'access.denied', null)));
    await h.model.setMode('server_approved');
    expect(h.model.state.value?.mode).toBe('automatic');
    expect(h.model.error.value).toBe('accessDenied');
  });

  it('ignores a change while no state is shown', async () => {
    const h = harness();
    await h.model.setMode('server_approved');
    expect(h.calls).toEqual([]);
  });
});
