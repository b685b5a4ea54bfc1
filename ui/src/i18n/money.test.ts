import { describe, expect, it } from 'vitest';
import { minorToMajorText, parseMajorToMinor } from './money';

describe('typed amounts', () => {
  it.each([
    ['12', 2, 1200],
    ['12.5', 2, 1250],
    ['0,75', 2, 75],
    ['.5', 2, 50],
    ['5.', 2, 500],
    ['1.005', 2, 101], // a binary float gives 100.49999… here
    ['1.004', 2, 100],
    ['0.29', 2, 29], // 0.29 * 100 is 28.999999999999996 in binary floating point
    ['19.99', 2, 1999],
    ['-3.10', 2, -310],
    ['+7', 0, 7],
    ['7.6', 0, 8],
    ['2.5', 3, 2500],
    [' 4.20 ', 2, 420],
    ['-0.001', 2, 0],
  ])('%j with %s fraction digits is %s minor units', (text, digits, minor) => {
    expect(parseMajorToMinor(text, digits)).toBe(minor);
  });

  it.each([[''], ['.'], ['abc'], ['1.2.3'], ['1,000.50'], ['1e3'], ['12 5'], ['--1']])('refuses %j', (text) => {
    expect(parseMajorToMinor(text, 2)).toBeNull();
  });

  it('refuses amounts beyond the exactly representable integers', () => {
    expect(parseMajorToMinor('90071992547409.93', 2)).toBeNull();
    expect(parseMajorToMinor('90071992547409.91', 2)).toBe(9007199254740991);
  });

  it('writes minor units back as a plain major-unit text', () => {
    expect(minorToMajorText(1250, 2)).toBe('12.5');
    expect(minorToMajorText(1200, 2)).toBe('12');
    expect(minorToMajorText(5, 2)).toBe('0.05');
    expect(minorToMajorText(-310, 2)).toBe('-3.1');
    expect(minorToMajorText(7, 0)).toBe('7');
    for (const minor of [0, 1, 99, 100, 12345, 999999]) {
      expect(parseMajorToMinor(minorToMajorText(minor, 3), 3)).toBe(minor);
    }
  });
});
