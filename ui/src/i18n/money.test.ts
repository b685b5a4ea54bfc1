import { describe, expect, it } from 'vitest';
import { LANGUAGE_CODES } from './language';
import { formatMinor, minorToMajorText, parseMajorToMinor } from './money';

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

describe('written amounts', () => {
  const intl = (lang: string, digits: number) => new Intl.NumberFormat(lang, { minimumFractionDigits: digits, maximumFractionDigits: digits });
  // Each language's own digits back to 0-9, everything else dropped.
  const digitsOf = (text: string, lang: string) => {
    const plain = new Intl.NumberFormat(lang, { useGrouping: false });
    const own = Array.from({ length: 10 }, (_, d) => plain.format(d));
    return Array.from(text).map((c) => (own.includes(c) ? String(own.indexOf(c)) : /[0-9]/.test(c) ? c : '')).join('');
  };

  it.each(LANGUAGE_CODES)('%s: the form Intl gives, for amounts a double holds exactly', (lang) => {
    for (const digits of [0, 2, 3]) {
      const format = intl(lang, digits);
      for (const minor of [0, 5, -5, 1000, 12345, -1234567, 100000000000000, -999999999999999]) {
        expect(formatMinor(minor, digits, lang)).toBe(format.format(minor / 10 ** digits));
      }
    }
  });

  it.each(LANGUAGE_CODES)('%s: every digit of the largest amounts, in the form of the language', (lang) => {
    for (const digits of [0, 2, 3]) {
      for (const minor of [9007199254740991, -9007199254740991, 9007199254740990]) {
        const text = formatMinor(minor, digits, lang);
        expect(digitsOf(text, lang)).toBe(String(Math.abs(minor)));
        // the same separators and signs as a sample of the same size
        const sample = intl(lang, digits).format(Math.sign(minor) * Number('1'.repeat(16 - digits)));
        expect(text.replace(/\p{Nd}/gu, '1')).toBe(sample.replace(/\p{Nd}/gu, '1'));
      }
    }
  });

  it('writes the amounts whose fraction a double cannot hold', () => {
    expect(formatMinor(9007199254740991, 2, 'en')).toBe('90,071,992,547,409.91');
    expect(formatMinor(-9007199254740991, 3, 'en')).toBe('-9,007,199,254,740.991');
    expect(formatMinor(9007199254740991, 2, 'de')).toBe('90.071.992.547.409,91');
    expect(formatMinor(9007199254740991, 0, 'en')).toBe('9,007,199,254,740,991');
  });

  it('writes nothing for a value that is not a whole count of minor units', () => {
    for (const minor of [1.5, Number.NaN, Number.POSITIVE_INFINITY, 2 ** 53]) expect(formatMinor(minor, 2, 'en')).toBe('');
  });
});
