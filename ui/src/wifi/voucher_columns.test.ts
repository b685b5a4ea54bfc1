import { describe, expect, it } from 'vitest';
import { MEMBER_MIN, PACKAGE_MIN, fitColumns, fitVoucherColumns, type ColumnTexts } from './voucher_columns';

// Widths close to the table's at 13 px: a code of ten monospaced signs, "12.50 ₺", "1h",
// "Dec 28, 2026, 10:58 PM"; no member's voucher, short package names.
const SHORT: ColumnTexts = {
  code: 78,
  member: 0,
  package: 45,
  price: 52,
  status: 70,
  actions: 120,
  quota: 20,
  quotaTwoLines: 20,
  date: 140,
  dateTwoLines: 84,
  titleWords: [50, 55, 30, 34, 70, 30, 40, 0],
  // the style sheet's paddings, both sides
  pad: 12,
  tightPad: 8,
};
const CELL_PAD = SHORT.pad;
const TIGHT_PAD = SHORT.tightPad;
// A member "Ayşe Yılmaz-Okonkwo Fernández", a package "Conference day pass, all devices", a price of
// "1,250,000.00 ₺" and a quota "1d / 4.9 GB".
const LONG: ColumnTexts = { ...SHORT, member: 203, package: 200, price: 100, quota: 65, quotaTwoLines: 44 };
const sum = (w: number[]) => w.reduce((a, b) => a + b, 0);
const whole = (content: number) => content + CELL_PAD;

describe('vouchers table columns', () => {
  it.each([
    ['short texts at the smallest window', SHORT, 774],
    ['short texts at 1024 x 768', SHORT, 838],
    ['long names and a price in the millions at the smallest window', LONG, 774],
    ['long names and a price in the millions at 1024 x 768', LONG, 838],
    ['long names on a wide window', LONG, 1600],
  ])('keeps the code, price, status and buttons whole and fills the box exactly: %s', (_name, texts, available) => {
    const w = fitColumns(texts, available);
    expect(w[0]).toBeGreaterThanOrEqual(whole(texts.code));
    expect(w[3]).toBe(whole(texts.price));
    expect(w[6]).toBe(whole(texts.status));
    expect(w[7]).toBe(whole(texts.actions));
    expect(sum(w)).toBe(available);
    // the quota and the dates never narrower than two lines of them
    expect(w[2]).toBeGreaterThanOrEqual(whole(texts.quotaTwoLines));
    expect(w[4]).toBeGreaterThanOrEqual(whole(texts.dateTwoLines));
    expect(w[4]).toBe(w[5]);
  });

  it('wraps the quota and the dates onto two lines before it cuts a typed name', () => {
    // room for everything on one line but the dates: the names stay whole, the dates wrap
    const names = whole(LONG.member) + whole(LONG.package);
    const fixed = whole(LONG.price) + whole(LONG.status) + whole(LONG.actions) + whole(LONG.quota);
    const w = fitColumns(LONG, names + fixed + 2 * whole(LONG.dateTwoLines) + 10);
    expect(w[0]).toBe(whole(LONG.member));
    expect(w[1]).toBeGreaterThanOrEqual(whole(LONG.package));
    expect(w[4]).toBeLessThan(whole(LONG.date));
    // with room for every text on one line, nothing is cut or wrapped
    const wide = fitColumns(LONG, 1600);
    expect(wide[0]).toBe(whole(LONG.member));
    expect(wide[1]).toBeGreaterThanOrEqual(whole(LONG.package));
    expect(wide[2]).toBe(whole(LONG.quota));
    expect(wide[4]).toBe(whole(LONG.date));
  });

  it('cuts the member and package names alike at the smallest window, no further than a few letters', () => {
    const w = fitColumns(LONG, 774);
    expect(w[0]).toBeLessThan(whole(LONG.member));
    expect(w[1]).toBeLessThan(whole(LONG.package));
    expect(Math.abs(w[0]! - w[1]!)).toBeLessThanOrEqual(1);
    expect(w[2]).toBe(whole(LONG.quotaTwoLines));
    expect(w[4]).toBe(whole(LONG.dateTwoLines));
    // narrower than the narrowest columns: every column at its least, and the table wider than its box
    const tiny = fitColumns(LONG, 300);
    expect(tiny[0]).toBe(whole(LONG.code));
    expect(tiny[1]).toBe(Math.max(PACKAGE_MIN, whole(LONG.titleWords[1]!)));
    expect(tiny[4]).toBe(whole(LONG.dateTwoLines));
    expect(sum(tiny)).toBeGreaterThan(300);
    // a member's name is never cut below a few letters, even beside short codes
    expect(fitColumns({ ...LONG, code: 20 }, 300)[0]).toBe(whole(MEMBER_MIN));
  });

  it('makes every column at least as wide as the longest word of its title', () => {
    const long: ColumnTexts = { ...LONG, titleWords: [120, 95, 95, 90, 160, 150, 130, 0] };
    const w = fitColumns(long, 774);
    for (const [i, word] of long.titleWords.entries()) expect(w[i]).toBeGreaterThanOrEqual(word + CELL_PAD);
    expect(w[4]).toBe(w[5]);
  });

  it('takes the tighter padding only where the narrowest columns overflow the box with the usual one', () => {
    // German at the smallest window: "Nicht verkauft", a "Verkaufen" button, the title word "verbleibend"
    const german: ColumnTexts = { ...LONG, status: 103, actions: 150, dateTwoLines: 75, titleWords: [60, 40, 35, 36, 80, 60, 55, 0] };
    expect(sum(fitColumns(german, 774))).toBeGreaterThan(774);
    const tight = fitVoucherColumns(german, 774);
    expect(tight.tight).toBe(true);
    expect(sum(tight.widths)).toBe(774);
    expect(tight.widths[3]).toBe(german.price + TIGHT_PAD);
    expect(tight.widths[6]).toBe(german.status + TIGHT_PAD);
    expect(tight.widths[7]).toBe(german.actions + TIGHT_PAD);
    // English fits with the usual padding and keeps it
    expect(fitVoucherColumns(LONG, 774)).toEqual({ widths: fitColumns(LONG, 774), tight: false });
  });

  it('follows the paddings measured from the style sheet', () => {
    const roomy: ColumnTexts = { ...LONG, pad: 22, tightPad: 10 };
    const wide = fitVoucherColumns(roomy, 1600);
    expect(wide.tight).toBe(false);
    expect(wide.widths[3]).toBe(LONG.price + 22);
    expect(wide.widths[7]).toBe(LONG.actions + 22);
    expect(sum(wide.widths)).toBe(1600);
    // too wide with it at the smallest window: the tighter one, which fits
    const narrow = fitVoucherColumns(roomy, 774);
    expect(narrow.tight).toBe(true);
    expect(narrow.widths[6]).toBe(LONG.status + 10);
    expect(sum(narrow.widths)).toBe(774);
  });
});
