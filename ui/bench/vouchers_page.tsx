// The vouchers table with 1000 rows, drawn in a real browser: first draw, one clock tick, one search keystroke.
import { signal } from '@preact/signals';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { searchIds } from '../src/wifi/display';
import { VouchersTable, type RowActions } from '../src/wifi/VouchersTable';
import type { Settings, Ticket } from '../src/wifi/types';

const settings: Settings = {
  venue_name: 'Bench Cafe',
  accent: 'cyan',
  default_lang: 'en',
  code_letters: 3,
  network_name: 'Guest',
  currency_symbol: '$',
  fraction_digits: 2,
  business_day_start_hour: 5,
  slip_paper_width: 'mm58',
  print_on_create: false,
  print_on_sell: false,
  online_sale_enabled: false,
  online_currency: '',
};

const nowMs = Date.now();
const nowSecs = Math.floor(nowMs / 1000);
const tickets: Ticket[] = Array.from({ length: 1000 }, (_, i) => {
  const kind = i % 4; // pending, active unused, active in use, used
  return {
    id: 't' + i,
    code: 'ABC' + String(100000 + i),
    plan_id: 'p',
    plan_name: '1 hour',
    package_id: i % 3 === 0 ? 'pk' : null,
    status: kind === 0 ? 'pending' : kind === 3 ? 'used' : 'active',
    duration_minutes: 60,
    data_mb: i % 5 === 0 ? 2048 : null,
    max_devices: 2,
    down_kbps: null,
    up_kbps: null,
    price_minor: 1250,
    expires_in_hours: 720,
    created_at: nowSecs - 3600,
    sold_at: kind === 0 ? null : nowSecs - 1800,
    expires_at: kind === 0 ? null : nowSecs + 86400,
    used_at: kind === 2 ? nowSecs - (i % 3600) : null,
    use_count: kind >= 2 ? 1 : 0,
    used_bytes: kind === 2 ? 1_000_000 : null,
    payment_method: 'cash',
    member_id: null,
    member_name: i % 10 === 0 ? 'Member ' + i : null,
    member_sale: false,
  };
});

const now = signal(nowMs);
const search = signal('');
const noop = () => undefined;
const actions: RowActions = {
  canSell: true,
  canRefund: true,
  sell: noop,
  printSlip: noop,
  copyCode: noop,
  reprintSheet: noop,
  cancelOrDelete: noop,
};

function Harness() {
  return <VouchersTable tickets={tickets} shown={searchIds(tickets, search.value)} settings={settings} now={now} actions={actions} />;
}

function timed(work: () => void): number {
  const start = performance.now();
  act(work);
  void document.body.offsetHeight; // include style and layout
  return performance.now() - start;
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
}

const root = document.getElementById('root')!;
const firstDraw = timed(() => render(<Harness />, root));
const rows = root.querySelectorAll('tbody tr').length;
const ticks: number[] = [];
for (let i = 1; i <= 20; i++) ticks.push(timed(() => (now.value = nowMs + i * 1000)));
const keystrokes: number[] = [];
const queries = ['a', 'ab', 'abc', 'abc-', 'abc-1', 'abc-10', 'abc-100', 'abc-1005', 'abc-100', 'abc-10', 'abc-1', 'abc', 'ab', 'a', ''];
for (const q of queries) keystrokes.push(timed(() => (search.value = q)));
const found = (() => {
  act(() => (search.value = 'abc-100123'));
  return root.querySelectorAll('tbody tr:not([hidden])').length;
})();
(window as unknown as { __bench: unknown }).__bench = {
  rows,
  found,
  firstDraw,
  tick: median(ticks),
  keystroke: median(keystrokes),
  keystrokeMax: Math.max(...keystrokes),
};
