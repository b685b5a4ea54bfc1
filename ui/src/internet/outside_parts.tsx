// What the cards of the outside-access and bandwidth tabs share: the change road (one configuration change,
// confirmed at once), the 5 s poll of the gateway's live lists, the state badge and the view of a change's failure.
import { useEffect, useRef } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { problemMessages, runConfigTransaction, type ConfigChange } from '../gateway/config_transaction';
import { translate as t } from '../i18n/language';
import { whenVisible } from '../shell/visibility';
import { Banner } from '../ui/components';
import { changeErrorKey, notePending } from './change_result';
import { ProblemList } from './tab_parts';

const POLL_MS = 5000;
export const DASH = '-';

export function useAlive() {
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  return alive;
}

/** Runs `work` now and then every 5 s while the window is shown, until the tab closes. */
export function usePoll(work: () => void) {
  useEffect(() => {
    work();
    const timer = setInterval(whenVisible(work), POLL_MS);
    return () => clearInterval(timer);
  }, [work]);
}

export function change(fn: ConfigChange) {
  return runConfigTransaction(gatewayApi, fn, true).then((result) => {
    notePending(result);
    return result;
  });
}

export function Badge({ tone, children }: { tone: string; children: string }) {
  return <span class={'badge badge-' + tone}>{children}</span>;
}

export function protocolText(p: unknown): string {
  return t(p === 'any' ? 'internet.protocol.both' : p === 'udp' ? 'internet.protocol.udp' : 'internet.protocol.tcp');
}

export type Failure = { text: string; problems: string[] | null } | null;

export function failureOf(result: Awaited<ReturnType<typeof change>>): Failure {
  const key = changeErrorKey(result);
  if (!key) return null;
  return { text: t(key), problems: result.outcome === 'invalid' ? problemMessages(result.problems) : null };
}

export function FailureView({ failure }: { failure: Failure }) {
  if (!failure) return null;
  return failure.problems ? <ProblemList heading={failure.text} problems={failure.problems} /> : <Banner kind="danger">{failure.text}</Banner>;
}

/** Adds a port forward (`forward` null) or edits one. */
