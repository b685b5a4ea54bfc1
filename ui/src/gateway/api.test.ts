import { describe, expect, it, vi } from 'vitest';
import { CommandError } from '../bridge';
import { GatewayApi, GatewayApiError, createConnectionFlags, gatewayErrorText, resetConnectionFlags } from './api';

// An `api` command that answers each call from a script: a reply object, or a rejection with a key.
function scripted(...answers: ({ status: number; body: unknown } | { reject: string })[]) {
  const calls: { name: string; args: unknown }[] = [];
  const invoke = vi.fn(async (name: string, args?: object) => {
    calls.push({ name, args });
    const next = answers.shift();
    if (!next) throw new Error('no answer scripted');
    if ('reject' in next) throw new CommandError(next.reject);
    return next;
  });
  return { invoke: invoke as unknown as <T>(name: string, args?: object) => Promise<T>, calls };
}

async function failure(p: Promise<unknown>): Promise<GatewayApiError> {
  try {
    await p;
  } catch (e) {
    if (e instanceof GatewayApiError) return e;
    throw e;
  }
  throw new Error('the request did not fail');
}

describe('GatewayApi requests', () => {
  it('sends method, path and a null body through the api command and returns the body', async () => {
    const { invoke, calls } = scripted({ status: 200, body: { hostname: 'gw' } });
    const api = new GatewayApi(invoke, createConnectionFlags());
    await expect(api.status()).resolves.toEqual({ hostname: 'gw' });
    expect(calls).toEqual([{ name: 'api', args: { method: 'GET', path: '/api/status', body: null } }]);
  });

  it.each([
    ['logs with the default count', (a: GatewayApi) => a.logs(), 'GET', '/api/logs?lines=500', null],
    ['a config write with its revision', (a: GatewayApi) => a.putConfig(7, { x: 1 }), 'PUT', '/api/config?revision=7', { x: 1 }],
    ['a day of the access log, encoded', (a: GatewayApi) => a.accessLogDay('2024/01 x'), 'GET', '/api/access-log/day/2024%2F01%20x', null],
    ['the update mode', (a: GatewayApi) => a.setUpdateMode('automatic'), 'POST', '/api/update/mode', { mode: 'automatic' }],
    ['a PC restart', (a: GatewayApi) => a.restartPc(), 'POST', '/api/power/reboot', null],
  ])('names %s', async (_what, call, method, path, body) => {
    const { invoke, calls } = scripted({ status: 200, body: {} });
    await call(new GatewayApi(invoke, createConnectionFlags()));
    expect(calls[0]!.args).toEqual({ method, path, body });
  });
});

describe('the flag rule', () => {
  it('refuses for rights with 403 and changes no flag', async () => {
    const flags = createConnectionFlags();
    flags.offline.value = true;
    const { invoke } = scripted({ reject: 'access.denied' }, { reject: 'access.signed_out' });
    const api = new GatewayApi(invoke, flags);
    const denied = await failure(api.status());
    expect([denied.status, denied.code, denied.body]).toEqual([403, 'access.denied', null]);
    expect(gatewayErrorText(denied)).toBe('accessDenied');
    const signedOut = await failure(api.status());
    expect(gatewayErrorText(signedOut)).toBe('accessSignedOut');
    expect([flags.offline.value, flags.certificateChanged.value, flags.needsPassword.value]).toEqual([true, false, false]);
  });

  it.each([
    ['offline', { offline: true, certificateChanged: false, needsPassword: false }],
    ['certificate_changed', { offline: false, certificateChanged: true, needsPassword: false }],
    ['login_rejected', { offline: false, certificateChanged: false, needsPassword: true }],
    ['login_locked', { offline: false, certificateChanged: false, needsPassword: true }],
    ['no_password', { offline: false, certificateChanged: false, needsPassword: true }],
    ['not_configured', { offline: false, certificateChanged: false, needsPassword: false }],
    ['path_not_allowed', { offline: false, certificateChanged: false, needsPassword: false }],
  ])('the key %s fails with status 0 and sets %o', async (key, expected) => {
    const flags = createConnectionFlags();
    const { invoke } = scripted({ reject: key });
    const error = await failure(new GatewayApi(invoke, flags).status());
    expect([error.status, error.code, error.body]).toEqual([0, key, null]);
    expect(error.message).toBe(`gateway answered 0 ${key}`);
    expect({
      offline: flags.offline.value,
      certificateChanged: flags.certificateChanged.value,
      needsPassword: flags.needsPassword.value,
    }).toEqual(expected);
  });

  it('maps a missing answer to the offline text', async () => {
    const { invoke } = scripted({ reject: 'offline' });
    expect(gatewayErrorText(await failure(new GatewayApi(invoke, createConnectionFlags()).status()))).toBe('offline');
    expect(gatewayErrorText(new Error('other'))).toBe('genericError');
  });

  it('clears offline on a later answer of any status, but never the other flags', async () => {
    const flags = createConnectionFlags();
    const { invoke } = scripted({ reject: 'offline' }, { reject: 'certificate_changed' }, { status: 500, body: null });
    const api = new GatewayApi(invoke, flags);
    await failure(api.status());
    await failure(api.status());
    expect(flags.offline.value).toBe(true);
    const error = await failure(api.status());
    expect(error.status).toBe(500);
    expect(flags.offline.value).toBe(false);
    expect(flags.certificateChanged.value).toBe(true);
  });

  it('clears offline when an answer arrives while an older request is still failing', async () => {
    const flags = createConnectionFlags();
    let rejectSlow: (e: unknown) => void = () => undefined;
    const invoke = vi.fn((_name: string, args?: object) => {
      if ((args as { path: string }).path === '/api/status') {
        return new Promise((_resolve, reject) => (rejectSlow = reject));
      }
      return Promise.resolve({ status: 200, body: {} });
    }) as unknown as <T>(name: string, args?: object) => Promise<T>;
    const api = new GatewayApi(invoke, flags);
    const slow = failure(api.status());
    flags.offline.value = true;
    await api.session();
    expect(flags.offline.value).toBe(false);
    rejectSlow(new CommandError('offline'));
    await slow;
    expect(flags.offline.value).toBe(true); // the last writer wins
  });
});

