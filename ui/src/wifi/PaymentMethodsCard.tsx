// The payment methods of the till: list, add, edit, reorder, switch on and off, delete (or deactivate when the
// method has sales on record).
import { useEffect, useState } from 'preact/hooks';
import { errorKey } from '../bridge';
import { translate as t } from '../i18n/language';
import { ActionsMenu, Button, Card, Dialog, SelectField, Switch, TextField } from '../ui/components';
import { FormDialog } from '../ui/list_card';
import { toast, withBusy } from '../ui/toasts';
import { wifi, wifiErrorText } from './commands';
import { moved } from './PackagesTab';
import type { PaymentMethod } from './types';
import { Badge } from './VouchersTable';

const typeLabel = (type: string) => t(type === 'card' ? 'wifiSales.dialog.paymentCard' : 'wifiSales.dialog.paymentCash');

export function PaymentMethodDialog({ open, method, onSaved, onClose }: {
  open: boolean;
  method: PaymentMethod | null;
  onSaved: () => void;
  onClose: () => void;
}) {
  const [name, setName] = useState('');
  const [type, setType] = useState<'cash' | 'card'>('cash');
  const [active, setActive] = useState(true);
  const [busy, setBusy] = useState(false);
  const [submitted, setSubmitted] = useState(false);
  useEffect(() => {
    if (!open) return;
    setName(method?.name ?? '');
    setType(method?.method_type === 'card' ? 'card' : 'cash');
    setActive(method?.active ?? true);
    setBusy(false);
    setSubmitted(false);
  }, [open]);
  const save = async () => {
    setSubmitted(true);
    if (!name.trim() || busy) return;
    await withBusy(setBusy, wifiErrorText, async () => {
      await wifi.paymentMethodSave({ id: method?.id ?? null, name: name.trim(), method_type: type, active, sort_order: method?.sort_order ?? 0 });
      toast('success', t(method ? 'wifiSales.paymentMethod.updateSuccess' : 'wifiSales.paymentMethod.createSuccess'));
      onSaved();
    });
  };
  return (
    <FormDialog
      open={open}
      title={t(method ? 'wifiSales.paymentMethod.editTitle' : 'wifiSales.paymentMethod.createTitle')}
      saving={busy}
      onSave={save}
      onClose={onClose}
    >
      <div class="form">
        <TextField
          label={t('wifiSales.paymentMethod.nameLabel')}
          value={name}
          maxLength={40}
          onInput={setName}
          error={submitted && !name.trim() ? t('wifiSales.paymentMethod.error.nameRequired') : null}
        />
        <SelectField
          label={t('wifiSales.paymentMethod.typeLabel')}
          value={type}
          onChange={setType}
          options={[
            { value: 'cash', label: typeLabel('cash') },
            { value: 'card', label: typeLabel('card') },
          ]}
        />
        <Switch label={t('wifiSales.plan.activeLabel')} checked={active} onChange={setActive} />
      </div>
    </FormDialog>
  );
}

