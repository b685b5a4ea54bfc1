// Everything the gateway keeps about one device, edited in one change of its configuration.
import { useEffect, useRef, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { ConfigTransaction } from '../gateway/config_transaction';
import { TrafficChart } from '../internet/TrafficChart';
import { currentLanguage, translate as t } from '../i18n/language';
import { InfoTip, SelectField, Switch, TabStrip, TextField } from '../ui/components';
import { FormDialog } from '../ui/list_card';
import { LineSelect } from './LineSelect';
import {
  DEVICE_KINDS,
  deviceSave,
  groupsOf,
  initialDeviceForm,
  kindLabelKey,
  outcomeMessage,
  withDefaults,
  writeDevice,
  type DeviceEntry,
  type DeviceForm,
  type Doc,
  type SpeedType,
  type WanState,
} from './model';

const transaction = new ConfigTransaction(gatewayApi);

export function DeviceDialog({
  mac,
  currentIp,
  entry,
  detectedKind,
  detectedModel,
  doc,
  wanState,
  openOnSpeed,
  onSaved,
  onClose,
}: {
  mac: string;
  currentIp: string;
  entry: DeviceEntry | null;
  detectedKind: string | null;
  detectedModel: string | null;
  doc: Doc;
  wanState: WanState | null;
  openOnSpeed: boolean;
  onSaved: () => void;
  onClose: () => void;
}) {
  const lang = currentLanguage();
  const [form, setForm] = useState<DeviceForm>(() => initialDeviceForm(entry, currentIp, lang));
  const [addressError, setAddressError] = useState<string | null>(null);
  const [speedError, setSpeedError] = useState<string | null>(null);
  const [footError, setFootError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const speedRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (openOnSpeed) speedRef.current?.scrollIntoView({ block: 'nearest' });
  }, []);

  const set = (change: Partial<DeviceForm>) => setForm((old) => ({ ...old, ...change }));
  const groups = groupsOf(doc);
  const chosenGroup = groups.find((g) => g.id === form.group) ?? null;
  const groupLine = typeof chosenGroup?.line === 'string' && chosenGroup.line !== '' ? chosenGroup.line : null;

  const onFixed = (on: boolean) => set(on && form.address.trim() === '' ? { fixedOn: on, address: currentIp } : { fixedOn: on });

  const save = async () => {
    setAddressError(null);
    setSpeedError(null);
    setFootError(null);
    const checked = deviceSave(form, doc, mac, lang);
    if (!checked.ok) {
      if (checked.field === 'address') setAddressError(t(checked.error));
      else setSpeedError(t(checked.error));
      return;
    }
    setSaving(true);
    try {
      const result = await transaction.run(withDefaults(writeDevice(mac, checked.fields)), true);
      if (result.outcome === 'applied') {
        onSaved();
        onClose();
        return;
      }
      setFootError(outcomeMessage(result, 'devicesRejected', t));
    } catch {
      setFootError(t('setupFailed'));
    } finally {
      setSaving(false);
    }
  };

  const kindOptions = [
    { value: '', label: detectedKind ? t('devicesDialogKindAuto', { kind: t(kindLabelKey(detectedKind)) }) : t('devicesDialogKindAutoNone') },
    ...DEVICE_KINDS.map(([id, key]) => ({ value: id, label: t(key) })),
  ];
  const speedTabs: { id: SpeedType; label: string }[] = [
    { id: 'from_group', label: t('devicesDialogSpeedFromGroup') },
    { id: 'custom', label: t('devicesDialogSpeedCustom') },
    { id: 'unlimited', label: t('devicesDialogSpeedUnlimited') },
  ];
  return (
    <FormDialog class="device-dialog" title={t('devicesDialogTitle')} width={480} saving={saving} onSave={save} onClose={onClose}>
      <div class="form">
        <TextField id="device-name" label={t('devicesName')} placeholder={t('devicesNamePlaceholder')} maxLength={64} value={form.name} onInput={(name) => set({ name })} />
        <div class="form-row">
          <SelectField id="device-kind" label={t('devicesDialogKind')} value={form.kind} options={kindOptions} onChange={(kind) => set({ kind })} />
          <TextField
            id="device-model"
            label={t('devicesDialogModel')}
            placeholder={detectedModel || t('devicesDialogModelPlaceholder')}
            value={form.model}
            onInput={(model) => set({ model })}
          />
        </div>
        <div class="field device-identity">
          <span class="field-label">{t('devicesDialogIdentity')}</span>
          <div class="mono" dir="ltr">
            {mac}
            {currentIp !== '' && ' \u00B7 ' + currentIp}
          </div>
        </div>
        <SelectField
          id="device-group"
          label={t('devicesColGroup')}
          value={form.group}
          onChange={(group) => set({ group })}
          options={[{ value: '', label: t('devicesNoGroup') }, ...groups.map((g) => ({ value: g.id, label: g.name }))]}
        />
        <LineSelect id="device-line" label={t('devicesDialogLine')} value={form.line} onChange={(line) => set({ line })} doc={doc} wanState={wanState} groupLine={groupLine} />
        <div class="switch-with-tip">
          <Switch id="device-fixed" label={t('devicesFixedIp')} checked={form.fixedOn} onChange={onFixed} />
          <InfoTip text={t('devicesFixedIpAbout')} />
        </div>
        {form.fixedOn && (
          <TextField
            id="device-ip"
            label={t('devicesFixedIpAddress')}
            value={form.address}
            onInput={(address) => set({ address })}
            ltr
            mono
            inputMode="decimal"
            error={addressError}
          />
        )}
        <div class="field device-speed-section" ref={speedRef}>
          <span class="field-label">{t('devicesDialogSpeed')}</span>
          <TabStrip tabs={speedTabs} value={form.speedType} onChange={(speedType) => set({ speedType })} label={t('devicesDialogSpeed')} />
          {form.speedType === 'custom' && (
            <div class="form-row">
              <TextField
                id="device-down"
                label={`${t('devicesDialogDownload')} (${t('devicesDialogMbps')})`}
                value={form.down}
                onInput={(down) => set({ down })}
                ltr
                inputMode="decimal"
              />
              <TextField id="device-up" label={`${t('devicesDialogUpload')} (${t('devicesDialogMbps')})`} value={form.up} onInput={(up) => set({ up })} ltr inputMode="decimal" />
            </div>
          )}
          {speedError !== null && (
            <div class="field-error device-speed-error" role="alert">
              {speedError}
            </div>
          )}
        </div>
        <Switch id="device-blocked" label={t('devicesDialogBlockInternet')} checked={form.blocked} onChange={(blocked) => set({ blocked })} />
        <div class="switch-with-tip">
          <Switch id="device-always-online" label={t('devicesAlwaysOnline')} checked={form.alwaysOnline} onChange={(alwaysOnline) => set({ alwaysOnline })} />
          <InfoTip text={t('devicesAlwaysOnlineAbout')} />
        </div>
        <TextField id="device-note" label={t('devicesDialogNote')} value={form.note} onInput={(note) => set({ note })} />
        {currentIp !== '' && <TrafficChart ip={currentIp} height={90} />}
        {footError !== null && (
          <p class="field-error device-foot-error" role="alert">
            {footError}
          </p>
        )}
      </div>
    </FormDialog>
  );
}
