// The aliases tab: named lists of addresses, networks, ports or downloaded address lists, with the places that use
// them. Renaming an alias renames every use in the same change; an alias in use cannot be deleted or change type.
import { useEffect, useRef, useState } from 'preact/hooks';
import { gatewayApi, GatewayApiError } from '../gateway/api';
import { translate as t } from '../i18n/language';
import { dateTimeOfStamp } from '../i18n/format';
import { ActionsMenu, Button, TextAreaField, TextField } from '../ui/components';
import { editDeleteItems, FormDialog, ListTable, useItemDialog } from '../ui/list_card';
import { toast } from '../ui/toasts';
import { startPoll } from '../wifi/poll';
import {
  alias_in_filter,
  alias_name_error,
  alias_references,
  alias_use_counts,
  alias_value_count,
  parse_alias_values,
  rename_alias,
  type AliasFilter,
  type AliasReference,
} from './aliases';
import { ItemDeleteDialog } from './BlockListTab';
import { aliases_of, firewall_of, list_of, type Alias, type AliasKind, type Doc } from './rules';
import { ChoiceButtons, ErrorLine, save_item, useAddRequest, type FirewallTabProps } from './shared';

export const STATUS_POLL_MS = 30_000;
export const STATUS_AFTER_REFRESH_MS = 2_000;

interface AliasStatus {
  name: string;
  last_error: string | null;
  entries: number;
  updated_at: number | null;
}

const TYPE_LABEL: Record<AliasKind, string> = {
  host: 'firewallAliasTypeHost',
  network: 'firewallAliasTypeNetwork',
  port: 'firewallAliasTypePort',
  url: 'firewallAliasTypeUrl',
};
const HINT: Record<AliasKind, string> = {
  host: 'firewallAliasValuesHintHost',
  network: 'firewallAliasValuesHintNetwork',
  port: 'firewallAliasValuesHintPort',
  url: 'firewallAliasValuesHintUrl',
};

export function reference_text(ref: AliasReference): string {
  switch (ref.kind) {
    case 'rule':
      return t('firewallUsedByRule', { order: ref.order });
    case 'limiter':
      return t('firewallUsedByLimiter', { name: ref.name });
    case 'port_forward':
      return t('firewallUsedByPortForward', { description: ref.description });
    case 'outbound_nat':
      return t('firewallUsedByOutboundNat', { id: ref.id });
    case 'block':
      return t('firewallUsedByBlockList', { name: ref.name });
  }
}

function statusText(status: AliasStatus | undefined): string {
  if (status && typeof status.last_error === 'string' && status.last_error !== '') {
    return t('firewallAliasListFailed', { error: status.last_error });
  }
  if (status && typeof status.updated_at === 'number') {
    return (
      t('firewallAliasListEntries', { count: typeof status.entries === 'number' ? status.entries : 0 }) +
      ' · ' +
      t('firewallAliasListUpdated', { date: dateTimeOfStamp(status.updated_at) })
    );
  }
  return t('firewallAliasListNever');
}

/** The fetched document's alias list, made a list when it was not one. */
function aliasList(doc: Doc): Alias[] {
  const firewall = firewall_of(doc);
  if (!Array.isArray(firewall.aliases)) firewall.aliases = [];
  return firewall.aliases as Alias[];
}

