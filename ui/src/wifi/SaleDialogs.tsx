// The selling dialogs: one sale (a pending voucher, a new guest voucher or a voucher booked to a member) and a
// pack of unsold vouchers printed in advance.
import { useEffect, useRef, useState } from 'preact/hooks';
import { currentLanguage, translate as t } from '../i18n/language';
import { Banner, Button, Dialog, SegmentedControl, SelectField, TextField, useSaveAction } from '../ui/components';
import { Icon } from '../ui/icons';
import { toast, withBusy } from '../ui/toasts';
import { wifi, wifiErrorText } from './commands';
import { DASH, formatCode, formatDurationMinutes, formatMegabytes, formatMoney, formatQuota, memberVouchersLine } from './display';
import { roundHalfUp } from './plan_form';
import { LAYOUT_LABEL_KEYS, PRINT_MODE_KEYS } from './print_layout';
import type { A4Layout, Member, PaymentMethod, Plan, PrintMode, Settings, Ticket } from './types';

/** The plan a digit key 1..9 picks, or null when the key does not pick one. */
export function planKeyIndex(
  e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'metaKey'>,
  targetTag: string,
  planCount: number,
): number | null {
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  if (['INPUT', 'SELECT', 'TEXTAREA'].includes(targetTag.toUpperCase())) return null;
  if (!/^[1-9]$/.test(e.key)) return null;
  const index = Number(e.key) - 1;
  return index < planCount ? index : null;
}

export function memberInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '';
  const first = words[0]!.charAt(0);
  const last = words.length > 1 ? words[words.length - 1]!.charAt(0) : '';
  return (first + last).toLocaleUpperCase(currentLanguage());
}

function planLimits(plan: Plan): string {
  const parts: string[] = [];
  if (plan.duration_minutes) parts.push(formatDurationMinutes(plan.duration_minutes));
  if (plan.data_mb) parts.push(formatMegabytes(plan.data_mb));
  parts.push(t('wifiSales.quota.devices', { count: plan.max_devices }));
  return parts.join(' · ');
}

type Busy = 'none' | 'sell' | 'print';

