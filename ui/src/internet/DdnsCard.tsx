// The dynamic DNS names of the outside-access tab: the list with each name's update status (polled), updates on
// demand, and the dialog that adds or edits a name.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { workingCopy, type ConfigAnswer } from '../gateway/config_transaction';
import { dateTimeOfStamp } from '../i18n/format';
import { translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import { ActionsMenu, Button, Card, FieldError, SelectField, Switch, TextField } from '../ui/components';
import { ConfirmDeleteDialog, editDeleteItems, ListTable, useConfirmDelete, useItemDialog } from '../ui/list_card';
import { changeErrorKey } from './change_result';
import {
  DDNS_TONE,
  ddnsUpdatePath,
  ddnsWord,
  deleteDdns,
  lineIds,
  newId,
  PROVIDERS,
  readDdns,
  readDdnsStatus,
  saveDdns,
  takesUsername,
  validateDdns,
  type DdnsEntry,
  type DdnsField,
  type DdnsForm,
  type DdnsStatus,
  type Provider,
} from './outside';
import { Badge, change, ChangeDialog, DASH, useAlive, useChangeSave, usePoll } from './outside_parts';
import type { Doc } from './tab_parts';

export function DdnsCard({ doc, reload }: { doc: Doc; reload: () => Promise<void> }) {
  const alive = useAlive();
  const entries = readDdns(doc);
  const [statuses, setStatuses] = useState<DdnsStatus[]>([]);
  const [statusFailed, setStatusFailed] = useState(false);
  const [updatingAll, setUpdatingAll] = useState(false);
  const updating = useRef(new Set<string>());
  const [, setTick] = useState(0);
  const dialog = useItemDialog<DdnsEntry>(reload);
  const [error, setError] = useState<string | null>(null);
  const deleting = useConfirmDelete<DdnsEntry>(async (entry) => {
    setError(null);
    const key = changeErrorKey(await change((d) => deleteDdns(d, entry.id)));
    if (!alive.current) return false;
    if (key) setError(t(key));
    return key === null;
  }, reload);

  const readStatus = useCallback(async () => {
    try {
      const list = readDdnsStatus(await gatewayApi.request('GET', '/api/ddns/status'));
      if (!alive.current) return;
      setStatuses(list);
      setStatusFailed(false);
    } catch {
      if (alive.current) setStatusFailed(true);
    }
  }, []);
  usePoll(readStatus);

  const sendUpdate = (id: string) => gatewayApi.request('POST', ddnsUpdatePath(id)).catch(() => undefined);

  const updateOne = async (id: string) => {
    if (updating.current.has(id)) return;
    updating.current.add(id);
    setTick((n) => n + 1);
    await sendUpdate(id);
    updating.current.delete(id);
    if (alive.current) setTick((n) => n + 1);
    await readStatus();
  };
  const enabled = entries.filter((e) => e.enabled);
  const updateAll = async () => {
    if (updatingAll || enabled.length === 0) return;
    setUpdatingAll(true);
    for (const entry of enabled) await sendUpdate(entry.id);
    await readStatus();
    if (alive.current) setUpdatingAll(false);
  };

  return (
    <Card
      title={t('internet.ddns.title')}
      class="ddns-card"
      actions={
        <>
          <Button busy={updatingAll} disabled={enabled.length === 0} onClick={() => void updateAll()}>
            {t('internet.ddns.updateNow')}
          </Button>
          <Button variant="primary" onClick={() => dialog.show(null)}>
            {t('internet.ddns.add')}
          </Button>
        </>
      }
    >
      {entries.length === 0 ? (
        <p class="muted">{t('internet.ddns.empty')}</p>
      ) : (
        <ListTable
          class="ddns-entries"
          heads={[
            t('internet.outside.colState'),
            t('internet.ddns.colHostname'),
            t('internet.ddns.colProvider'),
            t('internet.ddns.colPointsAt'),
            t('internet.ddns.colLastUpdate'),
          ]}
        >
          {entries.map((e) => {
            const word = ddnsWord(e, statuses, statusFailed);
            const status = statuses.find((s) => s.id === e.id);
            return (
              <tr key={e.id} data-ddns={e.id} data-state={word} class={e.enabled ? undefined : 'inet-row-dim'}>
                <td>
                  <Badge tone={DDNS_TONE[word]}>{t('internet.ddns.status.' + word)}</Badge>
                </td>
                <td dir="ltr">{e.hostname}</td>
                <td>{t('internet.ddns.provider.' + e.provider)}</td>
                <td dir="ltr">{status?.current_ip ?? DASH}</td>
                <td>{status?.last_update_unix != null ? dateTimeOfStamp(status.last_update_unix) : DASH}</td>
                <td>
                  <ActionsMenu
                    items={[
                      { label: t('internet.ddns.updateNow'), disabled: updating.current.has(e.id), onSelect: () => void updateOne(e.id) },
                      ...editDeleteItems(
                        () => dialog.show(e),
                        () => {
                          setError(null);
                          deleting.ask(e);
                        },
                      ),
                    ]}
                  />
                </td>
              </tr>
            );
          })}
        </ListTable>
      )}
      <FieldError text={error} />
      {dialog.open && <DdnsDialog entry={dialog.open.item} onClose={() => dialog.close()} onSaved={() => dialog.close(true)} />}
      <ConfirmDeleteDialog state={deleting} title={t('internet.ddns.deleteTitle')}>
        <p>{t('internet.ddns.deleteBody', { hostname: isolate(deleting.target?.hostname ?? '') })}</p>
      </ConfirmDeleteDialog>
    </Card>
  );
}

/** Adds a dynamic name (`entry` null) or edits one; the stored secret is never shown. */
export function DdnsDialog({ entry, onClose, onSaved }: { entry: DdnsEntry | null; onClose: () => void; onSaved: () => void }) {
  const alive = useAlive();
  const [form, setForm] = useState<DdnsForm>(() => ({
    provider: entry?.provider ?? 'dyn_dns',
    hostname: entry?.hostname ?? '',
    username: entry?.username ?? '',
    secret: '',
    wan: entry?.wan_id ?? '',
    enabled: entry ? entry.enabled : true,
  }));
  const [lines, setLines] = useState<string[]>([]);
  const [errors, setErrors] = useState<Partial<Record<DdnsField, string>>>({});
  const saving = useChangeSave(onSaved);
  const hasSecret = entry !== null && entry.secret !== '';

  useEffect(() => {
    gatewayApi.config().then(
      (answer) => {
        if (!alive.current) return;
        const ids = lineIds(workingCopy(answer as ConfigAnswer));
        setLines(ids);
        setForm((f) => ({ ...f, wan: f.wan || ids[0] || '' }));
      },
      () => undefined,
    );
  }, []);

  const set = <K extends keyof DdnsForm>(key: K, value: DdnsForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const save = () => {
    if (saving.busy) return;
    const found = validateDdns(form, hasSecret);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    return saving.run((d) => {
      saveDdns(d, form, entry, () => newId('ddns-', Date.now()));
    });
  };

  const wanOptions = lines.length ? lines.map((id) => ({ value: id, label: id })) : [{ value: form.wan, label: form.wan || DASH }];
  return (
    <ChangeDialog
      title={t(entry ? 'internet.ddns.editTitle' : 'internet.ddns.addTitle')}
      width={480}
      saving={saving}
      onSave={save}
      onClose={onClose}
    >
      <SelectField<Provider>
        id="ddns-provider"
        label={t('internet.ddns.provider')}
        value={form.provider}
        options={PROVIDERS.map((p) => ({ value: p, label: t('internet.ddns.provider.' + p) }))}
        onChange={(p) => set('provider', p)}
      />
      <TextField
        id="ddns-hostname"
        label={t('internet.ddns.hostname')}
        value={form.hostname}
        placeholder={t('internet.ddns.hostnamePlaceholder')}
        ltr
        error={errors.hostname ? t(errors.hostname) : null}
        onInput={(v) => set('hostname', v)}
      />
      {takesUsername(form.provider) && (
        <TextField
          id="ddns-username"
          label={t('internet.ddns.username')}
          value={form.username}
          ltr
          error={errors.username ? t(errors.username) : null}
          onInput={(v) => set('username', v)}
        />
      )}
      <TextField
        id="ddns-secret"
        type="password"
        label={t(form.provider === 'dyn_dns' ? 'internet.ddns.secretDynDns' : 'internet.ddns.secret')}
        value={form.secret}
        placeholder={hasSecret ? t('internet.ddns.secretSavedHint') : undefined}
        autocomplete="new-password"
        ltr
        error={errors.secret ? t(errors.secret) : null}
        onInput={(v) => set('secret', v)}
      />
      {form.provider === 'dyn_dns' && <p class="muted small">{t('internet.ddns.secretDynDnsHelp')}</p>}
      <SelectField
        id="ddns-wan"
        label={t('internet.ddns.wan')}
        value={form.wan}
        disabled={lines.length === 0}
        options={wanOptions}
        onChange={(v) => set('wan', v)}
      />
      <FieldError text={errors.wan && t(errors.wan)} />
      <Switch id="ddns-enabled" label={t('internet.ddns.enabled')} checked={form.enabled} onChange={(v) => set('enabled', v)} />
    </ChangeDialog>
  );
}

