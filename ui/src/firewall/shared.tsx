// What every firewall tab and dialog shares: the change road (each change one configuration transaction on the
// normalised document), the texts of its outcomes, the address, port and source pickers, and small row pieces.
import type { ComponentChildren } from 'preact';
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { CountdownBanner } from '../gateway/CountdownBanner';
import { problemMessages, runConfigTransaction, type ConfigOutcome } from '../gateway/config_transaction';
import { currentLanguage, translate as t } from '../i18n/language';
import { ActionCancelButtons, Banner, Button, Dialog, FieldError, FieldLabelRow, OptionList } from '../ui/components';
import { device_choices, list_of, with_firewall_defaults, type Alias, type Doc, type SourceEntry } from './rules';

/** What the frame gives each tab: the document as last read (normalised), the leases, and the reload. */
export interface FirewallTabProps {
  doc: Doc;
  leases: unknown[];
  reload: () => void;
  /** Goes up by one each time the frame's add button is pressed. */
  addRequest: number;
}

/**
 * Runs one change on the normalised document. The change returns false when there is nothing to write (the
 * outcome is then "applied" without a request).
 */
export function run_change(change: (doc: Doc) => boolean | void, autoConfirm: boolean): Promise<ConfigOutcome> {
  return runConfigTransaction(gatewayApi, (doc) => change(with_firewall_defaults(doc)), autoConfirm);
}

/** The text of an outcome other than "applied" and "awaitingConfirm"; `invalidKey` when no problem has a message. */
export function outcome_text(outcome: ConfigOutcome, invalidKey = 'firewallErrorRejected'): string {
  switch (outcome.outcome) {
    case 'conflict':
      return t('changeConflict');
    case 'failed':
      return t(outcome.offline ? 'changeAutoRolledBack' : 'setupFailed');
    case 'invalid': {
      const first = problemMessages(outcome.problems)[0];
      return first && first.trim() !== '' ? first : t(invalidKey);
    }
    default:
      return t('setupFailed');
  }
}

export function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p class="field-error fw-error-line" role="alert">
      {text}
    </p>
  );
}

export function Dot({ on }: { on: boolean }) {
  return <span class={'fw-dot' + (on ? ' is-on' : '')} aria-label={on ? t('common.enabled') : t('common.disabled')} role="img" />;
}

/** A row of buttons of which one is current. */
export function ChoiceButtons<T extends string>({
  label,
  options,
  value,
  onChange,
  disabled,
}: {
  label: string;
  options: readonly { value: T; label: string; disabled?: boolean }[];
  value: T;
  onChange: (v: T) => void;
  disabled?: boolean;
}) {
  return (
    <div class="field">
      <span class="field-label">{label}</span>
      <div class="fw-choices" role="group" aria-label={label}>
        {options.map((o) => (
          <Button
            key={o.value}
            class="btn-small"
            variant={o.value === value ? 'primary' : 'default'}
            pressed={o.value === value}
            disabled={disabled || o.disabled}
            onClick={() => onChange(o.value)}
          >
            {o.label}
          </Button>
        ))}
      </div>
    </div>
  );
}

/** A left-to-right, monospace text field with a choice of the aliases of the given kinds beside it. */
export function AliasField({
  id,
  label,
  value,
  onInput,
  placeholder,
  error,
  disabled,
  aliases,
  help,
}: {
  id: string;
  label: ComponentChildren;
  value: string;
  onInput: (v: string) => void;
  placeholder?: string;
  error?: string | null;
  disabled?: boolean;
  aliases: readonly Alias[];
  help?: string;
}) {
  const errorId = id + '-error';
  return (
    <div class={'field' + (error ? ' has-error' : '')}>
      <FieldLabelRow id={id} label={label} />
      <div class="fw-alias-field">
        <input
          id={id}
          class="input mono"
          dir="ltr"
          value={value}
          placeholder={placeholder}
          disabled={disabled}
          spellcheck={false}
          autocomplete="off"
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? errorId : undefined}
          onInput={(e) => onInput((e.currentTarget as HTMLInputElement).value)}
        />
        {aliases.length > 0 && (
          <select
            id={id + '-pick'}
            class="input select fw-alias-pick"
            value=""
            disabled={disabled}
            aria-label={t('firewallPickAlias')}
            onChange={(e) => {
              const el = e.currentTarget as HTMLSelectElement;
              if (el.value !== '') onInput(el.value);
              el.value = '';
            }}
          >
            <option value="">{t('firewallPickAlias')}</option>
            <OptionList options={aliases.map((a) => ({ value: a.name, label: a.name }))} />
          </select>
        )}
      </div>
      {help && <p class="muted small">{help}</p>}
      <FieldError id={errorId} text={error} />
    </div>
  );
}

export const addressAliases = (aliases: readonly Alias[]) => aliases.filter((a) => a.kind === 'host' || a.kind === 'network');
export const portAliases = (aliases: readonly Alias[]) => aliases.filter((a) => a.kind === 'port');

export type SourceState = SourceEntry;

