// Small fixtures shared by the Wi-Fi tests.
import { expiresCell } from './VouchersTable';
import type { Ticket } from './types';

export function ticket(over: Partial<Ticket> = {}): Ticket {
  return {
    id: 't1',
    code: 'ABC123456',
    plan_id: 'p1',
    plan_name: '1 hour',
    package_id: null,
    status: 'active',
    duration_minutes: 60,
    data_mb: null,
    max_devices: 1,
    down_kbps: null,
    up_kbps: null,
    price_minor: 1250,
    expires_in_hours: null,
    created_at: 0,
    sold_at: 0,
    expires_at: null,
    used_at: null,
    use_count: 0,
    used_bytes: null,
    payment_method: null,
    member_id: null,
    member_name: null,
    member_sale: false,
    ...over,
  };
}

/** Whether the vouchers table warns for a ticket in use with `left` seconds remaining. */
export function expiresWarnAt(left: number): boolean {
  const now = 100_000;
  return expiresCell(ticket({ used_at: now - 3600 + left }), now * 1000).warn;
}
