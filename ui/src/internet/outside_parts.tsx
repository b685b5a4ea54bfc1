// What the cards of the outside-access and bandwidth tabs share: the change road (one configuration change,
// confirmed at once), the 5 s poll of the gateway's live lists, the state badge and the view of a change's failure.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { problemMessages, runConfigTransaction, type ConfigChange } from '../gateway/config_transaction';
import { translate as t } from '../i18n/language';
import { whenVisible } from '../shell/visibility';
import { Banner } from '../ui/components';
import { FormDialog } from '../ui/list_card';
import { changeDone, changeErrorKey, notePending } from './change_result';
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

type Failure = { text: string; problems: string[] | null } | null;

function failureOf(result: Awaited<ReturnType<typeof change>>): Failure {
  const key = changeErrorKey(result);
  if (!key) return null;
  return { text: t(key), problems: result.outcome === 'invalid' ? problemMessages(result.problems) : null };
}

function FailureView({ failure }: { failure: Failure }) {
  if (!failure) return null;
  return failure.problems ? <ProblemList heading={failure.text} problems={failure.problems} /> : <Banner kind="danger">{failure.text}</Banner>;
}

/** The save of a gateway list's add or edit dialog: one change at a time, then `onSaved`, or the failure to show. */
export function useChangeSave(onSaved: () => void) {
  const alive = useAlive();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure>(null);
  const run = async (fn: ConfigChange) => {
    if (busy) return;
    setBusy(true);
    setFailure(null);
    const result = await change(fn);
    if (!alive.current) return;
    setBusy(false);
    if (changeDone(result)) onSaved();
    else setFailure(failureOf(result));
  };
  return { busy, failure, run };
}

/** The add or edit dialog of a gateway list: its form, a word while the change is checked, and the change's failure. */
export function ChangeDialog({
  title,
  width,
  saving,
  onSave,
  onClose,
  children,
}: {
  title: string;
  width: number;
  saving: ReturnType<typeof useChangeSave>;
  onSave: () => unknown;
  onClose: () => void;
  children: ComponentChildren;
}) {
  return (
    <FormDialog title={title} width={width} saving={saving.busy} onSave={onSave} onClose={onClose}>
      <div class="inet-form">
        {children}
        {saving.busy && <p class="muted">{t('changeChecking')}</p>}
        <FailureView failure={saving.failure} />
      </div>
    </FormDialog>
  );
}
