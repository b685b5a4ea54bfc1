// The bandwidth tab: the speed control switch, the default limits, and the ordered traffic classes (the first
// that matches wins) with the dialog that adds or edits one. Every change is one configuration change, confirmed
// at once, on the document fetched at that moment.
import { useEffect, useState } from 'preact/hooks';
import { format_limit_mbps, parse_limit_mbps } from '../devices/model';
import { gatewayApi } from '../gateway/api';
import { workingCopy, type ConfigAnswer } from '../gateway/config_transaction';
import { currentLanguage, translate as t } from '../i18n/language';
import { ActionsMenu, Banner, Button, Card, FieldError, InfoTip, SelectField, TextField } from '../ui/components';
import { ConfirmDeleteDialog, ListTable, useConfirmDelete, useItemDialog } from '../ui/list_card';
import '../wifi/wifi.css';
import {
  anyLimitSet,
  classForm,
  deleteClass,
  isAddressAlias,
  isPortAlias,
  MAX_CLASSES,
  moveClass,
  portsText,
  PROTOCOLS,
  readAliases,
  readTraffic,
  saveClass,
  setTrafficField,
  validateClass,
  type Alias,
  type ClassField,
  type ClassForm,
  type Protocol,
  type TrafficClass,
} from './bandwidth';
import { changeErrorKey } from './change_result';
import type { InternetTabProps } from './InternetView';
import { change, ChangeDialog, useChangeSave } from './outside_parts';
import { BlurField, LoadState, TipSwitch, useConfigDoc } from './tab_parts';
import './internet_tabs.css';

const limitText = (kbps: number | null) =>
  kbps === null ? t('gateway.common.noLimit') : t('gateway.common.mbpsValue', { value: format_limit_mbps(kbps, currentLanguage()) });

type DefaultField = 'default_down_kbps' | 'default_up_kbps';

