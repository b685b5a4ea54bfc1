// The packages tab (every plan, in selling order) and the dialog that creates or edits one plan.
import { useEffect, useState } from 'preact/hooks';
import { translate as t } from '../i18n/language';
import { ActionsMenu, Button, SelectField, Switch, TextField } from '../ui/components';
import { FormDialog } from '../ui/list_card';
import { toast } from '../ui/toasts';
import { wifi, wifiErrorText } from './commands';
import { DASH, formatCount, formatDurationMinutes, formatMegabytes, formatMoney, formatSpeed } from './display';
import { checkPlanForm, formFromPlan, NEW_PLAN_FORM, planFromForm, type DataUnit, type DurationUnit, type PlanForm } from './plan_form';
import type { Plan, Settings } from './types';
import { Badge } from './VouchersTable';

/** The list with item `index` swapped with its neighbour in the direction `by` (-1 up, +1 down). */
export function moved<T>(list: readonly T[], index: number, by: -1 | 1): T[] {
  const to = index + by;
  if (to < 0 || to >= list.length) return [...list];
  const next = [...list];
  [next[index], next[to]] = [next[to]!, next[index]!];
  return next;
}

export function PlanDialog({ open, plan, settings, onSaved, onClose }: {
  open: boolean;
  plan: Plan | null;
  settings: Settings;
  onSaved: () => void;
  onClose: () => void;
}) {
  const [form, setForm] = useState<PlanForm>(NEW_PLAN_FORM);
  const [submitted, setSubmitted] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!open) return;
    setForm(plan ? formFromPlan(plan, settings.fraction_digits) : NEW_PLAN_FORM);
    setSubmitted(false);
    setBusy(false);
  }, [open]);
  const set = <K extends keyof PlanForm>(key: K) => (value: PlanForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const errors = checkPlanForm(form, settings.fraction_digits);
  const shown = submitted ? errors : {};
  const save = async () => {
    setSubmitted(true);
    if (Object.keys(errors).length || busy) return;
    setBusy(true);
    try {
      await wifi.planSave(planFromForm(form, settings.fraction_digits, plan));
      toast('success', t(plan ? 'wifiSales.plan.updateSuccess' : 'wifiSales.plan.createSuccess'));
      onSaved();
    } catch (e) {
      toast('error', wifiErrorText(e));
    } finally {
      setBusy(false);
    }
  };
  const msg = (key?: string) => (key ? t(key) : null);
  return (
    <FormDialog
      open={open}
      title={t(plan ? 'wifiSales.plan.editTitle' : 'wifiSales.plan.createTitle')}
      width={560}
      saving={busy}
      onSave={save}
      onClose={onClose}
    >
      <div class="form plan-form">
        <TextField label={t('wifiSales.plan.columns.name')} value={form.name} maxLength={40} onInput={set('name')} error={msg(shown.name)} />
        <div class="form-pair">
          <TextField label={t('wifiSales.plan.columns.duration')} value={form.durationValue} inputMode="decimal" onInput={set('durationValue')} />
          <SelectField<DurationUnit>
            label={'\u00a0'}
            value={form.durationUnit}
            onChange={set('durationUnit')}
            options={[
              { value: 'm', label: t('wifiSales.plan.unitMinutes') },
              { value: 'h', label: t('wifiSales.plan.unitHours') },
              { value: 'd', label: t('wifiSales.plan.unitDays') },
            ]}
          />
        </div>
        <div class="form-pair">
          <TextField label={t('wifiSales.plan.columns.data')} value={form.dataValue} inputMode="decimal" onInput={set('dataValue')} />
          <SelectField<DataUnit>
            label={'\u00a0'}
            value={form.dataUnit}
            onChange={set('dataUnit')}
            options={[
              { value: 'MB', label: 'MB' },
              { value: 'GB', label: 'GB' },
            ]}
          />
        </div>
        {shown.quota && <div class="field-error" role="alert">{t(shown.quota)}</div>}
        <div class="form-row" style={{ '--cols': 3 }}>
          <TextField label={t('wifiSales.plan.columns.devices')} value={form.devices} inputMode="numeric" onInput={set('devices')} error={msg(shown.devices)} />
          <TextField label={t('wifiSales.plan.downSpeed')} value={form.down} inputMode="decimal" placeholder={t('gateway.common.noLimit')} onInput={set('down')} />
          <TextField label={t('wifiSales.plan.upSpeed')} value={form.up} inputMode="decimal" placeholder={t('gateway.common.noLimit')} onInput={set('up')} />
        </div>
        <div class="form-row">
          <TextField
            label={`${t('wifiSales.columns.price')} (${settings.currency_symbol})`}
            value={form.price}
            inputMode="decimal"
            onInput={set('price')}
            error={msg(shown.price)}
          />
          <TextField label={t('wifiSales.create.validityLabel')} value={form.validityDays} inputMode="numeric" onInput={set('validityDays')} />
        </div>
        <Switch label={t('wifiSales.plan.activeLabel')} checked={form.active} onChange={set('active')} />
        <Switch
          label={t('wifiSales.plan.onlineLabel')}
          description={t('wifiSales.plan.onlineHint')}
          checked={form.online}
          disabled={!form.active}
          onChange={set('online')}
        />
      </div>
    </FormDialog>
  );
}