/** The source picker: any, a device group, a device (configured or leased) or an address entry. */
export function SourcePicker({
  id,
  label,
  state,
  onChange,
  doc,
  leases,
  aliases,
  placeholder,
  error,
  help,
}: {
  id: string;
  label: string;
  state: SourceState;
  onChange: (s: SourceState) => void;
  doc: Doc;
  leases: unknown[];
  aliases: readonly Alias[];
  placeholder?: string;
  error?: string | null;
  help?: string;
}) {
  const groups = list_of(doc, 'device_groups').filter((g) => typeof g.id === 'string');
  const devices = device_choices(list_of(doc, 'devices'), leases, currentLanguage());
  const set = (over: Partial<SourceState>) => onChange({ ...state, ...over });
  const ownId = useId();
  return (
    <div class="fw-source" id={id}>
      <ChoiceButtons
        label={label}
        value={state.kind}
        onChange={(kind) => set({ kind })}
        options={[
          { value: 'any', label: t('firewallSourceAny') },
          { value: 'group', label: t('firewallSourceGroup') },
          { value: 'device', label: t('firewallSourceDevice') },
          { value: 'ip', label: t('firewallSourceIp') },
        ]}
      />
      {help && <p class="muted small">{help}</p>}
      {state.kind === 'group' &&
        (groups.length === 0 ? (
          <p class="muted">{t('firewallSourceNoGroups')}</p>
        ) : (
          <select id={id + '-group'} class="input select" aria-labelledby={ownId} value={state.group} onChange={(e) => set({ group: (e.currentTarget as HTMLSelectElement).value })}>
            <option value="" />
            {groups.map((g) => (
              <option key={String(g.id)} value={String(g.id)}>
                {typeof g.name === 'string' ? g.name : String(g.id)}
              </option>
            ))}
          </select>
        ))}
      {state.kind === 'device' &&
        (devices.length === 0 ? (
          <p class="muted">{t('firewallSourceNoDevices')}</p>
        ) : (
          <select id={id + '-device'} class="input select" value={state.device} onChange={(e) => set({ device: (e.currentTarget as HTMLSelectElement).value })}>
            <option value="" />
            {devices.map((d) => (
              <option key={d.mac} value={d.mac}>
                {d.label}
              </option>
            ))}
          </select>
        ))}
      {state.kind === 'ip' && (
        <AliasField id={id + '-ip'} label={t('firewallSourceIp')} value={state.ip} onInput={(ip) => set({ ip })} placeholder={placeholder} aliases={addressAliases(aliases)} />
      )}
      <span id={ownId} hidden>
        {label}
      </span>
      {error ? (
        <div class="field-error" role="alert">
          {error}
        </div>
      ) : null}
    </div>
  );
}

/**
 * Saves an added or edited item in one change; `change` calls `gone` when the edited item went away meanwhile.
 * `done` when the dialog may close ("applied"); otherwise the text to show, none while a change waits for its
 * confirmation.
 */
export async function save_item(change: (doc: Doc, gone: () => void) => void): Promise<{ done: boolean; error: string | null }> {
  let missing = false;
  const outcome = await run_change((d) => {
    change(d, () => {
      missing = true;
    });
  }, true);
  if (outcome.outcome === 'applied') return missing ? { done: false, error: t('changeItemGone') } : { done: true, error: null };
  return { done: false, error: outcome.outcome === 'awaitingConfirm' ? null : outcome_text(outcome) };
}

/**
 * A change made from a tab's rows, one at a time: "applied" reloads, a change waiting for confirmation shows its
 * countdown in place of the tab (then reloads), any other outcome is the tab's error line.
 */
export function useRowChange(reload: () => void) {
  const [error, setError] = useState<string | null>(null);
  const [banner, setBanner] = useState<number | null>(null);
  const running = useRef(false);
  const settle = (outcome: ConfigOutcome) => {
    if (outcome.outcome === 'applied') reload();
    else if (outcome.outcome === 'awaitingConfirm') setBanner(outcome.seconds);
    else setError(outcome_text(outcome));
  };
  /** `gone` says, once the change ran, that its item had gone meanwhile: nothing was written and nothing is told. */
  const run = async (change: (doc: Doc) => boolean | void, autoConfirm: boolean, gone: () => boolean = () => false) => {
    if (running.current) return;
    running.current = true;
    setError(null);
    try {
      const outcome = await run_change(change, autoConfirm);
      if (!gone()) settle(outcome);
    } finally {
      running.current = false;
    }
  };
  const countdown =
    banner === null ? null : (
      <CountdownBanner
        seconds={banner}
        onSettled={() => {
          setBanner(null);
          reload();
        }}
      />
    );
  return { error, countdown, run, settle, running: () => running.current };
}

/** Calls `open` each time the frame's add button is pressed after this tab was shown. */
export function useAddRequest(request: number, open: () => void): void {
  const seen = useRef(request);
  useEffect(() => {
    if (request === seen.current) return;
    seen.current = request;
    open();
  }, [request]);
}

/**
 * Asks before a change that could lock this computer out of the gateway. "Continue anyway" runs `onContinue`
 * (the dialog stays and cannot be dismissed while it runs), then closes.
 */
export function LockoutRiskDialog({
  body,
  onContinue,
  onClose,
}: {
  body: string;
  onContinue: () => Promise<unknown>;
  onClose: () => void;
}) {
  const [busy, setBusy] = useState(false);
  return (
    <Dialog
      open
      title={t('lanRiskTitle')}
      dismissable={!busy}
      onClose={onClose}
      footer={
        <ActionCancelButtons
          label={t('firewallContinueAnyway')}
          variant="danger"
          busy={busy}
          onAction={async () => {
            setBusy(true);
            await onContinue();
            setBusy(false);
            onClose();
          }}
          onCancel={onClose}
        />
      }
    >
      <Banner kind="warning">{body}</Banner>
    </Dialog>
  );
}
