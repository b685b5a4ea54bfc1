// The vouchers table. Only the rows in view (and a margin) exist in the page; a row draws again only when its
// own ticket changes, and the one-second clock reaches only the countdown cells of tickets in use, through the
// `now` signal they alone read.
import type { Signal } from '@preact/signals';
import { Component } from 'preact';
import { useMemo, useRef, useState } from 'preact/hooks';
import { language, translate as t } from '../i18n/language';
import { fontOf, inlinePadding, longestWord, measurer, twoLineWidth, useMeasuredBox, widest, widestBox } from '../ui/columns';
import { ActionsMenu, Button, type MenuItem } from '../ui/components';
import { CutText } from '../ui/cut_text';
import { Icon } from '../ui/icons';
import { WindowedRows } from '../ui/WindowedRows';
import {
  DASH,
  displayStatus,
  formatCode,
  formatDateTime,
  formatClock,
  formatMegabytes,
  formatMoney,
  formatQuota,
  remainingSeconds,
  statusTone,
} from './display';
import type { Settings, Ticket } from './types';
import { fitVoucherColumns, type ColumnTexts } from './voucher_columns';

// The row's menu button; the menu itself (its state and listeners) exists only from the first press on, which
// keeps a long table cheap to draw.
function RowMenu({ items }: { items: readonly MenuItem[] }) {
  const [used, setUsed] = useState(false);
  if (used) return <ActionsMenu items={items} defaultOpen />;
  return (
    <button
      type="button"
      class="btn btn-ghost btn-icon row-menu-button"
      aria-label={t('logging.actions')}
      aria-haspopup="menu"
      aria-expanded={false}
      onClick={() => setUsed(true)}
    >
      <span aria-hidden="true">{'\u22EF'}</span>
    </button>
  );
}

export interface RowActions {
  canSell: boolean;
  canRefund: boolean;
  sell: (t: Ticket) => void;
  printSlip: (t: Ticket) => void;
  copyCode: (t: Ticket) => void;
  reprintSheet: (t: Ticket) => void;
  cancelOrDelete: (t: Ticket) => void;
}

export const WARN_SECS = 300;

export function Badge({ tone, children }: { tone: string; children: preact.ComponentChildren }) {
  return <span class={'badge badge-' + tone}>{children}</span>;
}

// The pieces of a row that the column fit also measures in the table's probe (see ui/columns.ts).
const MemberIcon = () => <Icon name="users" size={14} />;

function MemberName({ name }: { name: string }) {
  return (
    <CutText text={name}>
      <MemberIcon /> <bdi>{name}</bdi>
    </CutText>
  );
}

function SellButton({ onClick }: { onClick: () => void }) {
  return (
    <Button class="btn-small" onClick={onClick}>
      {t('wifiSales.actions.sell')}
    </Button>
  );
}

function PrintButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      class="btn btn-ghost btn-icon"
      title={t('wifiSales.actions.printThermal')}
      aria-label={t('wifiSales.actions.printThermal')}
      onClick={onClick}
    >
      <Icon name="printer" size={16} />
    </button>
  );
}

export function expiresCell(ticket: Ticket, nowMs: number): { text: string; warn: boolean } {
  if (ticket.status === 'used') return { text: DASH, warn: false };
  const inUse = ticket.status === 'active' && ticket.used_at != null;
  if (inUse) {
    const secs = remainingSeconds(ticket, nowMs / 1000);
    const parts: string[] = [];
    if (secs !== null) parts.push(formatClock(secs));
    if (ticket.data_mb) parts.push(formatMegabytes(Math.max(0, ticket.data_mb * 1_000_000 - (ticket.used_bytes ?? 0)) / 1_000_000));
    if (parts.length) return { text: parts.join(' · '), warn: secs !== null && secs <= WARN_SECS };
  }
  if (ticket.sold_at != null && ticket.expires_at != null) return { text: formatDateTime(ticket.expires_at), warn: false };
  return { text: DASH, warn: false };
}

function ExpiresCell({ ticket, now }: { ticket: Ticket; now: Signal<number> }) {
  // Only a ticket in use depends on the clock; the others never subscribe to it.
  const ticking = ticket.status === 'active' && ticket.used_at != null && !!ticket.duration_minutes;
  const { text, warn } = expiresCell(ticket, ticking ? now.value : 0);
  return (
    <td class={warn ? 'cell-two-lines is-warning' : 'cell-two-lines'} data-cell="remaining">
      <span class="cell-lines">{text}</span>
    </td>
  );
}

interface RowProps {
  ticket: Ticket;
  settings: Settings;
  now: Signal<number>;
  actions: RowActions;
  index: number;
}

