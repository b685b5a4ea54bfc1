// Column widths of the vouchers table. The table is laid out from its column widths alone (its rows are drawn
// only while in view, so no cell may be measured for the layout), and these widths are measured from the texts
// instead: the code, the price, the quota, the status badge and the row buttons always get their whole width,
// every column at least its title's longest word (titles wrap between words); the two date columns give way
// down to half their text (their cells wrap onto two lines) and the package takes what is left. When even that
// is too wide for the window, the table scrolls sideways.

/** Horizontal padding of a cell, both sides. */
export const CELL_PAD = 16;
/** The narrowest the package column may become before the table scrolls sideways. */
export const PACKAGE_MIN = 72;
/** Member names wider than this end in an ellipsis; codes are always whole. */
export const MEMBER_MAX = 160;

export interface ColumnTexts {
  /**
   * Widest voucher code (or member name, up to a limit), widest price, widest quota text, widest status badge
   * and the row buttons, in pixels.
   */
  code: number;
  price: number;
  quota: number;
  status: number;
  actions: number;
  /** Widest date and time on one line. */
  date: number;
  /** The longest word of each column's title, in column order (8 columns). */
  titleWords: readonly number[];
}

/** Pixel widths of the eight columns; together they fill `available` when it is wide enough. */
export function fitColumns(texts: ColumnTexts, available: number): number[] {
  const title = (i: number) => texts.titleWords[i] ?? 0;
  const whole = (i: number, content: number) => Math.ceil(Math.max(content, title(i))) + CELL_PAD;
  const code = whole(0, texts.code);
  const quota = whole(2, texts.quota);
  const price = whole(3, texts.price);
  const status = whole(6, texts.status);
  const actions = whole(7, texts.actions);
  const packageMin = Math.max(PACKAGE_MIN, Math.ceil(title(1)) + CELL_PAD);
  const fixed = code + quota + price + status + actions + packageMin;
  // A date wraps between its words: half its width (and a little for an uneven break) still shows it whole.
  const dateMin = Math.max(Math.ceil(texts.date * 0.5) + 24, Math.ceil(title(4)), Math.ceil(title(5))) + CELL_PAD;
  const dateFull = Math.max(Math.ceil(texts.date), Math.ceil(title(4)), Math.ceil(title(5))) + CELL_PAD;
  const date = Math.max(dateMin, Math.min(dateFull, Math.floor((available - fixed) / 2)));
  const pack = Math.max(packageMin, available - fixed + packageMin - 2 * date);
  return [code, pack, quota, price, date, date, status, actions];
}

/** The longest word of a title, measured with `measure`; a lone sign ("/") stays with the word before it. */
export function longestWord(title: string, measure: (text: string) => number): number {
  const words: string[] = [];
  for (const word of title.split(/\s+/)) {
    if (!word) continue;
    if (words.length > 0 && !/[\p{L}\p{N}]/u.test(word)) words[words.length - 1] += ' ' + word;
    else words.push(word);
  }
  let widest = 0;
  for (const word of words) widest = Math.max(widest, measure(word));
  return widest;
}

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
