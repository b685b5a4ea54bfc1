import { describe, expect, it } from 'vitest';
import { firstRange, windowRange, type RowRange } from './WindowedRows';

const ROW = 40;

describe('the rows drawn for a view', () => {
  const cases: [string, number, number, number, RowRange][] = [
    // name, count, view top, view bottom, expected
    ['the top of a long list', 1000, 0, 400, { start: 0, end: 18 }],
    ['the middle, rows aligned to the view', 1000, 4000, 4400, { start: 92, end: 118 }],
    ['the middle, rows cut at both edges', 1000, 4020, 4410, { start: 92, end: 119 }],
    ['the end of the list', 1000, 39_600, 40_000, { start: 982, end: 1000 }],
    ['a list shorter than the view', 5, 0, 400, { start: 0, end: 5 }],
    ['a view above the list: the first rows', 1000, -900, -500, { start: 0, end: 8 }],
    ['a view below the list: the last rows', 1000, 50_000, 50_400, { start: 992, end: 1000 }],
    ['a view of no height', 1000, 0, 0, { start: 0, end: 8 }],
    ['a view reaching past the end', 30, 800, 2000, { start: 12, end: 30 }],
    ['an empty list', 0, 0, 400, { start: 0, end: 0 }],
  ];
  it.each(cases)('%s', (_name, count, top, bottom, expected) => {
    expect(windowRange(count, ROW, top, bottom, 8)).toEqual(expected);
  });

  it('stays inside the list for nonsense measures', () => {
    for (const [height, top, bottom] of [
      [0, 0, 400],
      [-5, 0, 400],
      [ROW, Number.NaN, Number.NaN],
      [ROW, -Infinity, Infinity],
    ]) {
      const r = windowRange(100, height!, top!, bottom!, 8);
      expect(Number.isInteger(r.start) && Number.isInteger(r.end), JSON.stringify(r)).toBe(true);
      expect(0 <= r.start && r.start <= r.end && r.end <= 100, JSON.stringify(r)).toBe(true);
    }
  });

  it('draws a screenful plus the margin before it has measured', () => {
    expect(firstRange(1000, ROW, 800, 8)).toEqual({ start: 0, end: 28 });
    expect(firstRange(3, ROW, 800, 8)).toEqual({ start: 0, end: 3 });
  });
});

describe('the drawn rows while scrolling', () => {
  it('keeps the drawn rows while they still cover the view, so small scrolls draw nothing', () => {
    const drawn = windowRange(1000, ROW, 4000, 4400, 8);
    const after = windowRange(1000, ROW, 4000 + 5 * ROW, 4400 + 5 * ROW, 8, drawn);
    expect(after).toBe(drawn);
    const upward = windowRange(1000, ROW, 4000 - 7 * ROW, 4400 - 7 * ROW, 8, drawn);
    expect(upward).toBe(drawn);
  });

  it('moves the window once the view leaves the drawn rows', () => {
    const drawn = { start: 92, end: 118 };
    expect(windowRange(1000, ROW, 4400, 4800, 8, drawn)).toEqual({ start: 102, end: 128 });
    expect(windowRange(1000, ROW, 3600, 4000, 8, drawn)).toEqual({ start: 82, end: 108 });
  });

  it('lets go of drawn rows the list no longer has, or far more than the view needs', () => {
    // a search left 50 rows while rows 92..118 were drawn
    expect(windowRange(50, ROW, 0, 400, 8, { start: 92, end: 118 })).toEqual({ start: 0, end: 18 });
    // the view shrank from the whole list to 10 rows
    expect(windowRange(1000, ROW, 0, 400, 8, { start: 0, end: 1000 })).toEqual({ start: 0, end: 18 });
    // a range reaching past the end of a shortened list
    expect(windowRange(100, ROW, 3600, 4000, 8, { start: 90, end: 110 })).toEqual({ start: 82, end: 100 });
  });

  it('always covers every row in view, whatever the scroll steps', () => {
    let seed = 7;
    const random = () => {
      seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31;
      return seed / 2 ** 31;
    };
    for (const count of [1, 17, 1000]) {
      let drawn: RowRange | undefined;
      let top = 0;
      for (let step = 0; step < 2000; step++) {
        const height = 100 + Math.floor(random() * 700);
        top = Math.max(-200, Math.min(count * ROW, top + Math.round((random() - 0.5) * 3000)));
        drawn = windowRange(count, ROW, top, top + height, 8, drawn);
        const firstVisible = Math.max(0, Math.min(count, Math.floor(top / ROW)));
        const lastVisible = Math.max(0, Math.min(count, Math.ceil((top + height) / ROW)));
        const where = `count ${count}, view ${top}..${top + height}, drew ${drawn.start}..${drawn.end}`;
        expect(drawn.start <= firstVisible && lastVisible <= drawn.end, where).toBe(true);
        expect(0 <= drawn.start && drawn.end <= count, where).toBe(true);
        expect(drawn.end - drawn.start <= lastVisible - firstVisible + 4 * 8, where).toBe(true);
      }
    }
  });
});