/** Every row's height in pixels; the table's style holds rows to it (one line, quota and dates at most two). */
export const ROW_HEIGHT = 45;
const COLUMNS = 8;

// A row draws again only when its own ticket, its place, the money format or the rights change, so scrolling
// and searching draw only the rows that come into view and the clock reaches only its own cells.
class TicketRow extends Component<RowProps> {
  override shouldComponentUpdate(next: RowProps): boolean {
    const p = this.props;
    return (
      next.ticket !== p.ticket ||
      next.index !== p.index ||
      next.settings !== p.settings ||
      next.actions.canSell !== p.actions.canSell ||
      next.actions.canRefund !== p.actions.canRefund
    );
  }

  override render() {
    return <TicketRowView {...this.props} />;
  }
}

function TicketRowView({ ticket, settings, now, actions, index }: RowProps) {
  const display = displayStatus(ticket);
  const items: MenuItem[] = [];
  if (!ticket.member_sale) items.push({ label: t('wifiSales.actions.copyCode'), onSelect: () => actions.copyCode(ticket) });
  items.push({ label: t('wifiSales.actions.printThermal'), onSelect: () => actions.printSlip(ticket) });
  if (ticket.package_id) items.push({ label: t('tickets.action_open_package_sheet'), onSelect: () => actions.reprintSheet(ticket) });
  if (actions.canRefund) {
    if (ticket.status === 'pending') {
      items.push({ label: t('wifiSales.actions.deleteVoucher'), danger: true, onSelect: () => actions.cancelOrDelete(ticket) });
    } else if ((ticket.status === 'active' || ticket.status === 'inactive') && ticket.use_count === 0) {
      items.push({ label: t('wifiSales.actions.cancelVoucher'), danger: true, onSelect: () => actions.cancelOrDelete(ticket) });
    }
  }
  return (
    <tr data-code={ticket.code} aria-rowindex={index + 2} style={{ height: ROW_HEIGHT + 'px' }}>
      <td>
        {ticket.member_sale ? (
          <MemberName name={ticket.member_name || DASH} />
        ) : (
          <span class="mono" dir="ltr">
            {formatCode(ticket.code)}
          </span>
        )}
      </td>
      <td>
        <CutText text={ticket.plan_name || DASH} />
      </td>
      <td class="cell-two-lines">
        <span class="cell-lines">{formatQuota(ticket)}</span>
      </td>
      <td class="money">{formatMoney(ticket.price_minor, settings)}</td>
      <ExpiresCell ticket={ticket} now={now} />
      <td class="cell-two-lines">
        <span class="cell-lines">{ticket.sold_at != null ? formatDateTime(ticket.sold_at) : DASH}</span>
      </td>
      <td>
        <Badge tone={statusTone(display)}>{t('wifiSales.status.' + display)}</Badge>
      </td>
      <td>
        <div class="row-actions">
          {ticket.status === 'pending' && actions.canSell && <SellButton onClick={() => actions.sell(ticket)} />}
          {!ticket.member_sale && ticket.status !== 'cancelled' && <PrintButton onClick={() => actions.printSlip(ticket)} />}
          <RowMenu items={items} />
        </div>
      </td>
    </tr>
  );
}

const TITLE_KEYS = [
  'wifiSales.columns.codeOrMember',
  'wifiSales.columns.package',
  'wifiSales.columns.quota',
  'wifiSales.columns.price',
  'wifiSales.columns.expiresOrRemaining',
  'wifiSales.columns.sold',
  'wifiSales.columns.status',
];
const STATUS_WORDS = ['pending', 'active', 'inUse', 'used', 'inactive', 'cancelled', 'expired'];
const NO_ITEMS: readonly MenuItem[] = [];

/**
 * One of each piece of a row, hidden, for the column fit to measure: a cell with the usual padding and one with
 * the tighter, the person icon, a code, every status badge and the widest set of row buttons (with Sell where a
 * row has it).
 */
function FitProbe({ selling }: { selling: boolean }) {
  return (
    <tfoot class="fit-probe" aria-hidden="true">
      <tr>
        <td>
          <span class="mono" data-probe="code" />
          <span data-probe="member-icon">
            <MemberIcon />
          </span>
          {STATUS_WORDS.map((w) => (
            <Badge key={w} tone={statusTone(w)}>
              {t('wifiSales.status.' + w)}
            </Badge>
          ))}
          <div class="row-actions" data-probe="actions">
            {selling && <SellButton onClick={() => undefined} />}
            <PrintButton onClick={() => undefined} />
            <RowMenu items={NO_ITEMS} />
          </div>
        </td>
        <td class="is-tight" />
      </tr>
    </tfoot>
  );
}

