// A long list that draws only the rows in view plus a margin; spacers above and below stand in for the rest,
// so a list of thousands costs about what a screenful costs, to draw, to search and to tick.
//
//   <table aria-rowcount={tickets.length + 1}>
//     <thead>...</thead>
//     <WindowedRows as="tbody" columns={8} items={tickets} rowHeight={40}
//       renderRow={(ticket, index) => <TicketRow key={ticket.id} ticket={ticket} index={index} />} />
//   </table>
//
//   <WindowedRows class="member-list" items={members} rowHeight={48}
//     renderRow={(member) => <MemberRow key={member.id} member={member} />} />
//
// Props:
// - `items`: the whole list, in the order shown. Filtering is done by passing fewer items.
// - `rowHeight`: the height of every row in CSS pixels. The rows must have exactly this height (fix it in their
//   style, no wrapping text); the spacers and the scroll position are computed from it.
// - `renderRow(item, index)`: one row. Key it by the item's identity, never by `index`, so that scrolling keeps
//   the rows that stay and a changed list keeps the rows it still holds. Make rows memoised components: the
//   list draws again whenever the window moves, and unchanged rows should then cost nothing.
// - `as`: the element that holds the rows: "div" (the default), "tbody", "ul" or "ol". The spacers are a `tr`
//   with one cell spanning `columns` cells in a tbody, an `li` in a list, a `div` otherwise; they carry the class
//   "windowed-spacer", `aria-hidden`, and are left out while their height is 0.
// - `columns`: the table's column count, for the spacer cell (tbody only; default 1).
// - `overscan`: rows drawn beyond each edge of the view (default 8). Tabbing from the last drawn row reaches a
//   drawn row, the browser scrolls it into view and the window follows, so the keyboard never runs off the list.
// - `class`, `id`, `role` and `data-*`/`aria-*` attributes go to the holding element.
//
// The view is where the holder meets the window and every ancestor that clips (any overflow but "visible"), so
// the list works inside a scrolling box or in a scrolling page alike. It follows scrolling of any ancestor,
// resizing of the window and of the nearest scrolling ancestor, and changes of the list itself. Rows out of
// view do not exist in the page: the browser's find-in-page does not see them, and a row keeps no state of its
// own once it has scrolled away.
import { h, type ComponentChildren, type VNode } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

/** A run of rows, `start` included and `end` not. */
export interface RowRange {
  start: number;
  end: number;
}

export const DEFAULT_OVERSCAN = 8;

/**
 * The rows to draw for a view from `viewTop` to `viewBottom` pixels, measured from the top of the first row.
 * `current`, the rows drawn now, is kept while it still covers the view and is not much larger than needed,
 * so small scrolls do not draw anything; otherwise the answer is the rows in view plus `overscan` each side,
 * clamped to the list. A view wholly above or below the list gives the `overscan` rows at that end.
 */
export function windowRange(
  count: number,
  rowHeight: number,
  viewTop: number,
  viewBottom: number,
  overscan: number = DEFAULT_OVERSCAN,
  current?: RowRange,
): RowRange {
  const n = Math.max(0, Math.floor(count));
  if (n === 0) return { start: 0, end: 0 };
  const height = rowHeight > 0 ? rowHeight : 1;
  const margin = Math.max(0, Math.floor(overscan));
  const clamp = (i: number) => (Number.isNaN(i) ? 0 : Math.min(n, Math.max(0, i)));
  const firstVisible = clamp(Math.floor(viewTop / height));
  const lastVisible = Math.max(firstVisible, clamp(Math.ceil(viewBottom / height)));
  if (current) {
    const covers = current.start >= 0 && current.start <= firstVisible && lastVisible <= current.end && current.end <= n;
    const notTooLarge = current.end - current.start <= lastVisible - firstVisible + 4 * margin;
    if (covers && notTooLarge) return current;
  }
  const start = clamp(firstVisible - margin);
  const end = clamp(lastVisible + margin);
  return { start, end };
}

/** The rows a list draws before it has measured its view: enough for a window of `viewportHeight`. */
export function firstRange(count: number, rowHeight: number, viewportHeight: number, overscan: number = DEFAULT_OVERSCAN): RowRange {
  return windowRange(count, rowHeight, 0, viewportHeight, overscan);
}

