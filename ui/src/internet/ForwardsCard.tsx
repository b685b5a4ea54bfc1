// The port forwards of the outside-access tab: the list, and the dialog that adds or edits one (the target
// chosen among the known devices, with the offer of a fixed address for one that has none).
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { workingCopy, type ConfigAnswer } from '../gateway/config_transaction';
import { currentLanguage, translate as t } from '../i18n/language';
import { portSpecText } from '../i18n/netvalues';
import { ActionsMenu, Banner, Button, Card, FieldError, SelectField, Switch, TextField } from '../ui/components';
import { ConfirmDeleteDialog, editDeleteItems, ListTable, useConfirmDelete, useItemDialog } from '../ui/list_card';
import { changeErrorKey } from './change_result';
import {
  deleteForward,
  deviceChoices,
  formProtocol,
  forwardName,
  giveFixedIp,
  lineIds,
  newId,
  readForwards,
  saveForward,
  validateForward,
  type DeviceChoice,
  type FormProtocol,
  type ForwardField,
  type ForwardForm,
} from './outside';
import { Badge, change, ChangeDialog, DASH, protocolText, useAlive, useChangeSave } from './outside_parts';
import type { Doc } from './tab_parts';

type Forward = Record<string, unknown>;

export function ForwardsCard({ doc, choices, reload }: { doc: Doc; choices: DeviceChoice[]; reload: () => Promise<void> }) {
  const forwards = readForwards(doc);
  const lines = lineIds(doc);
  const dialog = useItemDialog<Forward>(reload);
  const [error, setError] = useState<string | null>(null);
  const deleting = useConfirmDelete<Forward>(async (f) => {
    setError(null);
    const key = changeErrorKey(await change((d) => deleteForward(d, String(f.id ?? ''))));
    if (key) setError(t(key));
    return key === null;
  }, reload);

  return (
    <Card
      title={t('internet.outside.forwardsTitle')}
      actions={
        <Button variant="primary" onClick={() => dialog.show(null)}>
          {t('internet.outside.addRule')}
        </Button>
      }
    >
      {forwards.length === 0 ? (
        <p class="muted">{t('internet.outside.forwardsEmpty')}</p>
      ) : (
        <ListTable
          class="port-forwards"
          heads={[
            t('internet.outside.colState'),
            t('internet.outside.colName'),
            t('internet.outside.colFromOutside'),
            t('internet.outside.colToDevice'),
            lines.length > 1 && t('internet.outside.colLine'),
          ]}
        >
          {forwards.map((f, i) => {
            const target = typeof f.target_ip === 'string' ? f.target_ip : '';
            const device = choices.find((c) => c.address === target);
            return (
              <tr key={i} data-forward={String(f.id ?? '')} class={f.enabled === true ? undefined : 'inet-row-dim'}>
                <td>
                  {f.enabled === true ? (
                    <Badge tone="ok">{t('internet.outside.stateActive')}</Badge>
                  ) : (
                    <Badge tone="muted">{t('internet.outside.stateOff')}</Badge>
                  )}
                </td>
                <td>{forwardName(f)}</td>
                <td>
                  <span dir="ltr">{portSpecText(f.external_port, '-')}</span>
                  <span class="inet-sub">{protocolText(f.protocol)}</span>
                </td>
                <td>
                  {device ? device.name : <span dir="ltr">{target}</span>}
                  <span class="inet-sub" dir="ltr">
                    {target}:{String(f.target_port ?? '')}
                  </span>
                </td>
                {lines.length > 1 && <td dir="ltr">{String(f.wan_id ?? '')}</td>}
                <td>
                  <ActionsMenu
                    items={editDeleteItems(
                      () => dialog.show(f),
                      () => {
                        setError(null);
                        deleting.ask(f);
                      },
                    )}
                  />
                </td>
              </tr>
            );
          })}
        </ListTable>
      )}
      <FieldError text={error} />
      {dialog.open && <PortForwardDialog forward={dialog.open.item} onClose={() => dialog.close()} onSaved={() => dialog.close(true)} />}
      <ConfirmDeleteDialog state={deleting} title={t('internet.outside.deleteForwardTitle')}>
        <p>{t('internet.outside.deleteForwardBody', { name: deleting.target ? forwardName(deleting.target) : '' })}</p>
        <FieldError text={error} />
      </ConfirmDeleteDialog>
    </Card>
  );
}