const sells = (tickets: readonly Ticket[], canSell: boolean) => canSell && tickets.some((x) => x.status === 'pending');

/** The widths that decide the columns: texts in the fonts the table draws them with, and the probe's pieces. */
function measureTexts(table: HTMLElement, tickets: readonly Ticket[], settings: Settings): ColumnTexts {
  const probe = table.querySelector('.fit-probe td:not(.is-tight)') ?? table;
  const head = table.querySelector('th');
  const cell = measurer(fontOf(getComputedStyle(probe)));
  const title = measurer(fontOf(getComputedStyle(head ?? table)));
  const code = probe.querySelector('[data-probe="code"]');
  const mono = code ? measurer(fontOf(getComputedStyle(code))) : cell;
  const codes: string[] = [];
  const members: string[] = [];
  const packages: string[] = [];
  const prices: string[] = [];
  const quotas: string[] = [];
  for (const ticket of tickets) {
    if (!ticket.member_sale) codes.push(formatCode(ticket.code));
    else members.push(ticket.member_name || DASH);
    packages.push(ticket.plan_name || DASH);
    prices.push(formatMoney(ticket.price_minor, settings));
    quotas.push(formatQuota(ticket));
  }
  // A two-digit day, hour and minute in every month: the widest of them is as wide as dates get.
  const dates = Array.from({ length: 12 }, (_, month) => formatDateTime(Math.floor(new Date(2026, month, 28, 22, 58).getTime() / 1000)));
  return {
    code: widest(codes, mono),
    member: members.length ? widest(members, cell) + widestBox(probe, '[data-probe="member-icon"] svg') + cell(' ') : 0,
    package: widest(packages, cell),
    price: widest(prices, cell),
    quota: widest(quotas, cell),
    quotaTwoLines: widest(quotas, (q) => twoLineWidth(q, cell)),
    status: widestBox(probe, '.badge'),
    actions: widestBox(probe, '[data-probe="actions"]'),
    date: widest(dates, cell),
    dateTwoLines: Math.max(...dates.map((d) => twoLineWidth(d, cell))),
    titleWords: [...TITLE_KEYS.map((key) => longestWord(t(key), title)), 0],
    pad: inlinePadding(probe),
    tightPad: inlinePadding(table.querySelector('.fit-probe td.is-tight') ?? probe),
  };
}

/**
 * The tickets in `shown` (all of them when it is null), in the order of `tickets`. `actions` should keep its
 * identity between draws (its functions are read from the object when used).
 */
export function VouchersTable({ tickets, shown, settings, now, actions }: {
  tickets: readonly Ticket[];
  shown: ReadonlySet<string> | null;
  settings: Settings;
  now: Signal<number>;
  actions: RowActions;
}) {
  const rows = useMemo(() => (shown === null ? tickets : tickets.filter((x) => shown.has(x.id))), [tickets, shown]);
  const table = useRef<HTMLTableElement>(null);
  const lang = language.value;
  // Measured over every loaded ticket, not the ones a search leaves, so the columns stand still while typing.
  const selling = sells(tickets, actions.canSell);
  const layout = useMeasuredBox(table, (el) => measureTexts(el, tickets, settings), [tickets, settings, lang, selling]);
  const fit = layout ? fitVoucherColumns(layout.texts, layout.available) : null;
  const widths = fit?.widths ?? null;
  return (
    <table
      class={'data-table vouchers-table pin-end' + (fit?.tight ? ' is-tight' : '')}
      aria-rowcount={rows.length + 1}
      ref={table}
      style={widths ? { '--pinned-last': widths[7] + 'px' } : undefined}
    >
      {widths && (
        <colgroup>
          {widths.map((w, i) => (
            <col key={i} style={{ width: w + 'px' }} />
          ))}
        </colgroup>
      )}
      <thead>
        <tr aria-rowindex={1}>
          <th>{t('wifiSales.columns.codeOrMember')}</th>
          <th>{t('wifiSales.columns.package')}</th>
          <th>{t('wifiSales.columns.quota')}</th>
          <th>{t('wifiSales.columns.price')}</th>
          <th>{t('wifiSales.columns.expiresOrRemaining')}</th>
          <th>{t('wifiSales.columns.sold')}</th>
          <th>{t('wifiSales.columns.status')}</th>
          <th />
        </tr>
      </thead>
      <WindowedRows
        as="tbody"
        columns={COLUMNS}
        items={rows}
        rowHeight={ROW_HEIGHT}
        renderRow={(ticket, index) => (
          <TicketRow key={ticket.id} ticket={ticket} settings={settings} now={now} actions={actions} index={index} />
        )}
      />
      <FitProbe selling={selling} />
    </table>
  );
}
