import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandError } from '../bridge';
import { GatewayApi, createConnectionFlags } from './api';
import { runConfigTransaction, type ConfigChange, type ConfigOutcome } from './config_transaction';
import { Countdown } from './countdown';

type Reply = { status: number; body: unknown } | { reject: string };

// A GatewayApi whose `api` command answers from a script and records every request it was asked to send.
function scriptedApi(answers: Reply[]) {
  const sent: string[] = [];
  const bodies: unknown[] = [];
  const invoke = vi.fn(async (_name: string, args?: object) => {
    const { method, path, body } = args as { method: string; path: string; body: unknown };
    sent.push(`${method} ${path}`);
    bodies.push(body);
    const next = answers.shift();
    if (!next) throw new Error(`no answer scripted for ${method} ${path}`);
    if ('reject' in next) throw new CommandError(next.reject);
    return next;
  });
  const flags = createConnectionFlags();
  const api = new GatewayApi(invoke as unknown as <T>(name: string, args?: object) => Promise<T>, flags);
  return { api, sent, bodies, flags };
}

const ok = (body: unknown): Reply => ({ status: 200, body });
const fresh = ok({ current: { lan: { address: '10.0.0.1/24' } }, revision: 4 });
const withPending = ok({ current: { lan: { address: '10.0.0.1/24' } }, pending: { lan: { address: '10.0.0.2/24' } }, revision: 7 });
const setAddress: ConfigChange = (doc) => {
  (doc.lan as Record<string, unknown>).address = '10.9.9.1/24';
};
const problems = [{ message: 'The range lies outside the network.' }];

describe('ConfigTransaction', () => {
  it.each<[string, Reply[], ConfigChange, boolean, ConfigOutcome, string[], number]>([
    ['a change returning false sends nothing', [fresh], () => false, true, { outcome: 'applied' }, ['GET /api/config'], 0],
    [
      'an ordinary edit is written on the revision read, applied and confirmed at the apply answer\'s revision',
      [fresh, ok({ revision: 5 }), ok({ revision: 5, confirm_seconds_remaining: 60 }), ok({})],
      setAddress,
      true,
      { outcome: 'applied' },
      ['GET /api/config', 'PUT /api/config?revision=4', 'POST /api/apply?revision=5', 'POST /api/confirm?revision=5'],
      0,
    ],
    [
      'a change that may cut the computer off waits for the user and raises no event',
      [fresh, ok({ revision: 5 }), ok({ revision: 5, confirm_seconds_remaining: 90 })],
      setAddress,
      false,
      { outcome: 'awaitingConfirm', revision: 5, seconds: 90 },
      ['GET /api/config', 'PUT /api/config?revision=4', 'POST /api/apply?revision=5'],
      0,
    ],
    [
      'a change on top of a pending one waits even with autoConfirm, and the page hears of it',
      [withPending, ok({ revision: 8 }), ok({})],
      setAddress,
      true,
      { outcome: 'awaitingConfirm', revision: 8, seconds: 60 },
      ['GET /api/config', 'PUT /api/config?revision=7', 'POST /api/apply?revision=8'],
      1,
    ],
    [
      'a 422 on a fresh apply discards the written document, then reports the problems',
      [fresh, ok({ revision: 5 }), { status: 422, body: problems }, ok({})],
      setAddress,
      true,
      { outcome: 'invalid', problems },
      ['GET /api/config', 'PUT /api/config?revision=4', 'POST /api/apply?revision=5', 'POST /api/config/discard'],
      0,
    ],
    [
      'a 422 on an apply over a pending change discards nothing',
      [withPending, ok({ revision: 8 }), { status: 422, body: problems }],
      setAddress,
      true,
      { outcome: 'invalid', problems },
      ['GET /api/config', 'PUT /api/config?revision=7', 'POST /api/apply?revision=8'],
      0,
    ],
    [
      'no answer on apply discards nothing and fails as offline',
      [fresh, ok({ revision: 5 }), { reject: 'offline' }],
      setAddress,
      true,
      { outcome: 'failed', offline: true },
      ['GET /api/config', 'PUT /api/config?revision=4', 'POST /api/apply?revision=5'],
      0,
    ],
    [
      'a 409 on the write is a conflict',
      [fresh, { status: 409, body: { error: 'revision_mismatch' } }],
      setAddress,
      true,
      { outcome: 'conflict' },
      ['GET /api/config', 'PUT /api/config?revision=4'],
      0,
    ],
    [
      'a 422 without a list of problems is a plain failure',
      [fresh, { status: 422, body: { error: 'bad_request' } }],
      setAddress,
      true,
      { outcome: 'failed', offline: false },
      ['GET /api/config', 'PUT /api/config?revision=4'],
      0,
    ],
    [
      'a confirmation that gets no answer after the apply fails as offline: the gateway rolls back alone',
      [fresh, ok({ revision: 5 }), ok({ revision: 5 }), { reject: 'offline' }],
      setAddress,
      true,
      { outcome: 'failed', offline: true },
      ['GET /api/config', 'PUT /api/config?revision=4', 'POST /api/apply?revision=5', 'POST /api/confirm?revision=5'],
      0,
    ],
    [
      'a configuration answer without a revision fails before anything is written',
      [ok({ current: {} })],
      setAddress,
      true,
      { outcome: 'failed', offline: false },
      ['GET /api/config'],
      0,
    ],
  ])('%s', async (_what, answers, change, autoConfirm, expected, requests, events) => {
    const { api, sent } = scriptedApi(answers);
    const raise = vi.fn();
    await expect(runConfigTransaction(api, change, autoConfirm, raise)).resolves.toEqual(expected);
    expect(sent).toEqual(requests);
    expect(raise).toHaveBeenCalledTimes(events);
  });

  it('writes the whole working copy, started from the pending document, and leaves the answer untouched', async () => {
    const answer = { current: { lan: { address: '10.0.0.1/24' }, dns: ['1.1.1.1'] }, pending: { lan: { address: '10.0.0.2/24' }, dns: ['9.9.9.9'] }, revision: 7 };
    const { api, bodies } = scriptedApi([ok(answer), ok({ revision: 8 }), ok({})]);
    await runConfigTransaction(api, setAddress, true, () => undefined);
    expect(bodies[1]).toEqual({ lan: { address: '10.9.9.1/24' }, dns: ['9.9.9.9'] });
    expect(answer.pending.lan.address).toBe('10.0.0.2/24');
  });

  it('turns a change that throws into a failure instead of an exception', async () => {
    const { api } = scriptedApi([fresh]);
    const result = await runConfigTransaction(api, () => {
      throw new TypeError('boom');
    }, true);
    expect(result).toEqual({ outcome: 'failed', offline: false });
  });

  it('sets the offline flag when the apply got no answer', async () => {
    const { api, flags } = scriptedApi([fresh, ok({ revision: 5 }), { reject: 'offline' }]);
    await runConfigTransaction(api, setAddress, true, () => undefined);
    expect(flags.offline.value).toBe(true);
  });
});

