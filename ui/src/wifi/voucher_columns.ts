// Column widths of the vouchers table, measured from the texts (see ui/columns.ts). The code, the price, the
// status badge and the row buttons always get their whole width, every column at least its title's longest
// word (titles wrap between words). Where the box is too narrow for every text on one line, the quota and the
// two dates wrap onto two lines first (the row's height holds two), since they still show whole; then what the
// venue typed gives way: the member names (in the code column) and the package names are cut short, down to a
// few letters, with their whole text on hover. When even that is too wide for the box, the table scrolls
// sideways, and the status and the row buttons stay at the end of the visible box (the style sheet's `pin-end`).
import { shareRoom } from '../ui/columns';

/** The narrowest the package column may become before the table scrolls sideways. */
export const PACKAGE_MIN = 64;
/** The narrowest a member name (with its icon) is cut to. */
export const MEMBER_MIN = 56;
/** Member names wider than this end in an ellipsis even when there is room; codes are always whole. */
export const MEMBER_MAX = 240;

export interface ColumnTexts {
  /** Widest voucher code; 0 without one. */
  code: number;
  /** Widest member name with its icon; 0 without a member's voucher. */
  member: number;
  /** Widest package name. */
  package: number;
  /** Widest price, status badge and row buttons, in pixels. */
  price: number;
  status: number;
  actions: number;
  /** Widest quota text and date on one line, and the narrowest boxes that hold each of them on two lines. */
  quota: number;
  quotaTwoLines: number;
  date: number;
  dateTwoLines: number;
  /** The longest word of each column's title, in column order (8 columns). */
  titleWords: readonly number[];
  /**
   * Horizontal padding of a cell, both sides, as the style sheet has it; and the tighter one it has for where
   * even the narrowest columns do not fit with the first (`is-tight`).
   */
  pad: number;
  tightPad: number;
}

/**
 * Pixel widths of the eight columns; together they fill `available` when it is wide enough and are wider
 * when even the narrowest columns do not fit.
 */
export function fitColumns(texts: ColumnTexts, available: number, pad = texts.pad): number[] {
  const title = (i: number) => Math.ceil(texts.titleWords[i] ?? 0);
  const whole = (i: number, content: number) => Math.max(Math.ceil(content), title(i)) + pad;
  const price = whole(3, texts.price);
  const status = whole(6, texts.status);
  const actions = whole(7, texts.actions);
  const codeWhole = whole(0, texts.code);
  const code = {
    min: Math.max(codeWhole, texts.member > 0 ? Math.ceil(Math.min(texts.member, MEMBER_MIN)) + pad : 0),
    want: Math.max(codeWhole, Math.ceil(Math.min(texts.member, MEMBER_MAX)) + pad),
  };
  const packMin = Math.max(PACKAGE_MIN, title(1) + pad);
  const pack = { min: packMin, want: Math.max(packMin, Math.ceil(texts.package) + pad) };
  const lines = (i: number, oneLine: number, twoLines: number) => ({ min: whole(i, twoLines), want: whole(i, oneLine) });
  const dateTitle = Math.max(texts.titleWords[4] ?? 0, texts.titleWords[5] ?? 0);
  const quota = lines(2, texts.quota, texts.quotaTwoLines);
  const date = lines(4, Math.max(texts.date, dateTitle), Math.max(texts.dateTwoLines, dateTitle));
  const fixed = price + status + actions;
  // The names have the room first, up to their whole width; the quota and the dates then take what is left up
  // to one line each, and the package column whatever remains, so the table fills its box.
  const lineMins = quota.min + 2 * date.min;
  const [codeWidth, packWidth] = shareRoom([code, pack], available - fixed - lineMins) as [number, number];
  const room = available - fixed - codeWidth - packWidth;
  const [quotaWidth, expires, sold] = shareRoom([quota, date, date], room) as [number, number, number];
  const packFill = Math.max(packWidth, packWidth + room - quotaWidth - expires - sold);
  return [codeWidth, packFill, quotaWidth, price, expires, sold, status, actions];
}

/**
 * The columns with the table's own padding, or, where even the narrowest columns are wider than the box with it
 * (long titles and a long Sell button, as in German), with the tighter padding, so that no date slides beneath
 * the pinned status and buttons.
 */
export function fitVoucherColumns(texts: ColumnTexts, available: number): { widths: number[]; tight: boolean } {
  const widths = fitColumns(texts, available);
  if (widths.reduce((a, b) => a + b, 0) <= available) return { widths, tight: false };
  return { widths: fitColumns(texts, available, texts.tightPad), tight: true };
}