export function BandwidthTab(_props: InternetTabProps) {
  const { doc, error, loading, reload } = useConfigDoc();
  const traffic = doc ? readTraffic(doc) : null;
  const dialog = useItemDialog<TrafficClass>(reload);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const deleting = useConfirmDelete<string>(async (name) => {
    setDeleteError(null);
    const key = changeErrorKey(await change((d) => deleteClass(d, name)));
    if (key) setDeleteError(t(key));
    return key === null;
  }, reload);
  const [moving, setMoving] = useState(false);
  const [moveError, setMoveError] = useState<string | null>(null);
  const [shapingBusy, setShapingBusy] = useState(false);
  const [shapingError, setShapingError] = useState<string | null>(null);
  const [texts, setTexts] = useState<Record<DefaultField, string>>({ default_down_kbps: '', default_up_kbps: '' });
  const [fieldErrors, setFieldErrors] = useState<Partial<Record<DefaultField, string>>>({});

  // The default fields follow the stored values whenever those change.
  useEffect(() => {
    if (traffic) setTexts((x) => ({ ...x, default_down_kbps: format_limit_mbps(traffic.default_down_kbps, currentLanguage()) }));
  }, [traffic?.default_down_kbps]);
  useEffect(() => {
    if (traffic) setTexts((x) => ({ ...x, default_up_kbps: format_limit_mbps(traffic.default_up_kbps, currentLanguage()) }));
  }, [traffic?.default_up_kbps]);

  const move = async (name: string, step: -1 | 1) => {
    if (moving) return;
    setMoving(true);
    setMoveError(null);
    const result = await change((d) => moveClass(d, name, step));
    const key = changeErrorKey(result);
    if (key) setMoveError(t(key));
    setMoving(false);
    await reload();
  };

  const switchShaping = async (wanted: boolean) => {
    setShapingError(null);
    if (wanted && traffic && !anyLimitSet(traffic)) {
      setShapingError(t('internet.bandwidth.shapingNoLimit'));
      return;
    }
    setShapingBusy(true);
    const key = changeErrorKey(await change((d) => setTrafficField(d, 'enabled', wanted)));
    if (key) setShapingError(t(key));
    setShapingBusy(false);
    await reload();
  };

  const leaveDefault = async (field: DefaultField) => {
    if (!traffic) return;
    const parsed = parse_limit_mbps(texts[field], currentLanguage());
    if (parsed === 'invalid') {
      setFieldErrors((e) => ({ ...e, [field]: t('internet.validation.limit') }));
      return;
    }
    setFieldErrors((e) => ({ ...e, [field]: undefined }));
    if (parsed === traffic[field]) return;
    const key = changeErrorKey(await change((d) => setTrafficField(d, field, parsed)));
    if (key) setFieldErrors((e) => ({ ...e, [field]: t(key) }));
    await reload();
  };

  const full = (traffic?.classes.length ?? 0) >= MAX_CLASSES;
  const classes = traffic?.classes ?? [];
  return (
    <div class="inet-tab" data-tab-body="BandwidthTab">
      <Card
        title={t('internet.bandwidth.title')}
        tip={t('internet.bandwidth.orderHelp')}
        actions={
          <Button variant="primary" disabled={loading || !traffic || full} onClick={() => dialog.show(null)}>
            {t('internet.bandwidth.addLimit')}
          </Button>
        }
      >
        {!traffic ? (
          <LoadState error={error} loading={loading} retry={() => void reload()} />
        ) : (
          <>
            {error && <LoadState error={error} loading={false} retry={() => void reload()} />}
            {classes.length === 0 ? (
              <p class="muted">{t('internet.bandwidth.empty')}</p>
            ) : (
              <>
                {full && <Banner kind="info">{t('internet.bandwidth.maxReached', { max: MAX_CLASSES })}</Banner>}
                <ListTable
                  class="traffic-classes"
                  heads={[
                    t('internet.bandwidth.columns.order'),
                    t('internet.bandwidth.columns.name'),
                    t('internet.bandwidth.columns.appliesTo'),
                    t('internet.bandwidth.columns.download'),
                    t('internet.bandwidth.columns.upload'),
                  ]}
                >
                  {classes.map((c, i) => (
                    <tr key={i + ':' + c.name} data-class={c.name} class={traffic.enabled ? undefined : 'inet-row-dim'}>
                      <td>{i + 1}</td>
                      <td>{c.name}</td>
                      <td>
                        <span dir="ltr">
                          {t('internet.protocol.' + c.protocol)} · {c.remote_ports ? portsText(c.remote_ports) : t('internet.common.any')}
                        </span>
                        <span class="inet-sub" dir="ltr">
                          {c.remote.kind === 'any' ? t('internet.common.any') : c.remote.value}
                        </span>
                      </td>
                      <td>{limitText(c.down_kbps)}</td>
                      <td>{limitText(c.up_kbps)}</td>
                      <td>
                        <ActionsMenu
                          items={[
                            { label: t('common.edit'), onSelect: () => dialog.show(c) },
                            ...(i > 0 ? [{ label: t('internet.common.moveUp'), disabled: moving, onSelect: () => void move(c.name, -1) }] : []),
                            ...(i < classes.length - 1
                              ? [{ label: t('internet.common.moveDown'), disabled: moving, onSelect: () => void move(c.name, 1) }]
                              : []),
                            {
                              label: t('common.delete'),
                              danger: true,
                              onSelect: () => {
                                setDeleteError(null);
                                deleting.ask(c.name);
                              },
                            },
                          ]}
                        />
                      </td>
                    </tr>
                  ))}
                </ListTable>
              </>
            )}
            <FieldError text={moveError} />
          </>
        )}
      </Card>
      {traffic && (
        <Card title={t('internet.bandwidth.optTitle')}>
          <TipSwitch
            id="bw-shaping"
            label={t('internet.bandwidth.shaping')}
            tip={t('internet.bandwidth.shapingHelp')}
            checked={traffic.enabled}
            disabled={shapingBusy}
            error={shapingError}
            onChange={(wanted) => void switchShaping(wanted)}
          />
          {!traffic.enabled && <Banner kind="muted">{t('internet.bandwidth.offHint')}</Banner>}
          <div class="inet-fields">
            <BlurField
              id="bw-default-down"
              label={t('internet.bandwidth.down')}
              tip={t('internet.bandwidth.defaultHelp')}
              value={texts.default_down_kbps}
              placeholder={t('gateway.common.noLimit')}
              inputMode="decimal"
              error={fieldErrors.default_down_kbps}
              onInput={(v) => setTexts((x) => ({ ...x, default_down_kbps: v }))}
              onBlur={() => void leaveDefault('default_down_kbps')}
            />
            <BlurField
              id="bw-default-up"
              label={t('internet.bandwidth.up')}
              value={texts.default_up_kbps}
              placeholder={t('gateway.common.noLimit')}
              inputMode="decimal"
              error={fieldErrors.default_up_kbps}
              onInput={(v) => setTexts((x) => ({ ...x, default_up_kbps: v }))}
              onBlur={() => void leaveDefault('default_up_kbps')}
            />
          </div>
        </Card>
      )}
      {dialog.open && (
        <TrafficClassDialog cls={dialog.open.item} names={classes.map((c) => c.name)} onClose={() => dialog.close()} onSaved={() => dialog.close(true)} />
      )}
      <ConfirmDeleteDialog state={deleting} title={t('internet.bandwidth.deleteTitle', { name: deleting.target ?? '' })}>
        <p>{t('internet.bandwidth.deleteConfirm')}</p>
        <FieldError text={deleteError} />
      </ConfirmDeleteDialog>
    </div>
  );
}