describe('failed answers keep what the gateway said', () => {
  it.each([
    ['a 404 with an empty body', { status: 404, body: null }, null, null],
    ['an object without error', { status: 400, body: { detail: 'x' } }, null, { detail: 'x' }],
    ['an error word', { status: 409, body: { error: 'stale_revision' } }, 'stale_revision', { error: 'stale_revision' }],
    ['a 422 list of problems', { status: 422, body: [{ message: 'bad' }] }, null, [{ message: 'bad' }]],
    ['a number as error', { status: 500, body: { error: 12 } }, '12', { error: 12 }],
  ])('%s', async (_what, reply, code, body) => {
    const flags = createConnectionFlags();
    flags.offline.value = true;
    const { invoke } = scripted(reply);
    const error = await failure(new GatewayApi(invoke, flags).config());
    expect(error.status).toBe(reply.status);
    expect(error.code).toBe(code);
    expect(error.body).toEqual(body);
    expect(flags.offline.value).toBe(false);
    expect(gatewayErrorText(error)).toBe('genericError');
  });
});

describe('access-log downloads', () => {
  it('asks for the day file with its proposed name and gives where it was saved', async () => {
    const invoke = vi.fn(async () => ({ saved_to: '/tmp/a.log' })) as unknown as <T>(n: string, a?: object) => Promise<T>;
    const api = new GatewayApi(invoke, createConnectionFlags());
    await expect(api.saveAccessLogFile('2024-05-01', 'seal')).resolves.toBe('/tmp/a.log');
    expect(invoke).toHaveBeenCalledWith('download', {
      path: '/api/access-log/day/2024-05-01/seal',
      suggestedName: 'access-log-2024-05-01.seal',
    });
  });

  it('passes a failed download through the flag rule as status 0', async () => {
    const flags = createConnectionFlags();
    const { invoke } = scripted({ reject: 'certificate_changed' });
    const error = await failure(new GatewayApi(invoke, flags).saveAccessLogFile('2024-05-01', 'file'));
    expect([error.status, error.code]).toEqual([0, 'certificate_changed']);
    expect(flags.certificateChanged.value).toBe(true);
  });
});

describe('resetConnectionFlags', () => {
  it('puts every flag and the pending power action back', () => {
    const flags = createConnectionFlags();
    flags.offline.value = flags.certificateChanged.value = flags.needsPassword.value = true;
    flags.expected.value = { kind: 'restartPc', since: 1 };
    resetConnectionFlags(flags);
    expect([flags.offline.value, flags.certificateChanged.value, flags.needsPassword.value, flags.expected.value]).toEqual([
      false,
      false,
      false,
      null,
    ]);
  });
});
