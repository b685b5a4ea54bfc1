import { describe, expect, it, vi } from 'vitest';
import { businessDate, collectRows, customRange, EXPORT_PAGE, exportFileName, rangeDates, startHour } from './range';

const local = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => Math.floor(new Date(y, m - 1, d, h, min, s).getTime() / 1000);

describe('custom range', () => {
  it('one day with start hour 5 covers 05:00:00 to 04:59:59 of the next day', () => {
    expect(customRange('2026-03-10', '2026-03-10', 5)).toEqual({ from: local(2026, 3, 10, 5), to: local(2026, 3, 11, 4, 59, 59) });
  });

  it('spans months and years, and start hour 0 ends at 23:59:59 of the last day', () => {
    expect(customRange('2025-12-31', '2026-01-01', 0)).toEqual({ from: local(2025, 12, 31), to: local(2026, 1, 1, 23, 59, 59) });
  });

  it.each([
    [30.7, 23],
    [-2, 0],
    [6.9, 6],
    [Number.NaN, 5],
    [null, 5],
  ])('start hour %s is used as %s', (given, used) => {
    expect(startHour(given)).toBe(used);
  });

  it('refuses a first day after the last, and texts that are not dates', () => {
    expect(customRange('2026-03-11', '2026-03-10', 5)).toBeNull();
    expect(customRange('', '2026-03-10', 5)).toBeNull();
  });
});

describe('business dates', () => {
  it.each([
    [new Date(2026, 2, 10, 4, 59), 5, '2026-03-09'],
    [new Date(2026, 2, 10, 5, 0), 5, '2026-03-10'],
    [new Date(2026, 0, 1, 2, 0), 5, '2025-12-31'],
    [new Date(2026, 2, 10, 0, 0), 0, '2026-03-10'],
  ])('%s with start hour %s is %s', (now, hour, date) => {
    expect(businessDate(now, hour)).toBe(date);
  });

  it('names the export after the first and last business dates of the range', () => {
    const range = customRange('2026-03-01', '2026-03-07', 5)!;
    expect(rangeDates(range, 5)).toEqual({ first: '2026-03-01', last: '2026-03-07' });
    expect(exportFileName(range, 5)).toBe('wifi-report-2026-03-01_2026-03-07.csv');
  });
});

describe('export paging', () => {
  // A ledger of rows newest first; new sales come in at the front between pages.
  function ledger(count: number, secondOf: (i: number) => number) {
    const rows = Array.from({ length: count }, (_, i) => ({ id: 'r' + i, created_at: secondOf(i) }));
    const calls: { from: number; to: number; offset: number }[] = [];
    const fetchPage = vi.fn(async (from: number, to: number, offset: number) => {
      calls.push({ from, to, offset });
      const inRange = rows.filter((r) => r.created_at >= from && r.created_at <= to);
      return { rows: inRange.slice(offset, offset + EXPORT_PAGE) };
    });
    return { rows, calls, fetchPage };
  }

  it('reads 12,000 rows that share one second in three pages, each row once', async () => {
    const { calls, fetchPage } = ledger(12_000, () => 1000);
    const got = await collectRows(fetchPage, { from: 0, to: 5000 }, 2000);
    expect(got).toHaveLength(12_000);
    expect(new Set(got.map((r) => r.id)).size).toBe(12_000);
    expect(calls.map((c) => c.offset)).toEqual([0, 5000, 10_000]);
  });

  it('keeps paging past the expected count until a short page, and bounds the range by the read time', async () => {
    const l = ledger(10_000, (i) => 1000 - Math.floor(i / 7));
    const fetchPage = vi.fn(async (from: number, to: number, offset: number) => {
      const page = await l.fetchPage(from, to, offset);
      // sales after the read, and one within it, arrive after the first page
      if (offset === 0) l.rows.unshift({ id: 'late', created_at: 1500 }, { id: 'inside', created_at: 1000 });
      return page;
    });
    const got = await collectRows(fetchPage, { from: -5000, to: 9999 }, 1200);
    expect(l.calls.every((c) => c.to === 1200)).toBe(true);
    const ids = new Set(got.map((r) => r.id));
    for (let i = 0; i < 10_000; i++) expect(ids.has('r' + i)).toBe(true);
    expect(ids.has('late')).toBe(false);
    expect(got).toHaveLength(ids.size);
  });

  it('an exact multiple of the page size ends at the empty page; a range ending before the read keeps its end', async () => {
    const { calls, fetchPage } = ledger(5000, () => 10);
    expect(await collectRows(fetchPage, { from: 0, to: 100 }, 500)).toHaveLength(5000);
    expect(calls.map((c) => [c.to, c.offset])).toEqual([[100, 0], [100, 5000]]);
  });
});
