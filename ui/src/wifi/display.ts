// The small display formats that every sales screen shares: durations, remaining time, MAC addresses, voucher
// codes, data amounts, speeds, money, quotas and dates.
import { currentLanguage, translate as t } from '../i18n/language';
import { formatMinor } from '../i18n/money';
import type { MoneySettings, Ticket } from './types';

export const DASH = '-';

// Building an Intl formatter costs far more than using one; a long table would build thousands.
const numberFormats = new Map<string, Intl.NumberFormat>();
function numberFormat(options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const lang = currentLanguage();
  const key = lang + JSON.stringify(options);
  let f = numberFormats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(lang, options);
    numberFormats.set(key, f);
  }
  return f;
}

let dateTimeFormat: { lang: string; f: Intl.DateTimeFormat } | null = null;

export function formatNumber(value: number, maxFraction = 1, grouping = true): string {
  return numberFormat({ maximumFractionDigits: maxFraction, useGrouping: grouping }).format(value);
}

/** A count in the same digits as the money and dates beside it. */
export function formatCount(value: number): string {
  return formatNumber(value, 0);
}

function parts(seconds: number) {
  const s = Math.max(0, Math.floor(seconds));
  return {
    days: Math.floor(s / 86400),
    hours: Math.floor((s % 86400) / 3600),
    minutes: Math.floor((s % 3600) / 60),
    secs: s % 60,
  };
}

const unit = (n: number, key: string) => formatNumber(n, 0) + t(key);
const D = 'gateway.common.daysAbbr';
const H = 'gateway.common.hoursAbbr';
const M = 'gateway.common.minutesAbbr';
const S = 'gateway.common.secondsAbbr';

export function formatDuration(seconds: number): string {
  const { days, hours, minutes, secs } = parts(seconds);
  if (days > 0) return hours > 0 ? `${unit(days, D)} ${unit(hours, H)}` : unit(days, D);
  if (hours > 0) return minutes > 0 ? `${unit(hours, H)} ${unit(minutes, M)}` : unit(hours, H);
  if (minutes > 0) return secs > 0 ? `${unit(minutes, M)} ${unit(secs, S)}` : unit(minutes, M);
  return unit(secs, S);
}

export function formatDurationMinutes(minutes: number): string {
  return formatDuration(minutes * 60);
}

