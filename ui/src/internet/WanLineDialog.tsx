// The dialog that adds or edits an internet line: adapter, connection type with its settings, its place in the
// order, and the address that the gateway pings. The change is made on the document fetched at save time; when
// that document no longer holds the edited line, nothing is written.
import { useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { runConfigTransaction } from '../gateway/config_transaction';
import { changeDone, notePending } from './change_result';
import { translate as t } from '../i18n/language';
import { SelectField, TabStrip, TextField } from '../ui/components';
import { FormDialog } from '../ui/list_card';
import {
  adapterChoices,
  canKeepPassword,
  interfaceOfLine,
  loadBalancingOn,
  positionChoices,
  priorityChoices,
  saveLine,
  startForm,
  validateForm,
  type Adapter,
  type Doc,
  type FieldName,
  type FormErrors,
  type LineForm,
  type WanLine,
} from './wan';

export function WanLineDialog({
  line,
  doc,
  adapters,
  onClosed,
  onSaved,
}: {
  line: WanLine | null;
  doc: Doc;
  adapters: readonly Adapter[];
  onClosed: () => void;
  onSaved: () => void;
}) {
  const [form, setForm] = useState<LineForm>(() => startForm(doc, line));
  const [attempted, setAttempted] = useState(false);
  const [late, setLate] = useState<FormErrors>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set =
    <K extends keyof LineForm>(key: K) =>
    (value: LineForm[K]) => {
      setForm((f) => ({ ...f, [key]: value }));
      setLate((l) => ({ ...l, [key === 'kind' ? 'password' : key]: undefined }));
    };
  const errors: FormErrors = attempted ? { ...validateForm(doc, line, form), ...dropEmpty(late) } : {};
  const err = (field: FieldName) => (errors[field] ? t(errors[field]!) : null);
  const balancing = loadBalancingOn(doc);
  const keep = canKeepPassword(line, form.username);
  const choices = adapterChoices(doc, adapters, line ? interfaceOfLine(line) : null);

  const save = async () => {
    setAttempted(true);
    setError(null);
    setLate({});
    if (Object.keys(validateForm(doc, line, form)).length > 0) return;
    setBusy(true);
    const saved = await saveLine((change) => runConfigTransaction(gatewayApi, change, true), line, form);
    setBusy(false);
    if (saved.problem !== null) {
      // Nothing was written: the line is gone, its name was taken meanwhile, or its password must be typed.
      if (saved.problem === 'gone') setError(t('changeItemGone'));
      else if (saved.problem === 'passwordRequired') setLate({ password: 'internet.validation.required' });
      else setLate({ name: 'internet.validation.nameTaken' });
      return;
    }
    const result = saved.outcome;
    notePending(result);
    if (changeDone(result)) return onSaved();
    setError(t(result.outcome === 'failed' ? 'internet.validation.saveFailed' : 'internet.validation.rejected'));
  };

  const fieldError = (field: FieldName) =>
    err(field) ? (
      <div class="field-error" role="alert">
        {err(field)}
      </div>
    ) : null;

  return (
    <FormDialog
      width={520}
      title={line ? t('internet.lines.dialog.editTitle', { name: line.id }) : t('internet.lines.dialog.addTitle')}
      saving={busy}
      onSave={save}
      onClose={onClosed}
    >
      <div class="form wan-dialog">
        {line ? (
          <div class="field">
            <span class="field-label">{t('internet.lines.dialog.name')}</span>
            <div class="mono" dir="ltr">
              {line.id}
            </div>
          </div>
        ) : (
          <div>
            <TextField id="wan-name" label={t('internet.lines.dialog.name')} value={form.name} onInput={set('name')} ltr mono error={err('name')} autofocus />
            <p class="muted small">{t('internet.lines.dialog.nameHint')}</p>
          </div>
        )}
        <div class={errors.adapter ? 'has-error' : undefined}>
          <SelectField
            id="wan-adapter"
            label={t('internet.lines.dialog.adapter')}
            value={form.adapter}
            options={[
              { value: '', label: t('internet.common.none') },
              ...choices.map((c) => ({ value: c.value, label: c.address ? `${c.name} (${c.address})` : c.name })),
              // An adapter that the gateway did not list (or a list that could not be read) keeps the line's binding.
              ...(form.adapter !== '' && !choices.some((c) => c.value === form.adapter) ? [{ value: form.adapter, label: form.adapter }] : []),
            ]}
            onChange={set('adapter')}
          />
          {fieldError('adapter')}
        </div>
        <div class="field">
          <span class="field-label">{t('internet.lines.dialog.connection')}</span>
          <TabStrip
            tabs={[
              { id: 'dhcp', label: t('internet.lines.kind.dhcp') },
              { id: 'static', label: t('internet.lines.kind.static') },
              { id: 'pppoe', label: t('internet.lines.kind.pppoe') },
            ]}
            value={form.kind}
            onChange={set('kind')}
            label={t('internet.lines.dialog.connection')}
          />
        </div>
        {form.kind === 'static' && (
          <div class="form-row">
            <TextField id="wan-address" label={t('internet.lines.dialog.address')} value={form.address} onInput={set('address')} ltr mono error={err('address')} />
            <TextField id="wan-gateway" label={t('internet.lines.dialog.gateway')} value={form.gateway} onInput={set('gateway')} ltr mono error={err('gateway')} />
          </div>
        )}
        {form.kind === 'pppoe' && (
          <div class="form-row">
            <TextField id="wan-username" label={t('internet.lines.dialog.username')} value={form.username} onInput={set('username')} ltr error={err('username')} />
            <TextField
              id="wan-password"
              type="password"
              label={t('internet.lines.dialog.password')}
              value={form.password}
              onInput={set('password')}
              placeholder={keep ? t('internet.lines.dialog.passwordKeep') : undefined}
              autocomplete="new-password"
              error={err('password')}
            />
          </div>
        )}
        {balancing ? (
          <div>
            <SelectField
              id="wan-share-position"
              label={t('internet.lines.dialog.priority')}
              value={String(form.position)}
              options={positionChoices(doc, line).map((p) => ({
                value: String(p),
                label: p === 0 ? t('internet.lines.roleShared') : t('internet.lines.roleBackup', { n: p }),
              }))}
              onChange={(v) => set('position')(Number(v))}
            />
            <p class="muted small">{t('internet.lines.dialog.priorityHelpShared')}</p>
          </div>
        ) : (
          <div>
            <SelectField
              id="wan-priority"
              label={t('internet.lines.dialog.priority')}
              value={String(form.priority)}
              options={priorityChoices(doc, line === null).map((p) => ({
                value: String(p),
                label: p === 1 ? t('internet.lines.dialog.priorityPrimary') : t('internet.lines.dialog.priorityBackup', { n: p - 1 }),
              }))}
              onChange={(v) => set('priority')(Number(v))}
            />
            <p class="muted small">{t('internet.lines.dialog.priorityHelp')}</p>
          </div>
        )}
        <div>
          <TextField id="wan-monitor" label={t('internet.lines.dialog.monitorIp')} value={form.monitor} onInput={set('monitor')} ltr mono error={err('monitor')} />
          <p class="muted small">{t('internet.lines.dialog.monitorHelp')}</p>
        </div>
        {error && (
          <p class="field-error" role="alert">
            {error}
          </p>
        )}
      </div>
    </FormDialog>
  );
}

function dropEmpty(errors: FormErrors): FormErrors {
  return Object.fromEntries(Object.entries(errors).filter(([, v]) => v !== undefined)) as FormErrors;
}