export function AliasesTab({ doc, reload, addRequest }: FirewallTabProps) {
  const aliases = aliases_of(doc);
  const counts = alias_use_counts(doc);
  const [filter, setFilter] = useState<AliasFilter>('all');
  const [status, setStatus] = useState<AliasStatus[]>([]);
  const [refreshing, setRefreshing] = useState(false);
  const deleting = useItemDialog<Alias>(reload);
  const doomed = deleting.open?.item ?? null;
  const editing = useItemDialog<Alias>(reload);
  const later = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hasUrl = aliases.some((a) => a.kind === 'url');

  useAddRequest(addRequest, () => editing.show(null));

  const readStatus = async () => {
    try {
      const list = await gatewayApi.request('GET', '/api/aliases/status');
      setStatus(Array.isArray(list) ? (list as AliasStatus[]) : []);
    } catch {
      setStatus([]);
    }
  };
  useEffect(() => {
    if (!hasUrl) return;
    void readStatus();
    const poll = startPoll(readStatus, STATUS_POLL_MS);
    return () => poll.stop();
  }, [hasUrl]);
  useEffect(
    () => () => {
      if (later.current !== null) clearTimeout(later.current);
    },
    [],
  );

  const refresh = async () => {
    if (refreshing) return;
    setRefreshing(true);
    try {
      await gatewayApi.request('POST', '/api/aliases/refresh');
      if (later.current !== null) clearTimeout(later.current);
      later.current = setTimeout(() => {
        later.current = null;
        void readStatus();
      }, STATUS_AFTER_REFRESH_MS);
    } catch (e) {
      if (e instanceof GatewayApiError && e.status === 429) toast('warning', t('firewallAliasRefreshTooSoon'));
    } finally {
      setRefreshing(false);
    }
  };

  const shown = aliases.filter((a) => alias_in_filter(a, filter));
  const valuesCell = (alias: Alias) => {
    if (alias.kind === 'url') return <span>{statusText(status.find((s) => s?.name === alias.name))}</span>;
    const values = Array.isArray(alias.values) ? alias.values.map(String) : [];
    return (
      <>
        <span class="mono" dir="ltr">
          {values.slice(0, 4).join(', ')}
        </span>
        {values.length > 4 && <span class="muted"> {t('firewallAliasMoreValues', { count: values.length - 4 })}</span>}
      </>
    );
  };
  const deleteUses = doomed ? alias_references(doc, doomed.name) : [];

  return (
    <div class="fw-aliases">
      <div class="fw-toolbar">
        <div class="fw-choices" role="group">
          {(
            [
              ['all', 'firewallAliasFilterAll'],
              ['addresses', 'firewallAliasFilterAddresses'],
              ['ports', 'firewallAliasFilterPorts'],
              ['url', 'firewallAliasFilterUrl'],
            ] as const
          ).map(([id, key]) => (
            <Button key={id} class="btn-small" variant={filter === id ? 'primary' : 'default'} pressed={filter === id} onClick={() => setFilter(id)}>
              {t(key)}
            </Button>
          ))}
        </div>
        <span class="fw-grow" />
        {hasUrl && (
          <Button class="btn-small" busy={refreshing} onClick={() => void refresh()}>
            {t('firewallAliasRefresh')}
          </Button>
        )}
      </div>
      {aliases.length === 0 ? (
        <p class="muted fw-empty">{t('firewallAliasEmpty')}</p>
      ) : shown.length === 0 ? (
        <p class="muted fw-empty">{t('firewallAliasEmptyFilter')}</p>
      ) : (
        <ListTable
          class="fw-table alias-table"
          menuLabel={t('logging.actions')}
          heads={[t('firewallAliasColName'), t('firewallAliasColType'), t('firewallAliasColValues'), t('firewallAliasColUsedBy')]}
        >
          {shown.map((alias) => (
            <tr key={alias.name} data-alias={alias.name}>
              <td dir="ltr" class="fw-name">
                {alias.name}
              </td>
              <td>{TYPE_LABEL[alias.kind] ? t(TYPE_LABEL[alias.kind]) : String(alias.kind)}</td>
              <td class="fw-values">{valuesCell(alias)}</td>
              <td class="fw-used">{t('firewallAliasUsedBy', { count: counts.get(alias.name) ?? 0 })}</td>
              <td class="fw-menu">
                <ActionsMenu items={editDeleteItems(() => editing.show(alias), () => deleting.show(alias))} />
              </td>
            </tr>
          ))}
        </ListTable>
      )}
      {doomed && (
        <ItemDeleteDialog
          title={t('firewallAliasDeleteTitle', { name: doomed.name })}
          body={t('firewallConfirmDeleteBody')}
          blocked={deleteUses.length > 0 ? { heading: t('firewallAliasDeleteInUse'), lines: deleteUses.map(reference_text) } : null}
          change={(d) => {
            const firewall = firewall_of(d);
            firewall.aliases = list_of(firewall, 'aliases').filter((a) => a?.name !== doomed.name);
          }}
          onClose={deleting.close}
        />
      )}
      {editing.open && (
        <AliasDialog
          key={editing.open.n}
          doc={doc}
          alias={editing.open.item}
          locked={editing.open.item !== null && (counts.get(editing.open.item.name) ?? 0) > 0}
          onClose={editing.close}
        />
      )}
    </div>
  );
}

function AliasDialog({ doc, alias, locked, onClose }: { doc: Doc; alias: Alias | null; locked: boolean; onClose: (saved: boolean) => void }) {
  const [name, setName] = useState(alias?.name ?? '');
  const [kind, setKind] = useState<AliasKind>(alias?.kind ?? 'host');
  const [values, setValues] = useState(Array.isArray(alias?.values) ? alias.values.join('\n') : '');
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const nameError = alias_name_error(name, aliases_of(doc), alias?.name ?? null);
  const parsed = parse_alias_values(kind, values);
  const valuesError = parsed.error ? t(parsed.error.key, parsed.error.params) : null;

  const save = async () => {
    setTried(true);
    if (nameError || !parsed.values) return;
    const next: Alias = { name: name.trim(), kind, values: parsed.values };
    setBusy(true);
    setError(null);
    const result = await save_item((d, gone) => {
      const list = aliasList(d);
      if (!alias) {
        list.push(next);
        return;
      }
      const at = list.findIndex((a) => a?.name === alias.name);
      if (at < 0) {
        gone();
        return;
      }
      list[at] = next;
      // Every use follows the new name in the same change, or the uses would point at nothing.
      if (next.name !== alias.name) rename_alias(d, alias.name, next.name);
    });
    setBusy(false);
    if (result.done) onClose(true);
    else setError(result.error);
  };

  return (
    <FormDialog
      class="alias-dialog"
      title={alias ? t('firewallAliasEditTitle', { name: alias.name }) : t('firewallAliasAddTitle')}
      saving={busy}
      onSave={save}
      onClose={() => onClose(false)}
    >
      <div class="form">
        <div>
          <TextField id="alias-name" label={t('firewallAliasName')} value={name} onInput={setName} ltr mono error={tried && nameError ? t(nameError) : null} />
          <p class="muted small">{t('firewallAliasNameHint')}</p>
        </div>
        <ChoiceButtons
          label={t('firewallAliasType')}
          value={kind}
          onChange={setKind}
          options={(['host', 'network', 'port', 'url'] as const).map((k) => ({ value: k, label: t(TYPE_LABEL[k]), disabled: locked && k !== kind }))}
        />
        {locked && <p class="muted small">{t('firewallAliasTypeLocked')}</p>}
        <div>
          <TextAreaField id="alias-values" label={t('firewallAliasValues')} value={values} onInput={setValues} rows={6} ltr mono />
          <p class="muted small">
            {t(HINT[kind])} · {t('firewallAliasValueCount', { count: alias_value_count(values) })}
          </p>
          {tried && valuesError && (
            <div class="field-error" role="alert">
              {valuesError}
            </div>
          )}
        </div>
        <ErrorLine text={error} />
      </div>
    </FormDialog>
  );
}
