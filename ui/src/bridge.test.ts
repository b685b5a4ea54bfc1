import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BAD_REPLY,
  CommandError,
  UNREACHABLE,
  errorKey,
  httpTransport,
  windowTransport,
  type IpcGlobal,
} from './bridge';

// A fetch whose answers the test hands out one by one, in any order.
function deferredFetch() {
  const calls: { url: string; init: RequestInit; answer: (status: number, body: string) => void }[] = [];
  const fetch = vi.fn((url: string | URL | Request, init?: RequestInit) => {
    return new Promise<Response>((resolve) => {
      calls.push({
        url: String(url),
        init: init ?? {},
        answer: (status, body) => resolve(new Response(body, { status })),
      });
    });
  });
  return { fetch: fetch as unknown as typeof globalThis.fetch, calls };
}

function answeringFetch(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status })) as unknown as typeof globalThis.fetch;
}

// Stands in for the browser's EventSource: records listeners per event name and lets the test send events.
class FakeEventSource {
  static opened: FakeEventSource[] = [];
  readonly listeners = new Map<string, Set<(e: MessageEvent) => void>>();
  constructor(readonly url: string) {
    FakeEventSource.opened.push(this);
  }
  addEventListener(type: string, fn: (e: MessageEvent) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(fn);
  }
  removeEventListener(type: string, fn: (e: MessageEvent) => void) {
    this.listeners.get(type)?.delete(fn);
  }
  send(type: string, data: string) {
    for (const fn of this.listeners.get(type) ?? []) fn(new MessageEvent(type, { data }));
  }
  listenerCount(type: string) {
    return this.listeners.get(type)?.size ?? 0;
  }
}

afterEach(() => {
  FakeEventSource.opened = [];
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('headless transport', () => {
  const noEvents = FakeEventSource as unknown as new (url: string) => EventSource;

  it('posts the arguments as JSON to the command path with the session cookie', async () => {
    const { fetch, calls } = deferredFetch();
    const t = httpTransport({ fetch, EventSource: noEvents });
    const done = t.invoke('cashier_login', { id: 'c1', password: 'pw' });
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0].url).toBe('/ipc/cashier_login');
    expect(calls[0].init.method).toBe('POST');
    expect(calls[0].init.credentials).toBe('same-origin');
    expect(new Headers(calls[0].init.headers).get('Content-Type')).toBe('application/json');
    expect(JSON.parse(String(calls[0].init.body))).toEqual({ id: 'c1', password: 'pw' });
    calls[0].answer(200, 'null');
    await expect(done).resolves.toBeNull();
  });

  it.each([
    ['an object', '{"unseen_crash":null}', { unseen_crash: null }],
    ['a list', '[1,2,3]', [1, 2, 3]],
    ['a string', '"saved.csv"', 'saved.csv'],
    ['a boolean', 'false', false],
    ['an empty body', '', null],
  ])('parses a 200 answer holding %s', async (_what, body, expected) => {
    const t = httpTransport({ fetch: answeringFetch(200, body), EventSource: noEvents });
    await expect(t.invoke('x', {})).resolves.toEqual(expected);
  });

  it.each([
    ['400 with a JSON string', 400, '"access.denied"', 'access.denied'],
    ['404 for an unknown command', 404, '"Command x not found"', 'Command x not found'],
    ['403 with plain text', 403, 'Forbidden', 'Forbidden'],
    ['400 with a JSON body that is not a string', 400, '{"error":"x"}', '{"error":"x"}'],
    ['500 with a JSON string', 500, '"database unavailable"', 'database unavailable'],
  ])('rejects %s with the error key', async (_what, status, body, key) => {
    const t = httpTransport({ fetch: answeringFetch(status, body), EventSource: noEvents });
    const error = await t.invoke('x', {}).then(
      () => expect.unreachable('a failed answer must not resolve'),
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(CommandError);
    expect(errorKey(error)).toBe(key);
    expect(String(error)).toBe(key);
  });

  it('never reports a garbled 200 answer as success', async () => {
    const t = httpTransport({ fetch: answeringFetch(200, '{"unterminated'), EventSource: noEvents });
    await expect(t.invoke('x', {})).rejects.toThrow(BAD_REPLY);
  });

  it('rejects with its own key when the host cannot be reached', async () => {
    const fetch = vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    }) as unknown as typeof globalThis.fetch;
    const t = httpTransport({ fetch, EventSource: noEvents });
    await expect(t.invoke('x', {})).rejects.toThrow(UNREACHABLE);
  });

  it('resolves overlapping calls independently, whatever order the answers come in', async () => {
    const { fetch, calls } = deferredFetch();
    const t = httpTransport({ fetch, EventSource: noEvents });
    const first = t.invoke('a', {});
    const second = t.invoke('b', {});
    const third = t.invoke('c', {});
    await vi.waitFor(() => expect(calls).toHaveLength(3));
    calls[2].answer(200, '"c"');
    calls[0].answer(400, '"access.denied"');
    calls[1].answer(200, '"b"');
    await expect(third).resolves.toBe('c');
    await expect(second).resolves.toBe('b');
    await expect(first).rejects.toThrow('access.denied');
  });

  it('opens one event stream and hands each event to the listeners of its name only', () => {
    const t = httpTransport({ fetch: answeringFetch(200, ''), EventSource: noEvents });
    const visibility: unknown[] = [];
    const account: unknown[] = [];
    t.listen('app://visibility', (p) => visibility.push(p));
    t.listen('account://changed', (p) => account.push(p));
    expect(FakeEventSource.opened).toHaveLength(1);
    const source = FakeEventSource.opened[0];
    expect(source.url).toBe('/events');

    source.send('app://visibility', 'false');
    source.send('account://changed', '{"email":"a@b.c"}');
    source.send('wifi://changed', 'null');
    expect(visibility).toEqual([false]);
    expect(account).toEqual([{ email: 'a@b.c' }]);
  });

  it('stops delivering after unsubscribe and drops the stream listener with the last handler', () => {
    const t = httpTransport({ fetch: answeringFetch(200, ''), EventSource: noEvents });
    const a: unknown[] = [];
    const b: unknown[] = [];
    const offA = t.listen('wifi://changed', (p) => a.push(p));
    const offB = t.listen('wifi://changed', (p) => b.push(p));
    const source = FakeEventSource.opened[0];
    expect(source.listenerCount('wifi://changed')).toBe(1);

    offA();
    offA(); // a second call changes nothing
    source.send('wifi://changed', '1');
    expect(a).toEqual([]);
    expect(b).toEqual([1]);

    offB();
    expect(source.listenerCount('wifi://changed')).toBe(0);

    // Subscribing again after everyone left works on the same stream.
    const c: unknown[] = [];
    t.listen('wifi://changed', (p) => c.push(p));
    source.send('wifi://changed', '2');
    expect(c).toEqual([2]);
    expect(FakeEventSource.opened).toHaveLength(1);
  });

  it('gives an event without data a null payload and drops a garbled one', () => {
    const t = httpTransport({ fetch: answeringFetch(200, ''), EventSource: noEvents });
    const got: unknown[] = [];
    t.listen('app://first-close', (p) => got.push(p));
    const source = FakeEventSource.opened[0];
    source.send('app://first-close', '');
    source.send('app://first-close', '{not json');
    expect(got).toEqual([null]);
  });
});

