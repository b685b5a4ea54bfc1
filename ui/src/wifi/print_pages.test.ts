import { describe, expect, it } from 'vitest';
import { A4_PAPER } from './print';
import { PAGE_SLACK, cutPages, printableArea } from './print_pages';

describe('a printed table cut into pages', () => {
  // A page of 100 with 3 % kept free holds 97: a header of 10, and on the first page a heading of 20.
  const page = 100;
  it.each([
    ['rows that fill three pages', [20, 20, 20, 20, 20, 20, 20, 20, 20, 20], [[0, 1, 2], [3, 4, 5, 6], [7, 8, 9]]],
    ['a row that would cross the page end starts the next page', [30, 30, 30], [[0, 1], [2]]],
    ['rows of different heights', [10, 50, 40, 5, 5], [[0, 1], [2, 3, 4]]],
    ['a row taller than a page gets one of its own', [5, 150, 5], [[0], [1], [2]]],
    ['no rows, no pages', [], []],
  ])('%s', (_, rows, pages) => {
    expect(cutPages(rows, 10, 20, page)).toEqual(pages);
  });

  it('leaves no page without a row and loses no row', () => {
    const rows = Array.from({ length: 137 }, (_, i) => 12 + (i % 7) * 9);
    const pages = cutPages(rows, 25, 60, 981);
    expect(pages.every((p) => p.length > 0)).toBe(true);
    expect(pages.flat()).toEqual(rows.map((_, i) => i));
    for (const [n, p] of pages.entries()) {
      const used = (n === 0 ? 60 : 0) + 25 + p.reduce((sum, i) => sum + rows[i]!, 0);
      expect(used).toBeLessThanOrEqual(981 * (1 - PAGE_SLACK));
    }
  });

  // WebKit lays a printed page out at 1.25 CSS pixels per point: A4 less 10 mm margins is 190 x 277 mm.
  it('measures A4 with its margins as WebKit lays it out', () => {
    const area = printableArea(A4_PAPER);
    expect(area.width).toBeCloseTo(673.2, 1);
    expect(area.height).toBeCloseTo(981.5, 1);
  });
});
