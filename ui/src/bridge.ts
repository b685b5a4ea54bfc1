// The command bridge: the front end's only way to the application. Every command and event goes through here.
//
// Two transports, chosen once when this module loads:
//
// Window (WebKitGTK): the page posts to the script-message handler "ipc" the JSON text
//     {"id": <integer>, "cmd": "<command>", "args": {...}}
//   and the application answers by evaluating, on the page, one of
//     window.__lumivane_ipc.resolve(<id>, true, <result JSON>)
//     window.__lumivane_ipc.resolve(<id>, false, <error text as a JSON string>)
//   with the JSON written verbatim into the script, so `payload` arrives as a plain value.
//   Events arrive the same way:
//     window.__lumivane_ipc.event(<event name as a JSON string>, <payload JSON, or null>)
//
// Headless host (`lumivane --serve`): each command is `POST /ipc/<command>` with the argument object as the JSON
//   body; 200 carries the result as JSON, any other status the error text as a JSON string. Events come from the
//   server-sent event stream `GET /events` (`event: <name>`, `data: <payload JSON>`). The session cookie that
//   the page load set authorises both.
//
// A failed command rejects with a `CommandError`, whose message (and string form) is the error key, e.g.
// "access.denied" or "Command x not found". `errorKey` turns any rejection into that text.

/** The rejection of a command: its message is the error key. */
export class CommandError extends Error {
  constructor(key: string) {
    super(key);
    this.name = 'CommandError';
  }

  // String(error) gives the bare key, so code that turns a rejection into text gets the key and nothing else.
  override toString(): string {
    return this.message;
  }
}

/** The error key of a rejected command (or of anything else thrown). */
export function errorKey(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  if (e !== null && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

/** What the application calls on the page in the window transport. */
export interface IpcGlobal {
  resolve(id: number, ok: boolean, payload: unknown): void;
  event(name: string, payload: unknown): void;
}

interface ScriptMessageHandler {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: ScriptMessageHandler } };
    __lumivane_ipc?: IpcGlobal;
  }
}

export type Handler = (payload: unknown) => void;

export interface Transport {
  invoke(name: string, args: object): Promise<unknown>;
  listen(event: string, handler: Handler): () => void;
}

// Error key of a call whose request never reached the headless host (host gone, network refused).
export const UNREACHABLE = 'bridge_unreachable';
// Error key of a 200 answer whose body is not JSON: never reported as success.
export const BAD_REPLY = 'bridge_bad_reply';

// Handlers of one event name. A handler that throws does not keep the others from running; its error is
// re-raised on its own so it still reaches the console.
class HandlerTable {
  private readonly byName = new Map<string, Set<Handler>>();

  /** Adds a handler; `first` tells whether it is the first one for that name. */
  add(name: string, handler: Handler): { first: boolean; remove: () => boolean } {
    let set = this.byName.get(name);
    const first = set === undefined;
    if (!set) {
      set = new Set();
      this.byName.set(name, set);
    }
    // Wrapped so the same function subscribed twice gets two independent subscriptions.
    const entry: Handler = (payload) => handler(payload);
    set.add(entry);
    let removed = false;
    return {
      first,
      // Answers true when the last handler of the name went away.
      remove: () => {
        if (removed) return false;
        removed = true;
        const current = this.byName.get(name);
        if (!current) return false;
        current.delete(entry);
        if (current.size > 0) return false;
        this.byName.delete(name);
        return true;
      },
    };
  }

  dispatch(name: string, payload: unknown): void {
    const set = this.byName.get(name);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (e) {
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  }
}

/** The transport of the desktop window; installs `__lumivane_ipc` on `host`. */
export function windowTransport(host: { __lumivane_ipc?: IpcGlobal }, ipc: ScriptMessageHandler): Transport {
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const handlers = new HandlerTable();
  let nextId = 1;

  host.__lumivane_ipc = {
    resolve(id, ok, payload) {
      const call = pending.get(id);
      if (!call) return; // an answer to nothing we asked, or a second answer: ignored
      pending.delete(id);
      if (ok) call.resolve(payload);
      else call.reject(new CommandError(typeof payload === 'string' ? payload : JSON.stringify(payload)));
    },
    event(name, payload) {
      handlers.dispatch(name, payload ?? null);
    },
  };

  return {
    invoke(name, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          ipc.postMessage(JSON.stringify({ id, cmd: name, args }));
        } catch (e) {
          pending.delete(id);
          reject(new CommandError(errorKey(e)));
        }
      });
    },
    listen(event, handler) {
      return handlers.add(event, handler).remove;
    },
  };
}

interface EventSourceLike {
  addEventListener(type: string, listener: (e: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (e: MessageEvent) => void): void;
}

export interface HttpDeps {
  fetch: typeof fetch;
  EventSource: new (url: string) => EventSourceLike;
}

// The error text of a failed answer: the body is the key as a JSON string; anything else is taken as it stands.
function errorText(body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === 'string') return parsed;
  } catch {
    // not JSON: the raw text is the key
  }
  return body;
}

/** The transport of the headless host. The event stream is opened on the first subscription. */
export function httpTransport(deps: HttpDeps): Transport {
  const handlers = new HandlerTable();
  const streamListeners = new Map<string, (e: MessageEvent) => void>();
  let source: EventSourceLike | null = null;

  return {
    async invoke(name, args) {
      let response: Response;
      let body: string;
      try {
        response = await deps.fetch('/ipc/' + encodeURIComponent(name), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(args),
          credentials: 'same-origin',
        });
        body = await response.text();
      } catch {
        throw new CommandError(UNREACHABLE);
      }
      if (response.status !== 200) throw new CommandError(errorText(body));
      if (body.trim() === '') return null;
      try {
        return JSON.parse(body) as unknown;
      } catch {
        throw new CommandError(BAD_REPLY);
      }
    },
    listen(event, handler) {
      const { first, remove } = handlers.add(event, handler);
      if (first) {
        source ??= new deps.EventSource('/events');
        const listener = (e: MessageEvent) => {
          const data = typeof e.data === 'string' ? e.data : '';
          let payload: unknown = null;
          if (data.trim() !== '') {
            try {
              payload = JSON.parse(data);
            } catch {
              return; // a garbled event is dropped rather than handed on as something it is not
            }
          }
          handlers.dispatch(event, payload);
        };
        streamListeners.set(event, listener);
        source.addEventListener(event, listener);
      }
      return () => {
        if (!remove()) return;
        const listener = streamListeners.get(event);
        if (listener && source) source.removeEventListener(event, listener);
        streamListeners.delete(event);
      };
    },
  };
}

/** The window transport when the page runs in the desktop window, else the headless host's. */
export function chooseTransport(g: typeof globalThis): Transport {
  const w = g as unknown as Window;
  const ipc = w.webkit?.messageHandlers?.ipc;
  if (ipc) return windowTransport(w, ipc);
  return httpTransport({
    fetch: (input, init) => g.fetch(input, init),
    EventSource: g.EventSource,
  });
}

const transport = chooseTransport(globalThis);

/** Calls a command by name; rejects with a `CommandError` carrying the error key. */
export function invoke<T>(name: string, args?: object): Promise<T> {
  return transport.invoke(name, args ?? {}) as Promise<T>;
}

/** Subscribes to an event by name; returns the unsubscribe operation. */
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  return transport.listen(event, handler as Handler);
}
