// The sizes of printed vouchers: A4 layouts, sheets, slip widths and the slip page.
import type { PrintPaper } from './print';
import type { A4Layout } from './types';

export type SheetLayout = Exclude<A4Layout, 'auto'>;

export const LAYOUT_CARDS: Record<SheetLayout, number> = { '2x5': 10, '2x8': 16, '3x8': 24 };

export function effectiveLayout(layout: A4Layout, count: number): SheetLayout {
  if (layout !== 'auto') return layout;
  if (count <= 10) return '2x5';
  if (count <= 16) return '2x8';
  return '3x8';
}

/** The items cut into sheets of the layout's card count, in order; the last may be partly empty. */
export function cutSheets<T>(items: readonly T[], layout: SheetLayout): T[][] {
  const per = LAYOUT_CARDS[layout];
  const sheets: T[][] = [];
  for (let i = 0; i < items.length; i += per) sheets.push(items.slice(i, i + per));
  return sheets;
}

export const PX_PER_MM = 96 / 25.4;

export function slipPaper(width: string): { width: number; margin: number } {
  return width === 'mm80' ? { width: 80, margin: 3 } : { width: 58, margin: 2 };
}

/** The slip height in millimetres from the tallest slip's height in CSS pixels. */
export function slipHeightMm(tallestPx: number): number {
  return Math.ceil(tallestPx / PX_PER_MM) + 2;
}

/** The slip view's page: the roll's width, the tallest slip with both margins (297 mm before a height is measured). */
export function slipPrintPaper(width: string, heightMm: number | null): PrintPaper {
  const paper = slipPaper(width);
  const h = heightMm === null ? 297 : heightMm + 2 * paper.margin;
  return { width_mm: paper.width, height_mm: h, margin_mm: paper.margin };
}

/** The page rule of the slip view, for engines that take the page's own size. */
export function slipPageRule(width: string, heightMm: number | null): string {
  const p = slipPrintPaper(width, heightMm);
  return `@page { size: ${p.width_mm}mm ${p.height_mm}mm; margin: ${p.margin_mm}mm; }`;
}

export const LAYOUT_LABEL_KEYS: Record<A4Layout, string> = {
  auto: 'tickets.a4_layout_auto',
  '2x5': 'tickets.a4_layout_2x5',
  '2x8': 'tickets.a4_layout_2x8',
  '3x8': 'tickets.a4_layout_3x8',
};

export const PRINT_MODE_KEYS: Record<'a4' | 'thermal' | 'none', { label: string; desc: string }> = {
  a4: { label: 'tickets.print_mode_a4', desc: 'tickets.print_mode_a4_desc' },
  thermal: { label: 'tickets.print_mode_thermal', desc: 'tickets.print_mode_thermal_desc' },
  none: { label: 'tickets.print_mode_none', desc: 'tickets.print_mode_none_desc' },
};
