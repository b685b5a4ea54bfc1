// The vouchers table with 1000 rows in a scrolling box, drawn in a real browser: first draw, one clock tick, one
// search keystroke, one screenful of scrolling; and checks that the drawn rows are the ones in view.
import { signal } from '@preact/signals';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { searchIds } from '../src/wifi/display';
import { ROW_HEIGHT, VouchersTable, type RowActions } from '../src/wifi/VouchersTable';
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

const VIEW_HEIGHT = 560;

function Harness() {
  return (
    <div class="table-scroll" style={{ height: VIEW_HEIGHT + 'px' }}>
      <VouchersTable tickets={tickets} shown={searchIds(tickets, search.value)} settings={settings} now={now} actions={actions} />
    </div>
  );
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

function check(ok: boolean, what: string) {
  if (!ok) throw new Error(what);
}

const root = document.getElementById('root')!;
const drawnRows = () => [...root.querySelectorAll<HTMLElement>('tbody tr[data-code]')];
// Every row in the scrolling box is drawn.
const inView = () => {
  const box = scroller.getBoundingClientRect();
  const head = root.querySelector('thead')!.getBoundingClientRect().height;
  const codes = new Set(drawnRows().map((r) => r.dataset.code));
  const first = Math.floor(scroller.scrollTop / ROW_HEIGHT);
  const last = Math.min(999, Math.floor((scroller.scrollTop + box.height - head) / ROW_HEIGHT));
  for (let i = first; i <= last; i++) check(codes.has(tickets[i]!.code), `row ${i} is in view but not drawn (scrolled to ${scroller.scrollTop})`);
};
const firstDraw = timed(() => render(<Harness />, root));
const table = root.querySelector('table')!;

// The same table again in a page that has drawn it once (formats, fonts and code warm), and the rows it drew
// as bare markup: what the browser alone takes for them on this machine now.
const again = (() => {
  const other = document.createElement('div');
  document.body.appendChild(other);
  const ms = timed(() => render(<Harness />, other));
  render(null, other);
  other.remove();
  return ms;
})();
const bare = (() => {
  const other = document.createElement('div');
  document.body.appendChild(other);
  const markup = `<div class="table-scroll" style="height: ${VIEW_HEIGHT}px">${table.outerHTML}</div>`;
  const ms = timed(() => (other.innerHTML = markup));
  other.remove();
  return ms;
})();
const scroller = root.querySelector<HTMLElement>('.table-scroll')!;
const rows = Number(table.getAttribute('aria-rowcount')) - 1;
const drawnAtFirst = drawnRows().length;
check(drawnAtFirst < 60, `drew ${drawnAtFirst} rows for a view of ${VIEW_HEIGHT} px`);
inView();
for (const row of drawnRows()) check(row.offsetHeight === ROW_HEIGHT, `a row is ${row.offsetHeight} px high, not ${ROW_HEIGHT}`);
const bodyHeight = root.querySelector('tbody')!.offsetHeight;
check(Math.abs(bodyHeight - 1000 * ROW_HEIGHT) <= 2, `the table body is ${bodyHeight} px high, not ${1000 * ROW_HEIGHT}`);

const ticks: number[] = [];
for (let i = 1; i <= 20; i++) ticks.push(timed(() => (now.value = nowMs + i * 1000)));

// Scrolling a screenful at a time to the end: the rows in view are always drawn.
const scrolls: number[] = [];
while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) {
  scrolls.push(
    timed(() => {
      scroller.scrollTop += VIEW_HEIGHT - 40;
      scroller.dispatchEvent(new Event('scroll'));
    }),
  );
  inView();
}
check(drawnRows().at(-1)?.dataset.code === tickets[999]!.code, 'the last row is drawn at the end of the list');
scroller.scrollTop = 0;
act(() => scroller.dispatchEvent(new Event('scroll')));
inView();

const keystrokes: number[] = [];
const queries = ['a', 'ab', 'abc', 'abc-', 'abc-1', 'abc-10', 'abc-100', 'abc-1005', 'abc-100', 'abc-10', 'abc-1', 'abc', 'ab', 'a', ''];
for (const q of queries) keystrokes.push(timed(() => (search.value = q)));
const found = (() => {
  act(() => (search.value = 'abc-100123'));
  return drawnRows().length;
})();
// A fresh table for the keyboard walk that follows, from its first draw.
act(() => (search.value = ''));
act(() => render(null, root));
act(() => render(<Harness />, root));
(window as unknown as { __bench: unknown }).__bench = {
  rows,
  drawn: drawnAtFirst,
  found,
  firstDraw,
  again,
  bare,
  tick: median(ticks),
  tickMax: Math.max(...ticks),
  scroll: median(scrolls),
  scrollMax: Math.max(...scrolls),
  keystroke: median(keystrokes),
  keystrokeMax: Math.max(...keystrokes),
};
