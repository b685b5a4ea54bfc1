// One change of the gateway's configuration document: read, edit a working copy, write under the revision just
// read, apply, and (for ordinary edits) confirm at once. The gateway rolls a change back by itself when it is
// not confirmed in time, so a change that cuts this computer off undoes itself.
import { GatewayApiError, type GatewayApi } from './api';

export type ConfigOutcome =
  | { outcome: 'applied' }
  | { outcome: 'awaitingConfirm'; revision: number; seconds: number }
  | { outcome: 'invalid'; problems: unknown[] }
  | { outcome: 'conflict' }
  | { outcome: 'failed'; offline: boolean };

export interface ConfigAnswer {
  current?: Record<string, unknown>;
  pending?: Record<string, unknown> | null;
  revision: number;
}

/** A change edits the working copy in place; false says that nothing needs changing. */
export type ConfigChange = (doc: Record<string, unknown>) => boolean | void;

type Api = Pick<GatewayApi, 'config' | 'putConfig' | 'applyAt' | 'confirmAt' | 'discard'>;

/** The DOM event raised when a change joins another one that is still waiting for its confirmation. */
export const AWAITING_CONFIRM_EVENT = 'lumivane:awaiting-confirm';

/** A failure of any step as a result: 422 with a list is "invalid", 409 "conflict", the rest "failed". */
export function failureOutcome(e: unknown): ConfigOutcome {
  if (e instanceof GatewayApiError) {
    if (e.status === 422 && Array.isArray(e.body)) return { outcome: 'invalid', problems: e.body };
    if (e.status === 409) return { outcome: 'conflict' };
    return { outcome: 'failed', offline: e.status === 0 };
  }
  return { outcome: 'failed', offline: false };
}

/** The document that a change starts from: the pending one when there is one, else the one in force. */
export function workingCopy(answer: ConfigAnswer): Record<string, unknown> {
  return structuredClone((answer.pending ?? answer.current ?? {}) as Record<string, unknown>);
}

/** The problems' English messages, for the screens that list them. */
export function problemMessages(problems: readonly unknown[]): string[] {
  return problems.map((p) =>
    p !== null && typeof p === 'object' && typeof (p as { message?: unknown }).message === 'string'
      ? (p as { message: string }).message
      : String(p),
  );
}

function raiseAwaitingConfirm(): void {
  window.dispatchEvent(new Event(AWAITING_CONFIRM_EVENT));
}

class StepFailed {
  constructor(readonly outcome: ConfigOutcome) {}
}

async function runSteps(api: Api, change: ConfigChange, autoConfirm: boolean, raise: () => void): Promise<ConfigOutcome> {
  const answer = (await api.config()) as ConfigAnswer | null;
  if (!answer || typeof answer !== 'object' || typeof answer.revision !== 'number') {
    throw new StepFailed({ outcome: 'failed', offline: false });
  }
  const wasPending = answer.pending != null;
  const doc = workingCopy(answer);
  if (change(doc) === false) return { outcome: 'applied' };

  const put = (await api.putConfig(answer.revision, doc)) as { revision?: unknown } | null;
  const written = typeof put?.revision === 'number' ? put.revision : answer.revision + 1;

  let applied: { revision?: unknown; confirm_seconds_remaining?: unknown } | null;
  try {
    applied = (await api.applyAt(written)) as typeof applied;
  } catch (e) {
    // A fresh edit that the gateway would not apply is thrown away, so no unapplied document is left behind.
    // Without an answer the gateway may have applied it after all; with a change already pending, the written
    // document holds that change too.
    if (!wasPending && !(e instanceof GatewayApiError && e.status === 0)) await api.discard().catch(() => undefined);
    throw e;
  }
  const revision = typeof applied?.revision === 'number' ? applied.revision : written;
  if (!autoConfirm || wasPending) {
    if (autoConfirm) raise();
    const seconds = typeof applied?.confirm_seconds_remaining === 'number' ? applied.confirm_seconds_remaining : 60;
    return { outcome: 'awaitingConfirm', revision, seconds };
  }
  await api.confirmAt(revision);
  return { outcome: 'applied' };
}

/** Runs one change; it never fails by exception, every failure is a result. */
export async function runConfigTransaction(
  api: Api,
  change: ConfigChange,
  autoConfirm: boolean,
  raise: () => void = raiseAwaitingConfirm,
): Promise<ConfigOutcome> {
  try {
    return await runSteps(api, change, autoConfirm, raise);
  } catch (e) {
    return e instanceof StepFailed ? e.outcome : failureOutcome(e);
  }
}

/** The one road for a screen's change of the gateway's configuration. */
export class ConfigTransaction {
  constructor(
    private readonly api: Api,
    private readonly raise: () => void = raiseAwaitingConfirm,
  ) {}

  run(change: ConfigChange, autoConfirm: boolean): Promise<ConfigOutcome> {
    return runConfigTransaction(this.api, change, autoConfirm, this.raise);
  }
}
