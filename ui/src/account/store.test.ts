import { describe, expect, it } from 'vitest';
import { CommandError } from '../bridge';
import { AccountSignInFlow, AccountStore, type AccountSession } from './store';

const signedIn: AccountSession = { signed_in: true, lost: false, email: 'owner@example.com' };
const signedOut: AccountSession = { signed_in: false, lost: false, email: null };

/** A store whose commands answer from a queue per name; the calls are recorded. */
function make(answers: Record<string, (args: Record<string, unknown>) => Promise<unknown>>) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const invoke = (<T,>(name: string, args?: object) => {
    calls.push({ name, args: (args ?? {}) as Record<string, unknown> });
    const answer = answers[name];
    return (answer ? answer((args ?? {}) as Record<string, unknown>) : Promise.reject(new CommandError(`Command ${name} not found`))) as Promise<T>;
  }) as <T>(name: string, args?: object) => Promise<T>;
  const listen = (<T,>(event: string, handler: (payload: T) => void) => {
    handlers.set(event, handler as (payload: unknown) => void);
    return () => handlers.delete(event);
  }) as <T>(event: string, handler: (payload: T) => void) => () => void;
  return { store: new AccountStore(invoke, listen), calls, emit: (e: string, p: unknown) => handlers.get(e)?.(p) };
}

describe('AccountStore', () => {
  it('starts once from account_status, then follows the event', async () => {
    const { store, calls, emit } = make({ account_status: async () => signedIn });
    store.start();
    store.start();
    await Promise.resolve();
    await Promise.resolve();
    expect(calls.filter((c) => c.name === 'account_status').length).toBe(1);
    expect(store.signedIn.value).toBe(true);
    expect(store.sessionLost.value).toBe(false);
    emit('account://changed', { ...signedIn, lost: true });
    expect(store.sessionLost.value).toBe(true);
  });

  it('keeps the previous status when the status request fails', async () => {
    const { store } = make({ account_status: async () => Promise.reject(new CommandError('offline')) });
    store.account.value = signedIn;
    store.start();
    await new Promise((r) => setTimeout(r, 0));
    expect(store.account.value).toEqual(signedIn);
  });

  it('takes the sign-out answer and hands a failure on as its key', async () => {
    const ok = make({ account_logout: async () => signedOut });
    ok.store.account.value = signedIn;
    await ok.store.signOut();
    expect(ok.store.signedIn.value).toBe(false);
    const bad = make({ account_logout: async () => Promise.reject(new CommandError('access.denied')) });
    await expect(bad.store.signOut()).rejects.toBe('access.denied');
  });
});

describe('AccountSignInFlow', () => {
  it('asks for the code without an error, then calls a wrong code an incorrect code', async () => {
    const { store, calls } = make({ account_login: async () => Promise.reject(new CommandError('totp_required')) });
    const flow = new AccountSignInFlow(store, ' owner@example.com ');
    flow.password.value = 'pw';
    expect(await flow.submit()).toBe(false);
    expect(flow.needTotp.value).toBe(true);
    expect(flow.error.value).toBeNull();
    expect(calls[0]!.args).toEqual({ email: ' owner@example.com ', password: 'pw', totp: null });
    // a code of blanks cannot be sent
    flow.totp.value = '   ';
    expect(flow.canSubmit.value).toBe(false);
    flow.totp.value = '123456';
    expect(await flow.submit()).toBe(false);
    expect(calls[1]!.args.totp).toBe('123456');
    expect(flow.error.value).toBe('accountErrorInvalidWithCode');
  });

  it('signs in: the answer becomes the account and the secrets are emptied', async () => {
    const { store } = make({ account_login: async () => signedIn });
    const flow = new AccountSignInFlow(store, 'owner@example.com');
    flow.password.value = '   ';
    expect(flow.canSubmit.value).toBe(true);
    expect(await flow.submit()).toBe(true);
    expect(store.account.value).toEqual(signedIn);
    expect(flow.password.value).toBe('');
    expect(flow.busy.value).toBe(false);
  });

  it.each([
    ['invalid_credentials', false, 'accountErrorInvalidCredentials'],
    ['rate_limited', false, 'accountErrorRateLimited'],
    ['offline', false, 'accountErrorOffline'],
    ['http_503', false, 'accountErrorTemporary'],
    ['invalid_credentials', true, 'accountErrorInvalidWithCode'],
    ['weird', true, 'genericError'],
  ])('a failure %s (code shown: %s) reads %s', async (key, withCode, text) => {
    const { store } = make({ account_login: async () => Promise.reject(new CommandError(key)) });
    const flow = new AccountSignInFlow(store, 'a@b.c');
    flow.password.value = 'pw';
    if (withCode) {
      flow.needTotp.value = true;
      flow.totp.value = '1';
    }
    await flow.submit();
    expect(flow.error.value).toBe(text);
  });

  it('does not send while busy or without an e-mail', async () => {
    const { store, calls } = make({ account_login: () => new Promise(() => undefined) });
    const flow = new AccountSignInFlow(store, '  ');
    flow.password.value = 'pw';
    expect(await flow.submit()).toBe(false);
    flow.email.value = 'a@b.c';
    void flow.submit();
    expect(await flow.submit()).toBe(false);
    expect(calls.length).toBe(1);
  });
});