export function formatDurationShort(seconds: number): string {
  const { days, hours, minutes } = parts(seconds);
  if (days > 0) return hours > 0 ? `${unit(days, D)} ${unit(hours, H)}` : unit(days, D);
  if (hours > 0) return minutes > 0 ? `${unit(hours, H)} ${unit(minutes, M)}` : unit(hours, H);
  return unit(minutes, M);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** hh:mm:ss; hours do not wrap at 24. */
export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${pad2(Math.floor(s / 3600))}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`;
}

export function formatMac(text: string): string {
  const hex = text.replace(/[^0-9a-fA-F]/g, '').toUpperCase();
  if (hex.length !== 12) return text.toUpperCase();
  return hex.match(/../g)!.join(':');
}

/** A voucher code as shown: ABC-123456. The hyphen is for display only. */
export function formatCode(code: string): string {
  const c = code.trim();
  const m = /^([A-Za-z]{2,6})(\d{6})$/.exec(c);
  if (m) return m[1]!.toUpperCase() + '-' + m[2]!;
  if (c.length <= 5) return c;
  return c.slice(0, 5) + '-' + c.slice(5);
}

export function normalizeSearch(text: string): string {
  return text.replace(/[\s-]+/g, '').toLowerCase();
}

export function formatMegabytes(mb: number): string {
  if (mb >= 1024) return t('gateway.common.gbValue', { value: formatNumber(Math.round((mb / 1024) * 10) / 10, 1, false) });
  return t('wifiSales.units.mb', { value: formatNumber(Math.round(mb), 0, false) });
}

export function formatBytes(bytes: number): string {
  const mb = bytes / 1_000_000;
  if (mb >= 1) return formatMegabytes(mb);
  return t('wifiSales.units.kb', { value: formatNumber(Math.round(bytes / 1000), 0, false) });
}

export function formatSpeed(kbps: number): string {
  return t('gateway.common.mbpsValue', { value: formatNumber(kbps / 1000) });
}

// Tables repeat a handful of prices many times; their texts are kept (bounded, dropped as a whole when full).
const moneyTexts = new Map<string, string>();

/** Minor units with exactly the settings' fraction digits and the currency symbol. */
export function formatMoney(minor: number, settings: MoneySettings): string {
  const key = `${currentLanguage()}|${settings.fraction_digits}|${settings.currency_symbol}|${minor}`;
  const known = moneyTexts.get(key);
  if (known !== undefined) return known;
  if (moneyTexts.size >= 4096) moneyTexts.clear();
  const text = moneyText(minor, settings);
  moneyTexts.set(key, text);
  return text;
}

function moneyText(minor: number, settings: MoneySettings): string {
  const digits = Math.min(Math.max(Math.trunc(settings.fraction_digits), 0), 3);
  return `${formatMinor(Math.trunc(minor), digits, currentLanguage())} ${settings.currency_symbol}`.trim();
}

export function formatQuota(q: { duration_minutes?: number | null; data_mb?: number | null }): string {
  const out: string[] = [];
  if (q.duration_minutes) out.push(formatDurationMinutes(q.duration_minutes));
  if (q.data_mb) out.push(formatMegabytes(q.data_mb));
  return out.length ? out.join(' / ') : DASH;
}

/** Local date and time in the UI language's default form (the same form as `dateTimeOfStamp`). */
export function formatDateTime(secs: number): string {
  const lang = currentLanguage();
  if (dateTimeFormat?.lang !== lang) {
    dateTimeFormat = { lang, f: new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeStyle: 'short' }) };
  }
  return dateTimeFormat.f.format(new Date(secs * 1000));
}

/** When a voucher runs out: the end of its time once used, else its expiry; null when it has none. */
export function voucherTimeout(ticket: { used_at: number | null; duration_minutes: number | null; expires_at: number | null }): number | null {
  if (ticket.used_at !== null && ticket.used_at !== undefined && ticket.duration_minutes) {
    return ticket.used_at + ticket.duration_minutes * 60;
  }
  return ticket.expires_at ?? null;
}

/**
 * The line under a member chosen for a sale: loading while their open vouchers are read (null), none, or how many
 * there are and when the first one runs out.
 */
export function memberVouchersLine(tickets: readonly Ticket[] | null): string {
  if (tickets === null) return t('loading');
  if (tickets.length === 0) return t('members.noVouchersYet');
  const end = voucherTimeout(tickets[0]!);
  return t('wifiSales.sell.memberActiveSummary', { count: tickets.length, date: end === null ? DASH : formatDateTime(end) });
}

/** Local midnight of today and 29 days before it, as Unix seconds. */
export function kpiDayStarts(now: Date = new Date()): { today: number; month: number } {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const today = Math.floor(midnight.getTime() / 1000);
  return { today, month: today - 2_505_600 };
}

// --- ticket rules of the sales screen ---

export function displayStatus(ticket: Pick<Ticket, 'status' | 'used_at'>): string {
  return ticket.status === 'active' && ticket.used_at != null ? 'inUse' : ticket.status;
}

export type Tone = 'neutral' | 'success' | 'danger' | 'warning';

export function statusTone(display: string): Tone {
  if (display === 'active' || display === 'inUse') return 'success';
  if (display === 'cancelled') return 'danger';
  return 'neutral';
}

export function remainingSeconds(
  ticket: Pick<Ticket, 'status' | 'used_at' | 'duration_minutes'>,
  nowSecs: number,
): number | null {
  if (ticket.status !== 'active' || ticket.used_at == null || !ticket.duration_minutes || ticket.duration_minutes <= 0) {
    return null;
  }
  return Math.max(0, ticket.used_at + ticket.duration_minutes * 60 - Math.floor(nowSecs));
}

export const LOW_STOCK_AT = 5;

export function isLowStock(stockCount: number | null | undefined): boolean {
  return stockCount != null && stockCount <= LOW_STOCK_AT;
}

export function salesBlocked(owner: string | null | undefined): boolean {
  return owner !== 'app';
}

// A ticket's normalised code and member name, made once per ticket object: a keystroke over a long list then
// only compares. Tickets are never changed in place (a refresh brings new objects), so nothing goes stale.
const searchTexts = new WeakMap<object, readonly [string, string]>();
function searchTextsOf(x: Pick<Ticket, 'code' | 'member_name'>): readonly [string, string] {
  let texts = searchTexts.get(x);
  if (!texts) {
    texts = [normalizeSearch(x.code ?? ''), normalizeSearch(x.member_name ?? '')];
    searchTexts.set(x, texts);
  }
  return texts;
}

/** The tickets whose normalised code or member name contains the normalised query. */
export function filterTickets<T extends Pick<Ticket, 'code' | 'member_name'>>(tickets: readonly T[], query: string): readonly T[] {
  const q = normalizeSearch(query);
  if (!q) return tickets;
  return tickets.filter((x) => {
    const [code, member] = searchTextsOf(x);
    return code.includes(q) || member.includes(q);
  });
}

/** The ids of the tickets a search shows; null when the query is empty (all are shown). */
export function searchIds<T extends Pick<Ticket, 'id' | 'code' | 'member_name'>>(tickets: readonly T[], query: string): Set<string> | null {
  if (!normalizeSearch(query)) return null;
  return new Set(filterTickets(tickets, query).map((x) => x.id));
}
