import { describe, expect, it } from 'vitest';
import { longestWord, shareRoom, twoLineWidth, widest } from './columns';

const measure = (s: string) => s.length * 7;

describe('sharing room among columns that give way', () => {
  it.each([
    // [mins and wants, room, widths]
    ['room for every whole text: each gets what it wants, the rest stays unshared', [[10, 50], [10, 30]], 200, [50, 30]],
    ['too little: the long texts are cut alike, the short one stays whole', [[10, 300], [10, 40], [10, 300]], 240, [100, 40, 100]],
    ['the long texts are cut to one width, whatever their least', [[90, 300], [70, 300]], 200, [100, 100]],
    ['less than the least: every column at its least', [[60, 300], [50, 100]], 80, [60, 50]],
    ['a column that wants no more than its least keeps it', [[70, 70], [10, 300]], 170, [70, 100]],
  ] as const)('%s', (_name, columns, room, widths) => {
    expect(shareRoom(columns.map(([min, want]) => ({ min, want })), room)).toEqual(widths);
  });

  it('never hands out more than the room above the least', () => {
    const columns = [
      { min: 13, want: 101 },
      { min: 7, want: 77 },
      { min: 21, want: 400 },
    ];
    for (let room = 41; room < 700; room += 17) {
      const w = shareRoom(columns, room);
      expect(w.reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(room);
      w.forEach((x, i) => {
        expect(x).toBeGreaterThanOrEqual(columns[i]!.min);
        expect(x).toBeLessThanOrEqual(columns[i]!.want);
      });
    }
  });
});

describe('measuring texts', () => {
  it.each([
    ['a date breaks at its best space', 'Dec 28, 2026, 10:58 PM', measure('Dec 28, 2026,')],
    ['a lone sign stays with the word before it', '1d / 4.9 GB', measure('4.9 GB')],
    ['a text without a space stays whole', '28.12.2026', measure('28.12.2026')],
  ])('two lines: %s', (_name, text, width) => {
    expect(twoLineWidth(text, measure)).toBe(width);
  });

  it('finds the longest word of a title and the widest of distinct texts', () => {
    expect(longestWord('Code / Mitglied', measure)).toBe(56);
    expect(longestWord('', measure)).toBe(0);
    let calls = 0;
    expect(widest(['12.50', '12.50', '1,250.00'], (s) => (calls++, measure(s)))).toBe(56);
    expect(calls).toBe(2);
  });
});