export function SellDialog({ open, ticket, plans, settings, initialMemberId, initialMemberName, onSold, onClose }: {
  open: boolean;
  ticket: Ticket | null;
  plans: readonly Plan[];
  settings: Settings;
  initialMemberId?: string | null;
  initialMemberName?: string | null;
  onSold: (ticket: Ticket, print: boolean) => void;
  onClose: () => void;
}) {
  const [recipient, setRecipient] = useState<'guest' | 'member'>('guest');
  const [planId, setPlanId] = useState<string | null>(null);
  const [busy, setBusy] = useState<Busy>('none');
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [results, setResults] = useState<Member[]>([]);
  const [searching, setSearching] = useState(false);
  const [member, setMember] = useState<Member | null>(null);
  const [memberTickets, setMemberTickets] = useState<Ticket[] | null>(null);
  const [methods, setMethods] = useState<PaymentMethod[]>([]);
  const [methodId, setMethodId] = useState<string>('');
  const [methodsLoaded, setMethodsLoaded] = useState(false);
  const [methodsError, setMethodsError] = useState<string | null>(null);
  const openRef = useRef(open);
  openRef.current = open;
  // The member whose open vouchers are being read; an answer for any other (changed or closed since) is dropped.
  const ticketsFor = useRef<string | null>(null);

  const loadMemberTickets = (memberId: string | null) => {
    ticketsFor.current = memberId;
    setMemberTickets(null);
    if (memberId === null) return;
    const keep = (list: Ticket[]) => {
      if (openRef.current && ticketsFor.current === memberId) setMemberTickets(list);
    };
    wifi.memberTicketsList(memberId).then(keep, () => keep([]));
  };

  useEffect(() => {
    if (!open) return;
    setError(null);
    setSearch('');
    setResults([]);
    setMember(null);
    loadMemberTickets(null);
    setMethodsLoaded(false);
    setBusy('none');
    wifi.paymentMethodsList(false).then(
      (list) => {
        setMethods(list);
        setMethodsError(null);
        setMethodId((chosen) => (list.some((m) => m.id === chosen) ? chosen : (list[0]?.id ?? '')));
        setMethodsLoaded(true);
      },
      (e) => {
        setMethods([]);
        setMethodsError(wifiErrorText(e));
        setMethodsLoaded(true);
      },
    );
    if (ticket) {
      setRecipient('guest');
    } else {
      setPlanId(plans[0]?.id ?? null);
      if (initialMemberId) {
        setRecipient('member');
        setMember({ id: initialMemberId, username: initialMemberName ?? '', full_name: initialMemberName ?? '', active: true });
        loadMemberTickets(initialMemberId);
      } else setRecipient('guest');
    }
    // Opening starts from fresh values; later changes of the inputs do not reset the form.
  }, [open]);

  useEffect(() => {
    if (open && !ticket && busy === 'none' && plans.length && !plans.some((p) => p.id === planId)) setPlanId(plans[0]!.id);
  }, [open, plans, planId, busy, ticket]);

  // Member search: a 250 ms pause after the last keystroke.
  useEffect(() => {
    if (!open || recipient !== 'member' || member) return;
    const timer = setTimeout(() => {
      setSearching(true);
      const q = search.trim();
      wifi.membersList(q || null, true).then(
        (list) => openRef.current && setResults(list),
        () => openRef.current && setResults([]),
      ).finally(() => setSearching(false));
    }, 250);
    return () => clearTimeout(timer);
  }, [open, recipient, member, search]);

  const pick = (m: Member) => {
    setMember(m);
    setSearch('');
    setResults([]);
    loadMemberTickets(m.id);
  };

  const plan = plans.find((p) => p.id === planId) ?? null;
  const method = methods.find((m) => m.id === methodId) ?? null;
  const ready =
    (ticket !== null || (plan !== null && (recipient === 'guest' || member !== null))) && !methodsError && method !== null;
  const total = ticket?.price_minor ?? plan?.price_minor ?? 0;
  const isBusy = busy !== 'none';

  const sell = async (withPrint: boolean) => {
    if (isBusy || !ready || !method?.id) return;
    setError(null);
    setBusy(withPrint ? 'print' : 'sell');
    try {
      let sold: Ticket;
      let text: string;
      if (ticket) {
        sold = await wifi.ticketSell(ticket.id, method.id);
        text = t('tickets.sale_success');
      } else if (recipient === 'member') {
        if (!member || !plan?.id) return;
        sold = await wifi.memberSaleCreate(plan.id, member.id, method.id, null);
        text = t('wifiSales.create.memberSuccess', { name: member.full_name || member.username });
      } else {
        if (!plan?.id) return;
        sold = await wifi.voucherSellNew(plan.id, method.id, null);
        text = t('wifiSales.create.createdWithCode', { code: formatCode(sold.code) });
      }
      const print = withPrint || settings.print_on_sell || (ticket === null && settings.print_on_create);
      toast('success', text);
      onSold(sold, print);
    } catch (e) {
      setError(wifiErrorText(e));
    } finally {
      setBusy('none');
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (isBusy || ticket || !plans.length) return;
    const index = planKeyIndex(e, (e.target as HTMLElement).tagName ?? '', plans.length);
    if (index === null) return;
    e.preventDefault();
    setPlanId(plans[index]!.id);
  };

  const name = member ? member.full_name || member.username : '';
  const canSell = plans.length > 0 || ticket !== null;
  return (
    <Dialog
      open={open}
      title={t('tickets.action_sell')}
      width={640}
      dismissable={!isBusy}
      onClose={onClose}
      footer={
        <>
          {canSell && (
            <>
              <Button variant="primary" busy={busy === 'print'} disabled={isBusy || !ready} onClick={() => void sell(true)}>
                <Icon name="printer" size={16} /> {t('wifiSales.actions.sellAndPrint')}
              </Button>
              <Button busy={busy === 'sell'} disabled={isBusy || !ready} onClick={() => void sell(false)}>
                {t('wifiSales.sell.sellOnly')}
              </Button>
            </>
          )}
          <Button disabled={isBusy} onClick={onClose}>
            {t('cancel')}
          </Button>
        </>
      }
    >
      <div class="sell-body form" onKeyDown={onKeyDown}>
        {!ticket && !plans.length ? (
          <p>{t('wifiSales.create.noActivePlan')}</p>
        ) : (
          <>
            {!ticket && (
              <SegmentedControl
                label={t('wifiSales.sell.recipientGroupLabel')}
                value={recipient}
                disabled={isBusy}
                onChange={(v) => setRecipient(v)}
                options={[
                  { value: 'guest', label: t('wifiSales.create.guest') },
                  { value: 'member', label: t('wifiSales.create.member') },
                ]}
              />
            )}
            {!ticket && recipient === 'member' && (member ? (
              <div class="wifi-head">
                <span class="avatar" aria-hidden="true">{memberInitials(name)}</span>
                <div class="grow" style={{ flex: 1 }}>
                  <div>{name}</div>
                  <div class="muted small member-vouchers-line">{memberVouchersLine(memberTickets)}</div>
                </div>
                <Button disabled={isBusy} onClick={() => { setMember(null); loadMemberTickets(null); setSearch(''); setResults([]); }}>
                  {t('members.changeMember')}
                </Button>
              </div>
            ) : (
              <>
                <TextField label={t('members.searchLabel')} placeholder={t('members.searchPlaceholder')} value={search} onInput={setSearch} disabled={isBusy} />
                {searching ? (
                  <p class="muted">{t('loading')}</p>
                ) : search.trim() && !results.length ? (
                  <p class="muted">{t('members.noMatch')}</p>
                ) : (
                  <table class="data-table">
                    <tbody>
                      {results.map((m) => (
                        <tr key={m.id} style={{ cursor: 'pointer' }} onClick={() => !isBusy && pick(m)}>
                          <td>{m.full_name || m.username}</td>
                          <td class="mono small">{m.username}</td>
                          <td>{!m.active && <span class="badge badge-warning">{t('common.disabled')}</span>}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                )}
              </>
            ))}
            {ticket ? (
              <div class="card sell-ticket">
                <div class="card-body">
                  <strong>
                    <bdi>{ticket.plan_name ?? DASH}</bdi>
                  </strong> · <span class="money">{formatMoney(ticket.price_minor, settings)}</span> · {formatQuota(ticket)} ·{' '}
                  <span class="mono" dir="ltr">{formatCode(ticket.code)}</span>
                </div>
              </div>
            ) : (
              <div>
                <div class="field-label">{t('wifiSales.columns.package')}</div>
                <div class="plan-buttons">
                  {plans.map((p, i) => (
                    <button type="button" key={p.id} class="plan-button" title={p.name} aria-pressed={p.id === planId} disabled={isBusy} onClick={() => setPlanId(p.id)}>
                      <strong class="plan-name">{p.name}</strong>
                      <span class="money">{formatMoney(p.price_minor, settings)}</span>
                      <span class="muted small">{planLimits(p)}</span>
                      {i < 9 && <span class="plan-key">{i + 1}</span>}
                    </button>
                  ))}
                </div>
              </div>
            )}
            <div>
              <div class="field-label">{t('paymentMethod')}</div>
              {methodsError ? (
                <Banner kind="danger">{methodsError}</Banner>
              ) : methodsLoaded && !methods.length ? (
                <p class="muted">{t('wifiSales.paymentMethod.empty')}</p>
              ) : methods.length > 4 ? (
                <SelectField
                  value={methodId}
                  disabled={isBusy}
                  onChange={setMethodId}
                  options={methods.map((m) => ({ value: m.id ?? '', label: m.name }))}
                />
              ) : (
                <SegmentedControl
                  label={t('paymentMethod')}
                  value={methodId}
                  disabled={isBusy}
                  onChange={setMethodId}
                  options={methods.map((m) => ({ value: m.id ?? '', label: m.name }))}
                />
              )}
            </div>
            {error && <Banner kind="danger">{error}</Banner>}
            <div class="total-bar">
              <span class="grow">
                <bdi>{ticket?.plan_name ?? plan?.name ?? DASH}</bdi> · <bdi>{method?.name ?? DASH}</bdi>
              </span>
              <span>{t('wifiSales.sell.total')}</span>
              <span class="total-amount money">{formatMoney(total, settings)}</span>
            </div>
          </>
        )}
      </div>
    </Dialog>
  );
}

export function quantityValid(text: string): boolean {
  if (!/^\s*\d+\s*$/.test(text)) return false;
  const n = Number(text);
  return n >= 1 && n <= 1000;
}

export function validityFromPlan(plan: Plan | null): string {
  if (!plan || !plan.expires_in_hours) return '30';
  return String(Math.max(1, roundHalfUp(plan.expires_in_hours / 24)));
}

const MODES: PrintMode[] = ['a4', 'thermal', 'none'];
const LAYOUTS: A4Layout[] = ['auto', '2x5', '2x8', '3x8'];

export function VoucherPackDialog({ open, plans, settings, onCreated, onClose }: {
  open: boolean;
  plans: readonly Plan[];
  settings: Settings;
  onCreated: (packageId: string, mode: PrintMode, layout: A4Layout) => void;
  onClose: () => void;
}) {
  const [planId, setPlanId] = useState<string>('');
  const [quantity, setQuantity] = useState('10');
  const [validity, setValidity] = useState('30');
  const [mode, setMode] = useState<PrintMode>('a4');
  const [layout, setLayout] = useState<A4Layout>('auto');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!open) return;
    setPlanId(plans[0]?.id ?? '');
    setQuantity('10');
    setMode('a4');
    setLayout('auto');
    setBusy(false);
  }, [open]);
  useEffect(() => {
    if (open) setValidity(validityFromPlan(plans.find((p) => p.id === planId) ?? null));
  }, [open, planId]);
  const qtyOk = quantityValid(quantity);
  const create = async () => {
    if (!planId || !qtyOk || busy) return;
    const days = Number(validity.trim().replace(',', '.'));
    await withBusy(setBusy, wifiErrorText, async () => {
      const made = await wifi.packageCreate(
        planId,
        Number(quantity),
        Number.isFinite(days) && days > 0 ? roundHalfUp(days) : null,
        mode,
        mode === 'a4' ? layout : null,
      );
      toast('success', t('wifiSales.create.bulkSuccess'));
      onCreated(made.package_id, mode, layout);
    });
  };
  const runCreate = useSaveAction(create, busy || !qtyOk);
  return (
    <Dialog
      open={open}
      title={t('wifiSales.create.newPack')}
      width={520}
      dismissable={!busy}
      onClose={onClose}
      onEnter={runCreate}
      footer={
        <>
          {plans.length > 0 && (
            <Button variant="primary" busy={busy} disabled={!qtyOk} onClick={runCreate}>
              {t('tickets.bulk_create')}
            </Button>
          )}
          <Button disabled={busy} onClick={onClose}>
            {t('cancel')}
          </Button>
        </>
      }
    >
      {!plans.length ? (
        <p>{t('wifiSales.create.noActivePlan')}</p>
      ) : (
        <div class="form">
          <SelectField
            label={t('wifiSales.columns.package')}
            value={planId}
            disabled={busy}
            onChange={setPlanId}
            options={plans.map((p) => ({ value: p.id ?? '', label: `${p.name} · ${formatQuota(p)} · ${formatMoney(p.price_minor, settings)}` }))}
          />
          <TextField
            label={t('tickets.bulk_quantity')}
            value={quantity}
            inputMode="numeric"
            onInput={setQuantity}
            disabled={busy}
            error={qtyOk ? null : t('tickets.error_quantity_invalid')}
          />
          <TextField label={t('wifiSales.create.validityLabel')} value={validity} inputMode="numeric" onInput={setValidity} disabled={busy} />
          <SelectField
            label={t('tickets.print_mode_label')}
            value={mode}
            disabled={busy}
            onChange={setMode}
            options={MODES.map((m) => ({ value: m, label: t(PRINT_MODE_KEYS[m].label) }))}
          />
          {mode === 'a4' && (
            <SelectField
              label={t('tickets.a4_layout_label')}
              value={layout}
              disabled={busy}
              onChange={setLayout}
              options={LAYOUTS.map((l) => ({ value: l, label: t(LAYOUT_LABEL_KEYS[l]) }))}
            />
          )}
          <p class="muted small">{t(PRINT_MODE_KEYS[mode].desc)}</p>
        </div>
      )}
    </Dialog>
  );
}
