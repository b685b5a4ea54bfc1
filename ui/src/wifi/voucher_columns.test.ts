import { describe, expect, it } from 'vitest';
import { CELL_PAD, PACKAGE_MIN, fitColumns, longestWord, widest, type ColumnTexts } from './voucher_columns';

// Widths close to the table's at 13 px: a code of ten monospaced signs, a price, "Dec 28, 2026, 10:58 PM".
const TEXTS: ColumnTexts = {
  code: 78,
  price: 52,
  quota: 60,
  status: 70,
  actions: 110,
  date: 140,
  titleWords: [50, 55, 30, 34, 70, 30, 40, 0],
};
const sum = (w: number[]) => w.reduce((a, b) => a + b, 0);

describe('vouchers table columns', () => {
  it.each([
    ['the smallest window', 774],
    ['1024 x 768', 838],
    ['a wide window', 1600],
  ])('keeps the code, price, quota, status and buttons whole at %s', (_name, available) => {
    const w = fitColumns(TEXTS, available);
    expect(w[0]).toBe(TEXTS.code + CELL_PAD);
    expect(w[3]).toBe(TEXTS.price + CELL_PAD);
    expect(w[2]).toBe(TEXTS.quota + CELL_PAD);
    expect(w[6]).toBe(TEXTS.status + CELL_PAD);
    expect(w[7]).toBe(TEXTS.actions + CELL_PAD);
    expect(sum(w)).toBe(Math.max(available, sum(fitColumns(TEXTS, 0))));
  });

  it('lets the dates give way to half their width when the window is small, and no further', () => {
    const wide = fitColumns(TEXTS, 1600);
    expect(wide[4]).toBe(TEXTS.date + CELL_PAD);
    const small = fitColumns(TEXTS, 774);
    expect(small[4]).toBeLessThan(TEXTS.date + CELL_PAD);
    expect(small[4]).toBe(small[5]);
    expect(sum(small)).toBe(774);
    expect(small[1]).toBeGreaterThanOrEqual(PACKAGE_MIN);
    const tiny = fitColumns(TEXTS, 300);
    expect(tiny[4]).toBeGreaterThanOrEqual(TEXTS.date / 2 + CELL_PAD);
  });

  it('makes every column at least as wide as the longest word of its title', () => {
    const long: ColumnTexts = { ...TEXTS, titleWords: [120, 55, 95, 90, 160, 150, 130, 0] };
    const w = fitColumns(long, 774);
    for (const [i, word] of long.titleWords.entries()) expect(w[i]).toBeGreaterThanOrEqual(word + CELL_PAD);
  });

  it('measures words and distinct texts', () => {
    const measure = (s: string) => s.length * 7;
    expect(longestWord('Code / Mitglied', measure)).toBe(56);
    expect(longestWord('', measure)).toBe(0);
    let calls = 0;
    expect(widest(['12.50', '12.50', '1,250.00'], (s) => (calls++, measure(s)))).toBe(56);
    expect(calls).toBe(2);
  });
});
