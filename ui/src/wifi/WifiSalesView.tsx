// The front desk's Wi-Fi screen: figures, owner notices, the vouchers, devices, packages and guest Wi-Fi tabs,
// and the selling and printing dialogs.
import { useSignal } from '@preact/signals';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { accessSession } from '../access/session';
import { listen } from '../bridge';
import { gatewayApi } from '../gateway/api';
import { workingCopy, type ConfigAnswer } from '../gateway/config_transaction';
import { translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import type { ScreenProps } from '../shell/screens';
import { Banner, Button, Card, Dialog, SelectField, TabStrip } from '../ui/components';
import { Icon } from '../ui/icons';
import { toast } from '../ui/toasts';
import { wifi, wifiErrorText } from './commands';
import { DASH, formatCode, formatCount, searchIds, formatMoney, isLowStock, kpiDayStarts, salesBlocked } from './display';
import { DevicesTab } from './DevicesTab';
import { PackagesTab, PlanDialog } from './PackagesTab';
import { usePoll } from './poll';
import { PortalTab } from './PortalTab';
import { TicketSheet, TicketSlip } from './Printing';
import { SellDialog, VoucherPackDialog } from './SaleDialogs';
import type { A4Layout, Kpis, Plan, Settings, Ticket, WifiStatus } from './types';
import { VouchersTable, type RowActions } from './VouchersTable';
import './wifi.css';

type Tab = 'vouchers' | 'devices' | 'packages' | 'portal';
const FILTERS = ['all', 'pending', 'active', 'used', 'expired', 'cancelled'] as const;
type Filter = (typeof FILTERS)[number];
const FILTER_KEYS: Record<Filter, string> = {
  all: 'gateway.common.all',
  pending: 'wifiSales.status.pending',
  active: 'wifiSales.status.active',
  used: 'wifiSales.status.used',
  expired: 'wifiSales.status.expired',
  cancelled: 'wifiSales.status.cancelled',
};

export const CLOCK_MS = 1_000;
export const STATUS_MS = 10_000;

/** A refresh that runs at most once at a time, and at most once more for every burst of requests meanwhile. */
export function coalescing(run: () => Promise<unknown>, alive: () => boolean): () => Promise<void> {
  let running = false;
  let again = false;
  return async () => {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        await run().catch(() => undefined);
      } while (again && alive());
    } finally {
      running = false;
    }
  };
}

interface SlipState {
  tickets: Ticket[];
  packageId: string | null;
}
interface SheetState {
  tickets: Ticket[];
  packageId: string | null;
  layout: A4Layout;
}

