import { describe, expect, it } from 'vitest';
import english from '../../locales/en.json';
import { wifiCommands, wifiErrorKey, wifiErrorText } from './commands';
import {
  expiresWarnAt,
} from './display.testkit';
import {
  displayStatus,
  filterTickets,
  formatBytes,
  formatClock,
  formatCode,
  formatDateTime,
  formatDuration,
  formatDurationShort,
  formatMac,
  formatMegabytes,
  formatMoney,
  formatQuota,
  isLowStock,
  memberVouchersLine,
  normalizeSearch,
  remainingSeconds,
  salesBlocked,
  voucherTimeout,
} from './display';
import type { Ticket } from './types';

describe('display formats', () => {
  it('writes money with exactly the fraction digits and the symbol', () => {
    const lira = '\u20BA';
    expect(formatMoney(12345, { fraction_digits: 2, currency_symbol: lira })).toBe('123.45 ' + lira);
    expect(formatMoney(12345, { fraction_digits: 2, currency_symbol: '' })).toBe('123.45');
    expect(formatMoney(12345, { fraction_digits: 0, currency_symbol: lira })).toBe('12,345 ' + lira);
    expect(formatMoney(5, { fraction_digits: 3, currency_symbol: '$' })).toBe('0.005 $');
    // beyond the exact doubles' fraction: still the typed digits
    expect(formatMoney(9007199254740991, { fraction_digits: 2, currency_symbol: '' })).toBe('90,071,992,547,409.91');
  });

  it.each([
    [5400, '1h 30min'],
    [90000, '1d 1h'],
    [0, '0s'],
    [61, '1min 1s'],
    [86400 * 2 + 59, '2d'],
  ])('formats %i seconds as %s', (secs, text) => expect(formatDuration(secs)).toBe(text));

  it('drops seconds in the short duration', () => {
    expect(formatDurationShort(59)).toBe('0min');
    expect(formatDurationShort(3700)).toBe('1h 1min');
  });

  it('writes clocks without wrapping hours', () => {
    expect(formatClock(59)).toBe('00:00:59');
    expect(formatClock(90061)).toBe('25:01:01');
    expect(formatClock(-5)).toBe('00:00:00');
  });

  it.each([
    [1536, '1.5 GB'],
    [1023.6, '1024 MB'],
    [500, '500 MB'],
  ])('writes %f MB as %s', (mb, text) => expect(formatMegabytes(mb)).toBe(text));

  it('writes bytes in KB below one megabyte', () => {
    expect(formatBytes(999_999)).toBe('1000 KB');
    expect(formatBytes(1_000_000)).toBe('1 MB');
  });

  it.each([
    ['aa-bb-cc-dd-ee-ff', 'AA:BB:CC:DD:EE:FF'],
    ['abc', 'ABC'],
  ])('writes the MAC %s as %s', (mac, text) => expect(formatMac(mac)).toBe(text));

  it.each([
    ['abc123456', 'ABC-123456'],
    [' ABCDEF123456 ', 'ABCDEF-123456'],
    ['XY1234567', 'XY123-4567'],
    ['12345', '12345'],
  ])('writes the code %s as %s', (code, text) => expect(formatCode(code)).toBe(text));

  it('joins duration and data in the quota text', () => {
    expect(formatQuota({ duration_minutes: 60, data_mb: 2048 })).toBe('1h / 2 GB');
    expect(formatQuota({ duration_minutes: 0, data_mb: null })).toBe('-');
  });
});

describe('when a voucher runs out', () => {
  const voucher = { used_at: null, duration_minutes: 60, expires_at: 99_000 } as const;

  it('is the end of the time of a voucher in use, else its expiry', () => {
    expect(voucherTimeout({ ...voucher, used_at: 1000 })).toBe(4600);
    expect(voucherTimeout(voucher)).toBe(99_000);
    expect(voucherTimeout({ ...voucher, used_at: 1000, duration_minutes: null })).toBe(99_000);
    expect(voucherTimeout({ used_at: null, duration_minutes: null, expires_at: null })).toBeNull();
  });

  it('gives the line under a member chosen for a sale, with the end of the first open voucher', () => {
    const ticket = (t: Partial<Ticket>) => ({ ...voucher, ...t }) as Ticket;
    expect(memberVouchersLine(null)).toBe(english.loading);
    expect(memberVouchersLine([])).toBe(english['members.noVouchersYet']);
    // in use since 1000 for an hour: it ends at 4600, long before its expiry
    expect(memberVouchersLine([ticket({ used_at: 1000 }), ticket({})])).toBe(
      `2 active vouchers, next one ends ${formatDateTime(4600)}`,
    );
    expect(memberVouchersLine([ticket({})])).toBe(`1 active voucher, next one ends ${formatDateTime(99_000)}`);
    expect(memberVouchersLine([ticket({ duration_minutes: null, expires_at: null })])).toBe('1 active voucher, next one ends -');
  });
});

