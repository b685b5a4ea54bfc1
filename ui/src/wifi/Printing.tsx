// The printable voucher views: thermal slips (58 or 80 mm) and A4 sheets of cut-out cards. Both are full-window
// overlays; printing goes through `printWithClass`, and print styles show only the layout's print root.
import { render, type ComponentChildren } from 'preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { dateOfStamp } from '../i18n/format';
import { translate as t } from '../i18n/language';
import { Button, SelectField } from '../ui/components';
import { wifi } from './commands';
import { DASH, formatCode, formatDateTime, formatDuration, formatDurationMinutes, formatMegabytes, formatMoney, formatQuota } from './display';
import { LAYOUT_LABEL_KEYS, cutSheets, effectiveLayout, slipHeightMm, slipPageRule, slipPaper, slipPrintPaper, PX_PER_MM } from './print_layout';
import { A4_PAPER, printWithClass, showPrintFailure } from './print';
import type { A4Layout, Settings, Ticket } from './types';

const printFailed = () => t('tickets.a4_print_failed');

// Runs a print with the view's print button busy; a failure shows as a toast, a printer that did not print by name.
async function printing(setBusy: (busy: boolean) => void, action: () => Promise<unknown>): Promise<void> {
  setBusy(true);
  try {
    await action();
  } catch (e) {
    showPrintFailure(e, printFailed());
  } finally {
    setBusy(false);
  }
}

const nowSecs = () => Math.floor(Date.now() / 1000);

// The overlays are drawn straight under the document body, so that print styles can hide everything else there.
function BodyHost({ children }: { children: ComponentChildren }) {
  const [host] = useState(() => {
    const el = document.createElement('div');
    el.className = 'print-host';
    return el;
  });
  useLayoutEffect(() => {
    document.body.appendChild(host);
    return () => {
      render(null, host);
      host.remove();
    };
  }, [host]);
  useLayoutEffect(() => {
    render(<>{children}</>, host);
  });
  return null;
}

function Overlay({ label, title, subtitle, actions, children, cls }: {
  label: string;
  title: string;
  subtitle: string;
  actions: ComponentChildren;
  children: ComponentChildren;
  cls: string;
}) {
  return (
    <BodyHost>
    <div class={'print-overlay ' + cls} role="dialog" aria-modal="true" aria-label={label}>
      <div class="print-overlay-head">
        <div>
          <div class="print-overlay-title">{title}</div>
          <div class="muted small">{subtitle}</div>
        </div>
        <div class="print-overlay-actions">{actions}</div>
      </div>
      {children}
    </div>
    </BodyHost>
  );
}

function Slip({ ticket, settings, opened }: { ticket: Ticket; settings: Settings; opened: number }) {
  const venue = settings.venue_name.trim();
  const network = settings.network_name.trim();
  let validity: string | null = null;
  if (ticket.expires_at != null) validity = t('wifiSales.slip.validUntil', { date: dateOfStamp(ticket.expires_at) });
  else if (ticket.expires_in_hours != null) {
    validity = t('wifiSales.slip.validAfterPurchase', { duration: formatDuration(ticket.expires_in_hours * 3600) });
  }
  return (
    <div class="slip">
      {venue && <div class="slip-venue">{venue}</div>}
      <div class="slip-small slip-grey">{formatDateTime(opened)}</div>
      <hr class="slip-sep" />
      <div class="slip-title">{t('wifiSales.slip.title')}</div>
      <hr class="slip-sep" />
      {network && <div>{t('wifiSales.create.networkLabel')}: {settings.network_name}</div>}
      {ticket.duration_minutes ? <div>{formatDurationMinutes(ticket.duration_minutes)}</div> : null}
      {ticket.data_mb ? <div>{formatMegabytes(ticket.data_mb)}</div> : null}
      <div>{t('wifiSales.quota.devices', { count: ticket.max_devices })}</div>
      {ticket.status !== 'pending' && <div class="slip-price">{formatMoney(ticket.price_minor, settings)}</div>}
      {validity && <div class="slip-small">{validity}</div>}
      <hr class="slip-sep" />
      {ticket.member_sale ? (
        <div class="slip-member">{t('wifiSales.slip.memberAdded', { name: ticket.member_name ?? DASH })}</div>
      ) : (
        <>
          <div class="slip-small">{t('wifiSales.create.codeLabel')}</div>
          <div class="slip-code mono" dir="ltr">
            {formatCode(ticket.code)}
          </div>
        </>
      )}
    </div>
  );
}