/** Adds a traffic class (`cls` null) or edits one; `names` are the names of the classes in the list. */
export function TrafficClassDialog({
  cls,
  names,
  onClose,
  onSaved,
}: {
  cls: TrafficClass | null;
  names: readonly string[];
  onClose: () => void;
  onSaved: () => void;
}) {
  const [form, setForm] = useState<ClassForm>(() => classForm(cls, (k) => format_limit_mbps(k, currentLanguage())));
  const [aliases, setAliases] = useState<Alias[]>([]);
  const [errors, setErrors] = useState<Partial<Record<ClassField, string>>>({});
  const saving = useChangeSave(onSaved);

  useEffect(() => {
    let alive = true;
    gatewayApi.config().then(
      (answer) => {
        if (alive) setAliases(readAliases(workingCopy(answer as ConfigAnswer)));
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);

  const set = <K extends keyof ClassForm>(key: K, value: ClassForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const addressAliases = aliases.filter(isAddressAlias);
  const portAliases = aliases.filter(isPortAlias);
  const icmp = form.protocol === 'icmp';

  const save = () => {
    if (saving.busy) return;
    const others = names.filter((n) => n !== cls?.name);
    const checked = validateClass(form, others, aliases, currentLanguage());
    setErrors(checked.errors);
    if (!checked.cls) return;
    const built = checked.cls;
    return saving.run((d) => saveClass(d, cls?.name ?? null, built));
  };

  const picker = (id: string, list: Alias[], onPick: (name: string) => void) =>
    list.length > 0 && (
      <SelectField
        id={id}
        label={<span class="sr-only">{t('internet.bandwidth.pickAlias')}</span>}
        value=""
        options={[{ value: '', label: t('internet.bandwidth.pickAlias') }, ...list.map((a) => ({ value: a.name, label: a.name }))]}
        onChange={(name) => {
          if (name) onPick(name);
        }}
      />
    );

  return (
    <ChangeDialog
      title={cls ? t('internet.bandwidth.dialog.editTitle', { name: cls.name }) : t('internet.bandwidth.dialog.addTitle')}
      width={520}
      saving={saving}
      onSave={save}
      onClose={onClose}
    >
      <TextField
        id="class-name"
        label={t('internet.bandwidth.dialog.name')}
        value={form.name}
        maxLength={64}
        autocomplete="off"
        error={errors.name ? t(errors.name) : null}
        onInput={(v) => set('name', v)}
      />
      <SelectField<Protocol>
        id="class-protocol"
        label={t('internet.bandwidth.dialog.protocol')}
        value={form.protocol}
        options={PROTOCOLS.map((p) => ({ value: p, label: t('internet.protocol.' + p) }))}
        onChange={(p) => setForm((f) => ({ ...f, protocol: p, ports: p === 'icmp' ? '' : f.ports }))}
      />
      <div class="inet-with-picker">
        <TextField
          id="class-remote"
          label={t('internet.bandwidth.dialog.remote')}
          extra={<InfoTip text={t('internet.bandwidth.dialog.remoteHint')} />}
          value={form.remote}
          placeholder={t('internet.common.any')}
          ltr
          error={errors.remote ? t(errors.remote) : null}
          onInput={(v) => set('remote', v)}
        />
        {picker('class-remote-alias', addressAliases, (name) => set('remote', name))}
      </div>
      <div class="inet-with-picker">
        <TextField
          id="class-ports"
          label={t('internet.bandwidth.dialog.ports')}
          value={form.ports}
          placeholder={t('internet.common.none')}
          disabled={icmp}
          ltr
          error={errors.ports ? t(errors.ports) : null}
          onInput={(v) => set('ports', v)}
        />
        {!icmp && picker('class-ports-alias', portAliases, (name) => set('ports', name))}
      </div>
      <div class="inet-fields">
        <TextField
          id="class-down"
          label={t('internet.bandwidth.dialog.download')}
          value={form.down}
          placeholder={t('gateway.common.noLimit')}
          inputMode="decimal"
          ltr
          error={errors.down ? t(errors.down) : null}
          onInput={(v) => set('down', v)}
        />
        <TextField
          id="class-up"
          label={t('internet.bandwidth.dialog.upload')}
          value={form.up}
          placeholder={t('gateway.common.noLimit')}
          inputMode="decimal"
          ltr
          error={errors.up ? t(errors.up) : null}
          onInput={(v) => set('up', v)}
        />
      </div>
      <FieldError text={errors.limits && t(errors.limits)} />
    </ChangeDialog>
  );
}