describe('window transport', () => {
  function setup() {
    const host: { __lumivane_ipc?: IpcGlobal } = {};
    const posted: { id: number; cmd: string; args: unknown }[] = [];
    const ipc = { postMessage: vi.fn((m: string) => void posted.push(JSON.parse(m))) };
    const t = windowTransport(host, ipc);
    return { t, posted, ipc, app: host.__lumivane_ipc! };
  }

  it('posts id, command and arguments as JSON text to the ipc handler', async () => {
    const { t, posted, ipc, app } = setup();
    const call = t.invoke('open_link', { url: 'https://www.quorbitex.com' });
    expect(typeof ipc.postMessage.mock.calls[0][0]).toBe('string');
    expect(posted[0]).toEqual({ id: posted[0].id, cmd: 'open_link', args: { url: 'https://www.quorbitex.com' } });
    app.resolve(posted[0].id, true, null);
    await expect(call).resolves.toBeNull();
  });

  it('rejects with the error text the application answers', async () => {
    const { t, posted, app } = setup();
    const call = t.invoke('cashier_login', { id: 'c', password: 'x' });
    app.resolve(posted[0].id, false, 'cashier.locked');
    const error = await call.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    expect(errorKey(error)).toBe('cashier.locked');
  });

  it('gives every call its own id and resolves each with its own answer', async () => {
    const { t, posted, app } = setup();
    const calls = [t.invoke('a', {}), t.invoke('b', {}), t.invoke('c', {})];
    const ids = posted.map((p) => p.id);
    expect(new Set(ids).size).toBe(3);

    app.resolve(ids[2], true, { name: 'c' });
    app.resolve(ids[0], false, 'offline');
    app.resolve(ids[1], true, ['b']);
    await expect(calls[2]).resolves.toEqual({ name: 'c' });
    await expect(calls[1]).resolves.toEqual(['b']);
    await expect(calls[0]).rejects.toThrow('offline');
  });

  it('ignores answers to unknown ids and second answers to the same id', async () => {
    const { t, posted, app } = setup();
    const call = t.invoke('a', {});
    app.resolve(posted[0].id + 100, false, 'stray');
    app.resolve(posted[0].id, true, 'first');
    app.resolve(posted[0].id, false, 'second');
    await expect(call).resolves.toBe('first');
  });

  it('rejects when the message cannot be posted', async () => {
    const host: { __lumivane_ipc?: IpcGlobal } = {};
    const t = windowTransport(host, {
      postMessage: () => {
        throw new Error('handler gone');
      },
    });
    await expect(t.invoke('a', {})).rejects.toThrow('handler gone');
  });

  it('dispatches events to the listeners of their name and honours unsubscribe', () => {
    const { t, app } = setup();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const progress: unknown[] = [];
    const handler = (p: unknown) => first.push(p);
    const off1 = t.listen('app-update', handler);
    t.listen('app-update', handler); // the same function twice: two subscriptions
    t.listen('app-update', (p) => second.push(p));
    t.listen('app-update-progress', (p) => progress.push(p));

    app.event('app-update', { state: 'idle' });
    app.event('app-update-progress', { downloaded: 5, total: 10 });
    expect(first).toEqual([{ state: 'idle' }, { state: 'idle' }]);
    expect(second).toEqual([{ state: 'idle' }]);
    expect(progress).toEqual([{ downloaded: 5, total: 10 }]);

    off1();
    app.event('app-update', 'next');
    expect(first.slice(2)).toEqual(['next']);
    expect(second.slice(1)).toEqual(['next']);
  });

  it('keeps delivering to the other listeners when one throws', () => {
    const { t, app } = setup();
    const got: unknown[] = [];
    const raised: unknown[] = [];
    vi.spyOn(globalThis, 'queueMicrotask').mockImplementation((fn) => {
      try {
        fn();
      } catch (e) {
        raised.push(e);
      }
    });
    t.listen('app://quit-requested', () => {
      throw new Error('broken screen');
    });
    t.listen('app://quit-requested', (p) => got.push(p));
    app.event('app://quit-requested', undefined);
    vi.restoreAllMocks();
    expect(got).toEqual([null]);
    expect(raised).toHaveLength(1);
  });
});