/** Thermal slips, one under the other, with a page rule sized to the tallest slip. */
export function TicketSlip({ tickets, settings, onPrinted, onClose }: {
  tickets: Ticket[];
  settings: Settings;
  onPrinted: () => void;
  onClose: () => void;
}) {
  const [opened] = useState(nowSecs);
  const [busy, setBusy] = useState(false);
  const [heightMm, setHeightMm] = useState<number | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const paper = slipPaper(settings.slip_paper_width);
  useLayoutEffect(() => {
    const slips = root.current?.querySelectorAll<HTMLElement>('.slip') ?? [];
    let tallest = 0;
    for (const s of slips) tallest = Math.max(tallest, s.getBoundingClientRect().height);
    setHeightMm(tallest > 0 ? slipHeightMm(tallest) : null);
  }, [tickets, settings.slip_paper_width]);
  const print = () =>
    printing(setBusy, async () => {
      if (await printWithClass('slip-printing', slipPrintPaper(settings.slip_paper_width, heightMm))) onPrinted();
    });
  return (
    <Overlay
      cls="slip-view"
      label={t('wifiSales.slip.title')}
      title={t('wifiSales.slip.title')}
      subtitle={t('wifiSales.slip.subtitle', { count: tickets.length }) + ' · ' + formatDateTime(opened)}
      actions={
        <>
          <Button disabled={busy} onClick={onClose}>
            {t('tickets.a4_sheet_action_close')}
          </Button>
          <Button variant="primary" busy={busy} onClick={() => void print()}>
            {t('tickets.a4_sheet_action_print')}
          </Button>
        </>
      }
    >
      <style>{slipPageRule(settings.slip_paper_width, heightMm)}</style>
      {/* The slips take the printable width of the roll, the paper less its margins, on screen as on paper. */}
      <div class="print-root slip-root" ref={root} style={{ width: (paper.width - 2 * paper.margin) * PX_PER_MM + 'px' }}>
        {tickets.map((ticket) => (
          <div class="print-page slip-page" key={ticket.id}>
            <Slip ticket={ticket} settings={settings} opened={opened} />
          </div>
        ))}
      </div>
    </Overlay>
  );
}

function SheetCard({ ticket, settings }: { ticket: Ticket; settings: Settings }) {
  const network = settings.network_name.trim();
  let expires: string;
  if (ticket.expires_at != null) expires = dateOfStamp(ticket.expires_at);
  else if (ticket.expires_in_hours != null) {
    expires = t('wifiSales.slip.afterPurchase', { duration: formatDuration(ticket.expires_in_hours * 3600) });
  } else expires = t('tickets.card_field_no_expiry');
  return (
    <div class="sheet-card">
      <div class="sheet-brand">{settings.venue_name.trim() || t('tickets.card_brand')}</div>
      <div class="sheet-code-label">{t('wifiSales.create.codeLabel')}</div>
      <div class="sheet-code mono" dir="ltr">
        {formatCode(ticket.code)}
      </div>
      <div class="sheet-facts">
        <span>
          <span class="sheet-fact-label">{t('wifiSales.columns.quota')}</span>
          {formatQuota(ticket)}
        </span>
        {network && (
          <span>
            <span class="sheet-fact-label">{t('wifiSales.create.networkLabel')}</span>
            {settings.network_name}
          </span>
        )}
        <span>
          <span class="sheet-fact-label">{t('tickets.card_field_expires')}</span>
          {expires}
        </span>
      </div>
    </div>
  );
}

const LAYOUTS: A4Layout[] = ['auto', '2x5', '2x8', '3x8'];

/** A4 sheets of cut-out cards. */
export function TicketSheet({ tickets, packageId, settings, layout: initial, onClose }: {
  tickets: Ticket[];
  packageId: string | null;
  settings: Settings;
  layout: A4Layout;
  onClose: () => void;
}) {
  const [layout, setLayout] = useState<A4Layout>(initial);
  const [busy, setBusy] = useState(false);
  const [opened] = useState(nowSecs);
  const effective = effectiveLayout(layout, tickets.length);
  const sheets = useMemo(() => cutSheets(tickets, effective), [tickets, effective]);
  const print = () =>
    printing(setBusy, async () => {
      if ((await printWithClass('sheet-printing', A4_PAPER)) && packageId) await wifi.packagePrinted(packageId, effective);
    });
  return (
    <Overlay
      cls="sheet-view"
      label={t('tickets.a4_sheet_title')}
      title={t('tickets.a4_sheet_title')}
      subtitle={
        t('tickets.a4_sheet_subtitle', { count: tickets.length, layout: effective }) + ' · ' + formatDateTime(opened)
      }
      actions={
        <>
          <SelectField
            value={layout}
            onChange={setLayout}
            disabled={busy}
            options={LAYOUTS.map((l) => ({ value: l, label: t(LAYOUT_LABEL_KEYS[l]) }))}
          />
          <Button disabled={busy} onClick={onClose}>
            {t('tickets.a4_sheet_action_close')}
          </Button>
          <Button variant="primary" busy={busy} onClick={() => void print()}>
            {t('tickets.a4_sheet_action_print')}
          </Button>
        </>
      }
    >
      <style>{'@page { size: A4; margin: 10mm; }'}</style>
      <p class="muted small print-hint">{t('tickets.a4_sheet_hint')}</p>
      <div class="print-root sheet-root">
        {sheets.map((sheet, i) => (
          <div class={'print-page a4-page layout-' + effective} key={i} data-layout={effective}>
            {sheet.map((ticket) => (
              <SheetCard key={ticket.id} ticket={ticket} settings={settings} />
            ))}
          </div>
        ))}
      </div>
    </Overlay>
  );
}