describe('sales screen rules', () => {
  it('marks low stock at 5 and not at 6', () => {
    expect(isLowStock(5)).toBe(true);
    expect(isLowStock(0)).toBe(true);
    expect(isLowStock(6)).toBe(false);
    expect(isLowStock(null)).toBe(false);
  });

  it('blocks selling unless this application owns the portal', () => {
    for (const owner of ['checking', 'server', 'unknown', null]) expect(salesBlocked(owner)).toBe(true);
    expect(salesBlocked('app')).toBe(false);
  });

  it('finds codes and member names without hyphens, blanks or case', () => {
    const tickets = [
      { code: 'ABC123456', member_name: null },
      { code: 'XYZ999999', member_name: 'Abc 123x' },
      { code: 'QQQ000000', member_name: 'Other' },
    ];
    expect(normalizeSearch(' Abc - 123 ')).toBe('abc123');
    expect(filterTickets(tickets, 'abc-123').map((x) => x.code)).toEqual(['ABC123456', 'XYZ999999']);
    expect(filterTickets(tickets, '')).toBe(tickets);
  });

  it('counts down only active tickets in use with a duration', () => {
    const base = { status: 'active', used_at: 1000, duration_minutes: 10 };
    expect(remainingSeconds(base, 1100)).toBe(500);
    expect(remainingSeconds(base, 5000)).toBe(0);
    expect(remainingSeconds({ ...base, duration_minutes: 0 }, 1100)).toBeNull();
    expect(remainingSeconds({ ...base, used_at: null }, 1100)).toBeNull();
    expect(remainingSeconds({ ...base, status: 'used' }, 1100)).toBeNull();
    expect(displayStatus(base)).toBe('inUse');
    expect(displayStatus({ status: 'active', used_at: null })).toBe('active');
  });

  it('warns in the vouchers table at 300 seconds left, not at 301', () => {
    expect(expiresWarnAt(300)).toBe(true);
    expect(expiresWarnAt(301)).toBe(false);
  });
});

describe('Wi-Fi commands', () => {
  it('sends each command with its argument names', async () => {
    const calls: [string, unknown][] = [];
    const cmds = wifiCommands(async <T,>(name: string, args?: object) => {
      calls.push([name, args]);
      return null as T;
    });
    await cmds.ticketsList(null);
    await cmds.kpis(10, 5);
    await cmds.packageCreate('p', 11, null, 'a4', 'auto');
    await cmds.status();
    expect(calls).toEqual([
      ['wifi_tickets_list', { status: null, limit: 1000 }],
      ['wifi_kpis', { todayStart: 10, monthStart: 5 }],
      ['wifi_package_create', { planId: 'p', quantity: 11, validityDays: null, printMode: 'a4', a4Layout: 'auto' }],
      ['wifi_status', {}],
    ]);
  });

  it('turns failure keys into dictionary texts, unknown ones into the generic text', () => {
    expect(wifiErrorKey(new Error('wifi_plan.has_tickets'))).toBe('wifiSales.plan.deleteBlocked');
    expect(wifiErrorKey('fractionDigitsChangeTooLarge')).toBe('settings.fractionDigitsRescaleFailed');
    expect(wifiErrorKey('Command x not found')).toBe('genericError');
    expect(wifiErrorText('member.password_too_short')).toBe('The password must be at least 4 characters.');
    const dict = english as Record<string, string>;
    for (const key of ['wifi.server_managed', 'payment_method.in_use', 'invalidPaymentMethod', 'access.denied']) {
      expect(dict[wifiErrorKey(key)]).toBeTruthy();
    }
  });
});