export function WifiSalesView(_: ScreenProps) {
  const [tab, setTab] = useState<Tab>('vouchers');
  const [settings, setSettings] = useState<Settings | null>(null);
  const [status, setStatus] = useState<WifiStatus | null>(null);
  const [portalOn, setPortalOn] = useState<boolean | null>(null);
  const [kpis, setKpis] = useState<Kpis | null>(null);
  const [plans, setPlans] = useState<Plan[]>([]);
  // Whether `plans` holds an answer yet: until then an empty list means "not read", not "no plan".
  const plansRead = useRef(false);
  const [tickets, setTickets] = useState<Ticket[]>([]);
  const [loadingTickets, setLoadingTickets] = useState(false);
  const [filter, setFilter] = useState<Filter>('all');
  const [search, setSearch] = useState('');
  const now = useSignal(Date.now());
  const [sell, setSell] = useState<{ ticket: Ticket | null } | null>(null);
  const [packOpen, setPackOpen] = useState(false);
  const [planEdit, setPlanEdit] = useState<{ plan: Plan | null } | null>(null);
  const [planDelete, setPlanDelete] = useState<Plan | null>(null);
  const [confirm, setConfirm] = useState<Ticket | null>(null);
  const [takeOver, setTakeOver] = useState(false);
  const [takingOver, setTakingOver] = useState(false);
  const [slip, setSlip] = useState<SlipState | null>(null);
  const [sheet, setSheet] = useState<SheetState | null>(null);
  const alive = useRef(true);
  const handlersRef = useRef<Omit<RowActions, 'canSell' | 'canRefund'>>(null as never);
  const filterRef = useRef<Filter>(filter);
  filterRef.current = filter;
  const session = accessSession.session.value;
  const can = (p: Parameters<typeof accessSession.can>[0]) => session?.permissions.includes(p) ?? false;

  const readSettingsAndStatus = () =>
    Promise.all([wifi.settingsGet(), wifi.status()]).then(([s, st]) => {
      setSettings(s);
      setStatus(st);
    }, () => undefined);
  const readPortalFlag = () =>
    gatewayApi.config().then(
      (c) => {
        const portal = workingCopy(c as ConfigAnswer).portal as { enabled?: unknown } | undefined;
        setPortalOn(portal?.enabled === true);
      },
      () => setPortalOn(null),
    );
  const loadKpis = () => {
    const { today, month } = kpiDayStarts();
    return wifi.kpis(today, month).then(setKpis, () => undefined);
  };
  const keepPlans = (list: Plan[]) => {
    plansRead.current = true;
    setPlans(list);
    return list;
  };
  const loadPlans = () => wifi.plansList(true).then(keepPlans, () => undefined);
  const loadTickets = (f: Filter = filterRef.current) => {
    setLoadingTickets(true);
    return wifi
      .ticketsList(f === 'all' ? null : f)
      .then(
        (list) => {
          if (filterRef.current === f) setTickets(list);
        },
        (e) => toast('error', wifiErrorText(e)),
      )
      .finally(() => setLoadingTickets(false));
  };
  const refresh = () => Promise.all([loadKpis(), loadTickets(), loadPlans()]);
  const readStatus = () => wifi.status().then(setStatus, () => undefined);

  useEffect(() => {
    alive.current = true;
    void readSettingsAndStatus();
    void readPortalFlag();
    void loadKpis();
    void loadPlans();
    const changed = coalescing(() => Promise.all([refresh(), readStatus()]), () => alive.current);
    const stop = listen('wifi://changed', () => void changed());
    return () => {
      alive.current = false;
      stop();
    };
  }, []);
  useEffect(() => {
    void loadTickets(filter);
  }, [filter]);
  usePoll(() => {
    now.value = Date.now();
  }, CLOCK_MS);
  usePoll(readStatus, STATUS_MS);

  const blocked = salesBlocked(status?.owner);
  const activePlans = useMemo(() => plans.filter((p) => p.active), [plans]);
  const shown = useMemo(() => searchIds(tickets, search), [tickets, search]);
  const shownCount = shown === null ? tickets.length : shown.size;
  const low = kpis !== null && isLowStock(kpis.stock_count);

  const openSelling = async (what: 'sell' | 'pack') => {
    let active = activePlans;
    if (!plansRead.current) {
      // Opened before the screen's first read of the plans answered (or after it failed): read them now rather
      // than call an unread list "no plan".
      try {
        active = keepPlans(await wifi.plansList(true)).filter((p) => p.active);
      } catch (e) {
        toast('error', wifiErrorText(e));
        return;
      }
      if (!alive.current) return;
    }
    if (!active.length) {
      toast('warning', t('wifiSales.create.noActivePlan'));
      setTab('packages');
      return;
    }
    if (what === 'sell') setSell({ ticket: null });
    else setPackOpen(true);
  };
  const openPack = async (packageId: string, then: (list: Ticket[]) => void) => {
    try {
      then(await wifi.packageTickets(packageId));
    } catch (e) {
      toast('error', wifiErrorText(e));
    }
  };
  const handlers = {
    sell: (ticket: Ticket) => setSell({ ticket }),
    printSlip: (ticket: Ticket) => setSlip({ tickets: [ticket], packageId: null }),
    copyCode: (ticket: Ticket) => void navigator.clipboard?.writeText(formatCode(ticket.code)).catch(() => undefined),
    reprintSheet: (ticket: Ticket) =>
      ticket.package_id && void openPack(ticket.package_id, (list) => setSheet({ tickets: list, packageId: ticket.package_id, layout: 'auto' })),
    cancelOrDelete: (ticket: Ticket) => setConfirm(ticket),
  };
  handlersRef.current = handlers;
  const canSell = can('wifi_sell') && !blocked;
  const canRefund = can('wifi_refund') && !blocked;
  // One object per pair of rights, its functions reaching the latest handlers, so the rows can skip drawing.
  const actions = useMemo<RowActions>(
    () => ({
      canSell,
      canRefund,
      sell: (x) => handlersRef.current.sell(x),
      printSlip: (x) => handlersRef.current.printSlip(x),
      copyCode: (x) => handlersRef.current.copyCode(x),
      reprintSheet: (x) => handlersRef.current.reprintSheet(x),
      cancelOrDelete: (x) => handlersRef.current.cancelOrDelete(x),
    }),
    [canSell, canRefund],
  );
  const confirmCancel = async () => {
    const ticket = confirm;
    setConfirm(null);
    if (!ticket) return;
    const pending = ticket.status === 'pending';
    try {
      const n = pending ? await wifi.ticketDelete(ticket.id) : await wifi.ticketCancel(ticket.id);
      if (n > 0) toast('success', t(pending ? 'wifiSales.actions.deleteSuccess' : 'wifiSales.actions.cancelSuccess'));
      else toast('error', t(pending ? 'wifiSales.actions.deleteRaceFailed' : 'wifiSales.actions.cancelRaceFailed'));
      void refresh();
    } catch (e) {
      toast('error', wifiErrorText(e));
    }
  };
  const doTakeOver = async () => {
    if (takingOver) return;
    setTakingOver(true);
    try {
      await wifi.takeOverPortal();
      setTakeOver(false);
      toast('success', t('wifiSales.takeover.done'));
      void readStatus();
    } catch (e) {
      toast('error', wifiErrorText(e));
    } finally {
      setTakingOver(false);
    }
  };

  const tabs: { id: Tab; label: string }[] = [
    { id: 'vouchers', label: t('wifiSales.tabs.vouchers') },
    { id: 'devices', label: t('wifiSales.tabs.activeDevices') },
  ];
  if (can('settings')) tabs.push({ id: 'packages', label: t('wifiSales.tabs.packages') });
  if (can('settings') && can('network_manage')) tabs.push({ id: 'portal', label: t('wifiSales.tabs.portal') });

  const money = (minor: number | undefined) => (minor === undefined || !settings ? DASH : formatMoney(minor, settings));
  const owner = status?.owner;
  return (
    <div class="screen wifi-screen" data-screen="wifi">
      <div class="wifi-head">
        <h1 class="screen-title">{t('toolbar.wifiSales')}</h1>
        <Button variant="primary" disabled={blocked} onClick={() => void openSelling('sell')}>
          <Icon name="printer" size={16} /> {t('wifiSales.actions.sellAndPrint')}
        </Button>
        <Button disabled={blocked} onClick={() => void openSelling('pack')}>
          {t('wifiSales.create.newPack')}
        </Button>
      </div>
      {owner === 'server' ? (
        <Banner
          kind="warning"
          actions={
            can('settings') ? (
              <Button disabled={takingOver} onClick={() => setTakeOver(true)}>
                {t('wifiSales.takeover.action')}
              </Button>
            ) : undefined
          }
        >
          {t('wifiServerManaged')}
        </Banner>
      ) : owner === 'unknown' ? (
        <Banner kind="warning">{t('wifiOwnerUnknown')}</Banner>
      ) : portalOn === false ? (
        <Banner kind="warning" actions={<Button onClick={() => setTab('portal')}>{t('wifiSales.notice.openSettings')}</Button>}>
          {t('wifiSales.notice.portalOff')}
        </Banner>
      ) : null}
      {status?.last_error && owner === 'app' && <Banner kind="danger">{t('wifiSyncFailed')}</Banner>}
      {settings && (
        <div class="kpi-row">
          <div class="kpi-tile">
            <div class="kpi-label">{t('wifiSales.kpi.today')}</div>
            <div>
              <span class="kpi-value">{kpis ? formatCount(kpis.today_sold_count) : DASH}</span> <span class="money">{money(kpis?.today_revenue_minor)}</span>
            </div>
          </div>
          <div class="kpi-tile">
            <div class="kpi-label">{t('wifiSales.kpi.monthRevenue')}</div>
            <div class="kpi-value money">{money(kpis?.month_revenue_minor)}</div>
            <div class="small">{kpis ? t('wifiSales.kpi.voucherCount', { count: kpis.month_sold_count }) : DASH}</div>
          </div>
          <button type="button" class="kpi-tile" onClick={() => { setFilter('active'); setTab('vouchers'); }}>
            <div class="kpi-label">{t('wifiSales.kpi.active')}</div>
            <div class="kpi-value">{kpis ? formatCount(kpis.active_count) : DASH}</div>
            {kpis && kpis.active_in_use_count > 0 && <div class="small">{t('wifiSales.kpi.someInUse', { count: kpis.active_in_use_count })}</div>}
          </button>
          <button type="button" class={'kpi-tile kpi-stock' + (low ? ' is-low' : '')} data-low={low ? 'true' : 'false'} onClick={() => { setFilter('pending'); setTab('vouchers'); }}>
            <div class="kpi-label">{t('wifiSales.kpi.stock')}</div>
            <div class="kpi-value">{kpis ? formatCount(kpis.stock_count) : DASH}</div>
            {low && <div class="small is-warning">{t('wifiSales.kpi.lowStock')}</div>}
          </button>
        </div>
      )}
      <Card fill class="wifi-card">
        <TabStrip tabs={tabs} value={tab} onChange={setTab} />
        <div class="wifi-tab-body">
          {tab === 'vouchers' && settings && (
            <>
              <div class="wifi-toolbar">
                <SelectField
                  label={t('wifiSales.columns.status')}
                  value={filter}
                  onChange={setFilter}
                  options={FILTERS.map((f) => ({ value: f, label: t(FILTER_KEYS[f]) }))}
                />
                <input
                  type="search"
                  class="input voucher-search"
                  placeholder={t('wifiSales.searchVoucherOrMember')}
                  aria-label={t('wifiSales.searchVoucherOrMember')}
                  value={search}
                  onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
                />
                <span class="grow" />
                <span class="muted voucher-count">{t('wifiSales.slip.subtitle', { count: shownCount })}</span>
              </div>
              {!shownCount ? (
                <p class="muted">
                  {loadingTickets
                    ? t('loading')
                    : tickets.length > 0 && search.trim()
                      ? t('wifiSales.vouchersNoMatch', { query: isolate(search.trim()) })
                      : t('wifiSales.vouchersEmpty')}
                </p>
              ) : (
                <div class="table-scroll">
                  <VouchersTable tickets={tickets} shown={shown} settings={settings} now={now} actions={actions} />
                </div>
              )}
            </>
          )}
          {tab === 'devices' && (
            <DevicesTab
              onShowVoucher={(code) => {
                setSearch(code);
                setFilter('all');
                setTab('vouchers');
              }}
            />
          )}
          {tab === 'packages' && settings && (
            <PackagesTab
              plans={plans}
              settings={settings}
              setPlans={setPlans}
              reload={() => void loadPlans()}
              onEdit={(plan) => setPlanEdit({ plan })}
              onDelete={setPlanDelete}
            />
          )}
          {tab === 'portal' && settings && (
            <PortalTab
              settings={settings}
              onSaved={(s) => {
                setSettings(s);
                void readPortalFlag();
                void readSettingsAndStatus();
                void refresh();
              }}
            />
          )}
        </div>
      </Card>
      {settings && (
        <>
          <SellDialog
            open={sell !== null}
            ticket={sell?.ticket ?? null}
            plans={activePlans}
            settings={settings}
            onClose={() => setSell(null)}
            onSold={(ticket, print) => {
              setSell(null);
              void refresh();
              if (print) setSlip({ tickets: [ticket], packageId: null });
            }}
          />
          <VoucherPackDialog
            open={packOpen}
            plans={activePlans}
            settings={settings}
            onClose={() => setPackOpen(false)}
            onCreated={(packageId, mode, layout) => {
              setPackOpen(false);
              void refresh();
              if (mode === 'a4') void openPack(packageId, (list) => setSheet({ tickets: list, packageId, layout }));
              else if (mode === 'thermal') void openPack(packageId, (list) => setSlip({ tickets: list, packageId }));
            }}
          />
          <PlanDialog
            open={planEdit !== null}
            plan={planEdit?.plan ?? null}
            settings={settings}
            onClose={() => setPlanEdit(null)}
            onSaved={() => {
              setPlanEdit(null);
              void loadPlans();
            }}
          />
          {sheet && <TicketSheet tickets={sheet.tickets} packageId={sheet.packageId} settings={settings} layout={sheet.layout} onClose={() => setSheet(null)} />}
          {slip && (
            <TicketSlip
              tickets={slip.tickets}
              settings={settings}
              onClose={() => setSlip(null)}
              onPrinted={() => {
                if (slip.packageId) wifi.packagePrinted(slip.packageId, 'thermal').catch(() => undefined);
              }}
            />
          )}
        </>
      )}
      <Dialog
        open={confirm !== null}
        title={t(confirm?.status === 'pending' ? 'wifiSales.actions.deleteVoucher' : 'wifiSales.actions.cancelVoucher')}
        onClose={() => setConfirm(null)}
        footer={
          <>
            <Button variant="danger" onClick={() => void confirmCancel()}>
              {t(confirm?.status === 'pending' ? 'wifiSales.actions.deleteVoucher' : 'wifiSales.actions.cancelVoucher')}
            </Button>
            <Button onClick={() => setConfirm(null)}>{t('cancel')}</Button>
          </>
        }
      >
        <p>{t(confirm?.status === 'pending' ? 'wifiSales.actions.deleteConfirmPending' : 'tickets.cancel_confirm')}</p>
      </Dialog>
      <Dialog
        open={takeOver}
        title={t('wifiSales.takeover.title')}
        dismissable={!takingOver}
        onClose={() => setTakeOver(false)}
        footer={
          <>
            <Button variant="danger" busy={takingOver} onClick={() => void doTakeOver()}>
              {t('wifiSales.takeover.confirm')}
            </Button>
            <Button disabled={takingOver} onClick={() => setTakeOver(false)}>
              {t('cancel')}
            </Button>
          </>
        }
      >
        <p>{t('wifiSales.takeover.body')}</p>
        <p>{t('wifiSales.takeover.bodyCondition')}</p>
      </Dialog>
      <Dialog
        open={planDelete !== null}
        title={t('wifiSales.plan.deleteTitle')}
        onClose={() => setPlanDelete(null)}
        footer={
          <>
            <Button
              variant="danger"
              onClick={() => {
                const plan = planDelete;
                setPlanDelete(null);
                if (!plan?.id) return;
                wifi.planDelete(plan.id).then(
                  () => {
                    toast('success', t('wifiSales.plan.deleteSuccess'));
                    void loadPlans();
                  },
                  (e) => toast('error', wifiErrorText(e)),
                );
              }}
            >
              {t('common.delete')}
            </Button>
            <Button onClick={() => setPlanDelete(null)}>{t('cancel')}</Button>
          </>
        }
      >
        <p>{t('wifiSales.plan.deleteConfirm')}</p>
      </Dialog>
    </div>
  );
}
