// Column widths of the long tables that are laid out from measured texts (`table-layout: fixed`): their rows
// are drawn only while in view, so no cell can be measured for the layout, and the engine's own automatic
// table layout, which differs between Chromium and WebKitGTK, never decides whether the row buttons fit.
import type { RefObject } from 'preact';
import { useLayoutEffect, useState } from 'preact/hooks';

/** The widest of `texts`, each distinct text measured once. */
export function widest(texts: Iterable<string>, measure: (text: string) => number): number {
  let w = 0;
  const seen = new Set<string>();
  for (const text of texts) {
    if (seen.has(text)) continue;
    seen.add(text);
    w = Math.max(w, measure(text));
  }
  return w;
}

/** The longest word of a title, measured with `measure`; a lone sign ("/") stays with the word before it. */
export function longestWord(title: string, measure: (text: string) => number): number {
  const words: string[] = [];
  for (const word of title.split(/\s+/)) {
    if (!word) continue;
    if (words.length > 0 && !/[\p{L}\p{N}]/u.test(word)) words[words.length - 1] += ' ' + word;
    else words.push(word);
  }
  let most = 0;
  for (const word of words) most = Math.max(most, measure(word));
  return most;
}

/**
 * The narrowest box that holds `text` on two lines broken at one of its spaces (the whole text when it has
 * none): the wider of the two halves at the best break. A lone sign ("/") stays with the word before it, as
 * the browser keeps it.
 */
export function twoLineWidth(text: string, measure: (text: string) => number): number {
  let best = measure(text);
  for (let i = text.indexOf(' '); i >= 0; i = text.indexOf(' ', i + 1)) {
    const after = text.slice(i + 1).trimStart();
    if (!/^[\p{L}\p{N}]/u.test(after)) continue;
    best = Math.min(best, Math.max(measure(text.slice(0, i).trimEnd()), measure(after)));
  }
  return best;
}

/** How much a column needs: it never gets less than `min`, and more than `want` only as the last to fill a row. */
export interface Give {
  min: number;
  want: number;
}

/**
 * Shares `room` pixels among columns that give way: each gets at least its `min`, and above that the columns
 * are raised to one common width, none beyond its `want`; so a short text keeps its whole width while the long
 * ones are cut to the same width. Room left when every column has what it wants stays unshared.
 */
export function shareRoom(columns: readonly Give[], room: number): number[] {
  const at = (level: number) => columns.map((c) => Math.max(Math.ceil(c.min), Math.min(level, Math.ceil(c.want))));
  const total = (level: number) => at(level).reduce((a, b) => a + b, 0);
  // The total grows with the level: the highest whole-pixel level that fits.
  let low = 0;
  let high = Math.max(0, ...columns.map((c) => Math.ceil(c.want)));
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (total(mid) <= room) low = mid;
    else high = mid - 1;
  }
  return at(low);
}

/**
 * The sizes that come from the style sheets (paddings, buttons, badges, icons) are read from the page rather than
 * copied here: each table draws, hidden inside it, one of each of the pieces its rows hold (its `fit-probe`, a
 * row group laid out apart from the table), and the fit measures them there, so that it follows any change of
 * the style sheets or of the pieces themselves.
 */

/** The widest border box of the elements matching `selector` inside `root`; 0 without one. */
export function widestBox(root: ParentNode, selector: string): number {
  let w = 0;
  for (const el of root.querySelectorAll(selector)) w = Math.max(w, el.getBoundingClientRect().width);
  return w;
}

/** The padding of `el` along its lines, both sides, in pixels. */
export function inlinePadding(el: Element): number {
  const s = getComputedStyle(el);
  return (parseFloat(s.paddingLeft) || 0) + (parseFloat(s.paddingRight) || 0);
}

/** A width measurer for the canvas font `font`; a rough one where the page has no canvas (tests). */
export function measurer(font: string): (text: string) => number {
  const ctx = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
  if (!ctx) return (text) => text.length * 8;
  ctx.font = font;
  return (text) => ctx.measureText(text).width;
}

/** A canvas font from a computed style, with its size, weight or family replaced. */
export const fontOf = (s: CSSStyleDeclaration, size?: string, weight?: string, family?: string) =>
  `${s.fontStyle} ${weight ?? s.fontWeight} ${size ?? s.fontSize} ${family ?? s.fontFamily}`;

/**
 * What `measure` finds in the table (measured again whenever `deps` change) and the inner width of the box
 * that holds the table (followed as it changes size); null until the table is in the page.
 */
export function useMeasuredBox<T>(
  table: RefObject<HTMLElement | null>,
  measure: (el: HTMLElement) => T,
  deps: readonly unknown[],
): { texts: T; available: number } | null {
  const [layout, setLayout] = useState<{ texts: T; available: number } | null>(null);
  useLayoutEffect(() => {
    const el = table.current;
    if (el) setLayout({ texts: measure(el), available: el.parentElement?.clientWidth ?? 0 });
  }, deps);
  useLayoutEffect(() => {
    const box = table.current?.parentElement;
    if (!box || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() =>
      setLayout((now) => (now && now.available !== box.clientWidth ? { ...now, available: box.clientWidth } : now)),
    );
    observer.observe(box);
    return () => observer.disconnect();
  }, []);
  return layout;
}
