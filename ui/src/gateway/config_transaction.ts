// One change of the gateway's configuration document: read, edit a working copy, write under the revision just
// read, apply, and (for ordinary edits) confirm at once. The gateway rolls a change back by itself when it is
// not confirmed in time, so a change that cuts this computer off undoes itself.
import { GatewayApiError, type GatewayApi } from './api';

export type ConfigOutcome =
  | { outcome: 'applied' }
  | { outcome: 'awaitingConfirm'; revision: number; seconds: number }
  | { outcome: 'invalid'; problems: unknown }
  | { outcome: 'conflict' }
  | { outcome: 'failed'; offline: boolean };

export interface ConfigAnswer {
  current?: Record<string, unknown>;
  pending?: Record<string, unknown> | null;
  revision: number;
}

type Api = Pick<GatewayApi, 'config' | 'putConfig' | 'applyAt' | 'confirmAt' | 'discard'>;

function failure(e: unknown): ConfigOutcome {
  if (e instanceof GatewayApiError) {
    if (e.status === 409) return { outcome: 'conflict' };
    if (e.status === 422 || e.status === 400) return { outcome: 'invalid', problems: e.body };
    return { outcome: 'failed', offline: e.status === 0 };
  }
  return { outcome: 'failed', offline: false };
}

/** The document that a change starts from: the pending one when there is one, else the one in force. */
export function workingCopy(answer: ConfigAnswer): Record<string, unknown> {
  return structuredClone((answer.pending ?? answer.current ?? {}) as Record<string, unknown>);
}

export async function runConfigTransaction(
  api: Api,
  change: (doc: Record<string, unknown>) => boolean | void,
  autoConfirm: boolean,
  raise: () => void = () => window.dispatchEvent(new Event('lumivane:awaiting-confirm')),
): Promise<ConfigOutcome> {
  let answer: ConfigAnswer;
  try {
    answer = (await api.config()) as ConfigAnswer;
  } catch (e) {
    return failure(e);
  }
  const wasPending = answer.pending != null;
  const doc = workingCopy(answer);
  if (change(doc) === false) return { outcome: 'applied' };
  let written: number;
  try {
    const put = (await api.putConfig(answer.revision, doc)) as { revision?: number } | null;
    written = typeof put?.revision === 'number' ? put.revision : answer.revision + 1;
  } catch (e) {
    return failure(e);
  }
  let applied: { revision?: number; confirm_seconds_remaining?: number } | null;
  try {
    applied = (await api.applyAt(written)) as typeof applied;
  } catch (e) {
    if (!wasPending && !(e instanceof GatewayApiError && e.status === 0)) await api.discard().catch(() => undefined);
    return failure(e);
  }
  const revision = typeof applied?.revision === 'number' ? applied.revision : written;
  if (!autoConfirm || wasPending) {
    if (autoConfirm) raise();
    return { outcome: 'awaitingConfirm', revision, seconds: applied?.confirm_seconds_remaining ?? 60 };
  }
  try {
    await api.confirmAt(revision);
  } catch (e) {
    return failure(e);
  }
  return { outcome: 'applied' };
}