/** Adds a port forward (`forward` null) or edits one. */
export function PortForwardDialog({
  forward,
  onClose,
  onSaved,
}: {
  forward: Record<string, unknown> | null;
  onClose: () => void;
  onSaved: () => void;
}) {
  const alive = useAlive();
  const storedTarget = typeof forward?.target_ip === 'string' ? forward.target_ip : '';
  const [form, setForm] = useState<ForwardForm>(() => ({
    name: typeof forward?.description === 'string' ? forward.description : '',
    wan: typeof forward?.wan_id === 'string' ? forward.wan_id : '',
    protocol: forward ? formProtocol(forward.protocol) : 'tcp',
    external: portSpecText(forward?.external_port, '-'),
    target: '',
    targetPort: typeof forward?.target_port === 'number' ? String(forward.target_port) : '',
    enabled: forward ? forward.enabled === true : true,
  }));
  const [lines, setLines] = useState<string[]>([]);
  const [forwards, setForwards] = useState<Record<string, unknown>[]>([]);
  const [choices, setChoices] = useState<DeviceChoice[] | null>(null);
  const [extraAddress, setExtraAddress] = useState<string | null>(null);
  const [errors, setErrors] = useState<Partial<Record<ForwardField, string>>>({});
  const [clashWan, setClashWan] = useState('');
  const [fixing, setFixing] = useState(false);
  const saving = useChangeSave(onSaved);
  const preselected = useRef(false);

  const read = useCallback(async () => {
    const [config, leaseReply] = await Promise.allSettled([gatewayApi.config(), gatewayApi.leases()]);
    if (!alive.current) return;
    const doc = config.status === 'fulfilled' ? workingCopy(config.value as ConfigAnswer) : {};
    const ids = config.status === 'fulfilled' ? lineIds(doc) : [];
    const found = config.status === 'fulfilled' && leaseReply.status === 'fulfilled' ? deviceChoices(leaseReply.value, doc, currentLanguage()) : [];
    setLines(ids);
    setForwards(config.status === 'fulfilled' ? readForwards(doc) : []);
    setChoices(found);
    setForm((f) => ({ ...f, wan: f.wan || ids[0] || '' }));
    // An edited forward's device is chosen once; a target no longer known stays as its own address.
    if (!preselected.current && storedTarget) {
      preselected.current = true;
      const match = found.find((c) => c.address === storedTarget);
      if (match) setForm((f) => ({ ...f, target: match.mac }));
      else {
        setExtraAddress(storedTarget);
        setForm((f) => ({ ...f, target: storedTarget }));
      }
    }
  }, []);
  useEffect(() => {
    void read();
  }, [read]);

  const set = <K extends keyof ForwardForm>(key: K, value: ForwardForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const chosen = (choices ?? []).find((c) => c.mac === form.target) ?? null;

  const fixIp = async () => {
    if (!chosen || fixing) return;
    setFixing(true);
    const { mac, address } = chosen;
    await change((d) => giveFixedIp(d, mac, address));
    await read();
    if (alive.current) setFixing(false);
  };

  const save = () => {
    if (saving.busy) return;
    const id = typeof forward?.id === 'string' ? forward.id : null;
    const checked = validateForward(form, { id, choices: choices ?? [], extraAddress, forwards, newId: () => newId('pf-', Date.now()) });
    setErrors(checked.errors);
    setClashWan(checked.clashWan ?? '');
    if (!checked.forward) return;
    const built = checked.forward;
    return saving.run((d) => saveForward(d, built));
  };

  const targetOptions = [
    { value: '', label: t('common.select') },
    ...(choices ?? []).map((c) => ({ value: c.mac, label: `${c.name} - ${c.address}` })),
    ...(extraAddress ? [{ value: extraAddress, label: extraAddress }] : []),
  ];
  const errorText = (field: ForwardField) =>
    errors[field] ? (errors[field] === 'internet.portForwards.portTaken' ? t(errors[field]!, { wan: clashWan }) : t(errors[field]!)) : null;

  return (
    <ChangeDialog
      title={t(forward ? 'internet.portForwards.editTitle' : 'internet.portForwards.addTitle')}
      width={520}
      saving={saving}
      onSave={save}
      onClose={onClose}
    >
      <TextField
        id="pf-name"
        label={t('internet.portForwards.name')}
        value={form.name}
        placeholder={t('internet.portForwards.namePlaceholder')}
        error={errorText('name')}
        onInput={(v) => set('name', v)}
      />
      <div class="inet-fields">
        <SelectField
          id="pf-wan"
          label={t('internet.portForwards.wan')}
          value={form.wan}
          disabled={lines.length === 0}
          options={lines.length ? lines.map((id) => ({ value: id, label: id })) : [{ value: '', label: DASH }]}
          onChange={(v) => set('wan', v)}
        />
        <SelectField<FormProtocol>
          id="pf-protocol"
          label={t('internet.portForwards.protocol')}
          value={form.protocol}
          options={(['tcp', 'udp', 'both'] as const).map((p) => ({ value: p, label: t('internet.protocol.' + p) }))}
          onChange={(v) => set('protocol', v)}
        />
      </div>
      <FieldError text={errorText('wan')} />
      <TextField
        id="pf-external"
        label={t('internet.portForwards.external')}
        value={form.external}
        placeholder={t('internet.portForwards.externalPlaceholder')}
        inputMode="numeric"
        ltr
        error={errorText('external')}
        onInput={(v) => set('external', v)}
      />
      <SelectField
        id="pf-target"
        label={t('internet.portForwards.target')}
        value={form.target}
        disabled={targetOptions.length === 1}
        options={targetOptions}
        onChange={(v) => set('target', v)}
      />
      <FieldError text={errorText('target')} />
      {choices !== null && choices.length === 0 && !extraAddress && <p class="muted">{t('internet.portForwards.noDevices')}</p>}
      {chosen && !chosen.fixed && (
        <Banner
          kind="warning"
          actions={
            <Button busy={fixing} onClick={() => void fixIp()}>
              {t('internet.portForwards.giveFixedIp')}
            </Button>
          }
        >
          {t('internet.portForwards.noFixedIp')}
        </Banner>
      )}
      <TextField
        id="pf-target-port"
        label={t('internet.portForwards.targetPort')}
        value={form.targetPort}
        inputMode="numeric"
        ltr
        error={errorText('targetPort')}
        onInput={(v) => set('targetPort', v)}
      />
      <Switch id="pf-enabled" label={t('internet.portForwards.enabled')} checked={form.enabled} onChange={(v) => set('enabled', v)} />
    </ChangeDialog>
  );
}