/**
 * The download and upload speeds: a line may break between the two (after the slash), never inside a speed.
 */
function SpeedText({ plan }: { plan: Plan }) {
  if (!plan.down_kbps && !plan.up_kbps) return <>{t('gateway.common.noLimit')}</>;
  const speed = (kbps: number | null) => <span class="quantity">{kbps ? formatSpeed(kbps) : DASH}</span>;
  return (
    <>
      {speed(plan.down_kbps)}
      {'\u00a0/ '}
      {speed(plan.up_kbps)}
    </>
  );
}

export function PackagesTab({ plans, settings, setPlans, reload, onEdit, onDelete }: {
  plans: readonly Plan[];
  settings: Settings;
  setPlans: (plans: Plan[]) => void;
  reload: () => void;
  onEdit: (plan: Plan | null) => void;
  onDelete: (plan: Plan) => void;
}) {
  const move = (index: number, by: -1 | 1) => {
    const next = moved(plans, index, by);
    setPlans(next);
    wifi.plansReorder(next.flatMap((p) => (p.id ? [p.id] : []))).catch((e) => {
      toast('error', wifiErrorText(e));
      reload();
    });
  };
  const toggle = (plan: Plan) => {
    wifi.planSave({ ...plan, active: !plan.active }).then(reload, (e) => toast('error', wifiErrorText(e)));
  };
  return (
    <div class="packages-tab">
      <div class="wifi-toolbar">
        <Button variant="primary" onClick={() => onEdit(null)}>
          {t('wifiSales.plan.createTitle')}
        </Button>
      </div>
      {!plans.length ? (
        <p class="muted">{t('wifiSales.plan.empty')}</p>
      ) : (
        <table class="data-table packages-table">
          <thead>
            <tr>
              <th>{t('wifiSales.plan.columns.order')}</th>
              <th>{t('wifiSales.plan.columns.name')}</th>
              <th>{t('wifiSales.plan.columns.duration')}</th>
              <th>{t('wifiSales.plan.columns.data')}</th>
              <th>{t('wifiSales.plan.columns.devices')}</th>
              <th>{t('wifiSales.plan.columns.speed')}</th>
              <th>{t('wifiSales.columns.price')}</th>
              <th>{t('wifiSales.columns.status')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {plans.map((plan, i) => (
              <tr key={plan.id ?? i}>
                <td>{formatCount(i + 1)}</td>
                <td>
                  <bdi>{plan.name}</bdi>
                </td>
                <td class="quantity">{plan.duration_minutes ? formatDurationMinutes(plan.duration_minutes) : DASH}</td>
                <td class="quantity">{plan.data_mb ? formatMegabytes(plan.data_mb) : DASH}</td>
                <td>{formatCount(plan.max_devices)}</td>
                <td class="plan-speed">
                  <SpeedText plan={plan} />
                </td>
                <td class="money">{formatMoney(plan.price_minor, settings)}</td>
                <td>
                  <Badge tone={plan.active ? 'success' : 'neutral'}>
                    {plan.active ? t('wifiSales.status.active') : t('wifiSales.plan.statusInactive')}
                  </Badge>
                </td>
                <td>
                  <ActionsMenu
                    items={[
                      { label: t('common.edit'), onSelect: () => onEdit(plan) },
                      ...(i > 0 ? [{ label: t('floors.moveUp'), onSelect: () => move(i, -1) }] : []),
                      ...(i < plans.length - 1 ? [{ label: t('floors.moveDown'), onSelect: () => move(i, 1) }] : []),
                      { label: t(plan.active ? 'campaigns.deactivate' : 'campaigns.activate'), onSelect: () => toggle(plan) },
                      { label: t('common.delete'), danger: true, onSelect: () => onDelete(plan) },
                    ]}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
