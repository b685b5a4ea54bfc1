// Pieces the bandwidth, outside-access and options tabs share: the configuration document read on opening and
// after every change, a field that acts when it loses the focus, and a switch with its info text.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { gatewayApi, gatewayErrorText } from '../gateway/api';
import { workingCopy, type ConfigAnswer } from '../gateway/config_transaction';
import { translate as t } from '../i18n/language';
import { Banner, Button, FieldError, FieldLabelRow, InfoTip, Switch } from '../ui/components';

export type Doc = Record<string, unknown>;

/** The document shown (the pending one when there is one), the last read's error key, and a reload. */
export function useConfigDoc(): { doc: Doc | null; error: string | null; loading: boolean; reload: () => Promise<void> } {
  const [doc, setDoc] = useState<Doc | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const alive = useRef(true);
  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const answer = (await gatewayApi.config()) as ConfigAnswer;
      if (!alive.current) return;
      setDoc(workingCopy(answer));
      setError(null);
    } catch (e) {
      if (!alive.current) return;
      // Not readable: the error and retry stand in place of what was shown.
      setDoc(null);
      setError(gatewayErrorText(e));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);
  useEffect(() => {
    alive.current = true;
    void reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);
  return { doc, error, loading, reload };
}

/** What a tab shows instead of its cards while the document is not there: the error with retry, or loading. */
export function LoadState({ error, loading, retry }: { error: string | null; loading: boolean; retry: () => void }) {
  if (error) {
    return (
      <Banner kind="danger" actions={<Button onClick={retry}>{t('retry')}</Button>}>
        {t(error)}
      </Banner>
    );
  }
  return loading ? <p class="muted">{t('loading')}</p> : null;
}

/** A text field that acts when it loses the focus. */
export function BlurField({
  id,
  label,
  tip,
  value,
  onInput,
  onBlur,
  error,
  placeholder,
  inputMode,
  disabled,
  min,
  max,
  ltr = true,
}: {
  id: string;
  label: ComponentChildren;
  tip?: string;
  value: string;
  onInput: (value: string) => void;
  onBlur: () => void;
  error?: string | null;
  placeholder?: string;
  inputMode?: 'numeric' | 'decimal' | 'text';
  disabled?: boolean;
  min?: number;
  max?: number;
  ltr?: boolean;
}) {
  return (
    <div class={'field' + (error ? ' has-error' : '')}>
      <FieldLabelRow id={id} label={label} extra={tip !== undefined && <InfoTip text={tip} />} />
      <input
        id={id}
        class="input"
        dir={ltr ? 'ltr' : undefined}
        value={value}
        placeholder={placeholder}
        inputMode={inputMode}
        disabled={disabled}
        min={min}
        max={max}
        autocomplete="off"
        spellcheck={false}
        aria-invalid={error ? true : undefined}
        onInput={(e) => onInput((e.currentTarget as HTMLInputElement).value)}
        onBlur={onBlur}
      />
      <FieldError text={error} />
    </div>
  );
}

/** A switch with its info text beside it and, under it, the message of its last change. */
export function TipSwitch({
  id,
  label,
  tip,
  checked,
  disabled,
  onChange,
  error,
}: {
  id: string;
  label: string;
  tip: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
  error?: string | null;
}) {
  return (
    <div class="tip-switch">
      <div class="tip-switch-row">
        <Switch id={id} label={label} checked={checked} disabled={disabled} onChange={onChange} />
        <InfoTip text={tip} />
      </div>
      <FieldError text={error} />
    </div>
  );
}

/** The gateway's problems with a change, each as it came, in English read left to right. */
export function ProblemList({ heading, problems }: { heading: string; problems: readonly string[] }) {
  return (
    <Banner kind="danger">
      <p>{heading}</p>
      {problems.length > 0 && (
        <ul class="problem-list">
          {problems.map((p, i) => (
            <li key={i} lang="en" dir="ltr">
              {p}
            </li>
          ))}
        </ul>
      )}
    </Banner>
  );
}