describe('the countdown of a change awaiting confirmation', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('reaching 0 calls settled(false) without a request', () => {
    const api = { confirm: vi.fn(), rollback: vi.fn() };
    const settled = vi.fn();
    const c = new Countdown(2.4, { api, onSettled: settled });
    expect(c.count.value).toBe(2);
    vi.advanceTimersByTime(1000);
    expect([c.count.value, settled.mock.calls.length]).toEqual([1, 0]);
    vi.advanceTimersByTime(1000);
    expect(c.count.value).toBe(0);
    vi.advanceTimersByTime(5000);
    expect(settled.mock.calls).toEqual([[false]]);
    expect(api.confirm).not.toHaveBeenCalled();
    expect(api.rollback).not.toHaveBeenCalled();
  });

  it('keep confirms and stops; a failed confirmation shows and the count goes on', async () => {
    const api = { confirm: vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValueOnce({}), rollback: vi.fn() };
    const settled = vi.fn();
    const c = new Countdown(30, { api, onSettled: settled });
    await c.keep();
    expect(c.confirmFailed.value).toBe(true);
    vi.advanceTimersByTime(3000);
    expect(c.count.value).toBe(27);
    await c.keep();
    expect(settled.mock.calls).toEqual([[true]]);
    vi.advanceTimersByTime(60_000);
    expect(settled).toHaveBeenCalledTimes(1);
  });

  it('rollback stops the count, asks the gateway, ignores its failure and settles false', async () => {
    const api = { confirm: vi.fn(), rollback: vi.fn().mockRejectedValue(new Error('offline')) };
    const settled = vi.fn();
    const c = new Countdown(30, { api, onSettled: settled });
    await c.rollback();
    expect(api.rollback).toHaveBeenCalledTimes(1);
    expect(settled.mock.calls).toEqual([[false]]);
    vi.advanceTimersByTime(60_000);
    expect(settled).toHaveBeenCalledTimes(1);
  });

  it('follows a new number of seconds and never goes below 0', () => {
    const c = new Countdown(10, { api: { confirm: vi.fn(), rollback: vi.fn() }, onSettled: vi.fn() });
    c.follow(44.6);
    expect(c.count.value).toBe(45);
    c.follow(-3);
    expect(c.count.value).toBe(0);
    c.stop();
  });
});