function clips(style: CSSStyleDeclaration): boolean {
  return style.overflowY !== 'visible' || style.overflowX !== 'visible';
}

/** The visible part of `el`'s box along the vertical axis, relative to its top: the window and every clipping ancestor cut it. */
function viewOf(el: HTMLElement): { top: number; bottom: number } {
  const box = el.getBoundingClientRect();
  let top = 0;
  let bottom = window.innerHeight || document.documentElement.clientHeight;
  for (let p = el.parentElement; p && p !== document.body && p !== document.documentElement; p = p.parentElement) {
    if (!clips(getComputedStyle(p))) continue;
    const r = p.getBoundingClientRect();
    const innerTop = r.top + p.clientTop;
    top = Math.max(top, innerTop);
    bottom = Math.min(bottom, innerTop + p.clientHeight);
  }
  return { top: top - box.top, bottom: bottom - box.top };
}

function scrollingAncestor(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (/(auto|scroll)/.test(s.overflowY)) return p;
  }
  return null;
}

type Holder = 'div' | 'tbody' | 'ul' | 'ol';

export interface WindowedRowsProps<T> {
  items: readonly T[];
  rowHeight: number;
  renderRow: (item: T, index: number) => VNode;
  as?: Holder;
  columns?: number;
  overscan?: number;
  class?: string;
  id?: string;
  role?: string;
  [attribute: `data-${string}` | `aria-${string}`]: string | number | boolean | undefined;
}

function spacer(as: Holder, columns: number, height: number, edge: 'top' | 'bottom') {
  if (height <= 0) return null;
  const key = 'windowed-spacer-' + edge;
  if (as === 'tbody') {
    return (
      <tr key={key} class="windowed-spacer" aria-hidden="true" style={{ height: height + 'px' }}>
        <td colSpan={columns} style={{ padding: 0, border: 0 }} />
      </tr>
    );
  }
  const style = { height: height + 'px', padding: 0, margin: 0, border: 0, listStyle: 'none' };
  if (as === 'div') return <div key={key} class="windowed-spacer" aria-hidden="true" style={style} />;
  return <li key={key} class="windowed-spacer" aria-hidden="true" style={style} />;
}

export function WindowedRows<T>(props: WindowedRowsProps<T>) {
  const { items, rowHeight, renderRow, as = 'div', columns = 1, overscan = DEFAULT_OVERSCAN, ...attributes } = props;
  const holder = useRef<HTMLElement>(null);
  const [range, setRange] = useState<RowRange>(() =>
    firstRange(items.length, rowHeight, typeof window === 'undefined' ? 800 : window.innerHeight, overscan),
  );
  // The measuring code runs from listeners set up once; it reads the latest props and range from here.
  const latest = useRef({ count: items.length, rowHeight, overscan, range });
  latest.current = { count: items.length, rowHeight, overscan, range };
  const measure = useRef(() => {
    const el = holder.current;
    if (!el) return;
    const { count, rowHeight: height, overscan: margin, range: drawn } = latest.current;
    const view = viewOf(el);
    const next = windowRange(count, height, view.top, view.bottom, margin, drawn);
    if (next.start !== drawn.start || next.end !== drawn.end) {
      latest.current.range = next;
      setRange(next);
    }
  }).current;

  // After every draw: the list, its place on the page or the view may have changed.
  useLayoutEffect(measure);

  useEffect(() => {
    const options = { capture: true, passive: true } as const;
    document.addEventListener('scroll', measure, options);
    window.addEventListener('resize', measure);
    const scroller = holder.current ? scrollingAncestor(holder.current) : null;
    const observer = typeof ResizeObserver === 'undefined' || !scroller ? null : new ResizeObserver(() => measure());
    if (scroller) observer?.observe(scroller);
    return () => {
      document.removeEventListener('scroll', measure, options);
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, []);

  const count = items.length;
  const start = Math.min(range.start, count);
  const end = Math.min(Math.max(range.end, start), count);
  const rows: ComponentChildren[] = [spacer(as, columns, start * rowHeight, 'top')];
  for (let i = start; i < end; i++) rows.push(renderRow(items[i] as T, i));
  rows.push(spacer(as, columns, (count - end) * rowHeight, 'bottom'));
  return h(as, { ...attributes, ref: holder }, rows);
}