export function PaymentMethodsCard() {
  const [list, setList] = useState<PaymentMethod[]>([]);
  const [loading, setLoading] = useState(true);
  const [editing, setEditing] = useState<{ method: PaymentMethod | null } | null>(null);
  const [deleting, setDeleting] = useState<PaymentMethod | null>(null);
  const [inUse, setInUse] = useState<PaymentMethod | null>(null);
  const load = async () => {
    setLoading(true);
    try {
      setList(await wifi.paymentMethodsList(true));
    } catch (e) {
      toast('error', wifiErrorText(e));
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => {
    void load();
  }, []);
  const move = (i: number, by: -1 | 1) => {
    const next = moved(list, i, by);
    setList(next);
    wifi.paymentMethodsReorder(next.flatMap((m) => (m.id ? [m.id] : []))).catch((e) => {
      toast('error', wifiErrorText(e));
      void load();
    });
  };
  const setActive = (m: PaymentMethod, active: boolean) => {
    if (!m.id) return;
    wifi.paymentMethodSetActive(m.id, active).then(() => void load(), (e) => toast('error', wifiErrorText(e)));
  };
  const remove = async (m: PaymentMethod) => {
    setDeleting(null);
    if (!m.id) return;
    try {
      await wifi.paymentMethodDelete(m.id);
      toast('success', t('wifiSales.paymentMethod.deleteSuccess'));
      void load();
    } catch (e) {
      if (errorKey(e) === 'payment_method.in_use') setInUse(m);
      else toast('error', wifiErrorText(e));
    }
  };
  return (
    <Card
      title={t('wifiSales.paymentMethod.cardTitle')}
      tip={t('wifiSales.paymentMethod.cardAbout')}
      actions={
        <Button variant="primary" onClick={() => setEditing({ method: null })}>
          {t('wifiSales.paymentMethod.addButton')}
        </Button>
      }
    >
      {loading && !list.length ? (
        <p class="muted">{t('loading')}</p>
      ) : !list.length ? (
        <p class="muted">{t('wifiSales.paymentMethod.empty')}</p>
      ) : (
        <table class="data-table payment-methods-table">
          <thead>
            <tr>
              <th>{t('wifiSales.plan.columns.order')}</th>
              <th>{t('wifiSales.paymentMethod.nameLabel')}</th>
              <th>{t('wifiSales.paymentMethod.typeLabel')}</th>
              <th>{t('wifiSales.columns.status')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {list.map((m, i) => (
              <tr key={m.id ?? i} data-name={m.name}>
                <td>{i + 1}</td>
                <td><strong>{m.name}</strong></td>
                <td>{typeLabel(m.method_type)}</td>
                <td>
                  <Badge tone={m.active ? 'success' : 'neutral'}>{t(m.active ? 'common.enabled' : 'common.disabled')}</Badge>
                </td>
                <td>
                  <ActionsMenu
                    items={[
                      { label: t('common.edit'), onSelect: () => setEditing({ method: m }) },
                      ...(i > 0 ? [{ label: t('floors.moveUp'), onSelect: () => move(i, -1) }] : []),
                      ...(i < list.length - 1 ? [{ label: t('floors.moveDown'), onSelect: () => move(i, 1) }] : []),
                      { label: t(m.active ? 'campaigns.deactivate' : 'campaigns.activate'), onSelect: () => setActive(m, !m.active) },
                      { label: t('common.delete'), danger: true, onSelect: () => setDeleting(m) },
                    ]}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <PaymentMethodDialog
        open={editing !== null}
        method={editing?.method ?? null}
        onSaved={() => {
          setEditing(null);
          void load();
        }}
        onClose={() => setEditing(null)}
      />
      <Dialog
        open={deleting !== null}
        title={t('wifiSales.paymentMethod.deleteTitle')}
        onClose={() => setDeleting(null)}
        footer={
          <>
            <Button variant="danger" onClick={() => deleting && void remove(deleting)}>{t('common.delete')}</Button>
            <Button onClick={() => setDeleting(null)}>{t('cancel')}</Button>
          </>
        }
      >
        <p>{t('wifiSales.paymentMethod.deleteConfirm', { name: deleting?.name ?? '' })}</p>
      </Dialog>
      <Dialog
        open={inUse !== null}
        title={t('wifiSales.paymentMethod.inUseTitle')}
        onClose={() => setInUse(null)}
        footer={
          <>
            <Button
              variant="primary"
              onClick={() => {
                const m = inUse;
                setInUse(null);
                if (m) setActive(m, false);
              }}
            >
              {t('campaigns.deactivate')}
            </Button>
            <Button onClick={() => setInUse(null)}>{t('cancel')}</Button>
          </>
        }
      >
        <p>{t('wifiSales.paymentMethod.error.inUse')}</p>
      </Dialog>
    </Card>
  );
}