describe('transport chosen at load', () => {
  it('uses the ipc handler inside the desktop window and sends {} when no arguments are given', async () => {
    const posted: { id: number; cmd: string; args: unknown }[] = [];
    vi.stubGlobal('webkit', { messageHandlers: { ipc: { postMessage: (m: string) => posted.push(JSON.parse(m)) } } });
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    const bridge = await import('./bridge');

    const call = bridge.invoke<{ unseen_crash: null }>('diag_state');
    expect(posted).toEqual([{ id: posted[0].id, cmd: 'diag_state', args: {} }]);
    const app = (globalThis as { __lumivane_ipc?: IpcGlobal }).__lumivane_ipc!;
    app.resolve(posted[0].id, true, { unseen_crash: null });
    await expect(call).resolves.toEqual({ unseen_crash: null });

    const seen: unknown[] = [];
    const off = bridge.listen<boolean>('app://visibility', (v) => seen.push(v));
    app.event('app://visibility', true);
    off();
    app.event('app://visibility', false);
    expect(seen).toEqual([true]);
    expect(fetch).not.toHaveBeenCalled();
  });

  it('uses the headless host over HTTP otherwise and sends {} when no arguments are given', async () => {
    const fetch = vi.fn(async () => new Response('{"unseen_crash":null}', { status: 200 }));
    vi.stubGlobal('fetch', fetch);
    vi.stubGlobal('EventSource', FakeEventSource);
    const bridge = await import('./bridge');

    await expect(bridge.invoke('diag_state')).resolves.toEqual({ unseen_crash: null });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/ipc/diag_state');
    expect(init.body).toBe('{}');

    const seen: unknown[] = [];
    bridge.listen('wifi://changed', (p) => seen.push(p));
    FakeEventSource.opened[0].send('wifi://changed', 'null');
    expect(seen).toEqual([null]);
  });
});

describe('errorKey', () => {
  it.each([
    ['a command error', new CommandError('access.denied'), 'access.denied'],
    ['a plain Error', new Error('login_rejected'), 'login_rejected'],
    ['a string', 'cashier.locked', 'cashier.locked'],
    ['an error-like object', { message: 'offline' }, 'offline'],
    ['anything else', 42, '42'],
  ])('turns %s into its key', (_what, value, key) => {
    expect(errorKey(value)).toBe(key);
  });
});
