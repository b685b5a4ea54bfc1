import { describe, expect, it } from 'vitest';
import { csvCell, csvFile, csvSeparator, csvText } from './csv';

describe('csv cells', () => {
  it.each([
    [null, '""'],
    [undefined, '""'],
    [12, '"12"'],
    ['plain', '"plain"'],
    ['=SUM(A1)', `"'=SUM(A1)"`],
    ['+1', `"'+1"`],
    ['-', `"'-"`],
    ['@cmd', `"'@cmd"`],
    ['\tx', `"'\tx"`],
    ['\rx', `"'\rx"`],
    ['say "hi"', '"say ""hi"""'],
    ['="x"', `"'=""x"""`],
    ['a,b;c\nd', '"a,b;c\nd"'],
    ['1=1', '"1=1"'],
  ])('%j is written %s', (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });
});

describe('csv text', () => {
  it('quotes the header too, joins by the separator and CR LF, with no line end after the last row', () => {
    const text = csvText(['Date', 'Name'], [['1', '=A'], ['2', null]], ';');
    expect(text).toBe(`"Date";"Name"\r\n"1";"'=A"\r\n"2";""`);
    expect(text.endsWith('\r\n')).toBe(false);
  });

  it('the file starts with the byte order mark', () => {
    expect(csvFile(['a'], [], ',')).toBe('\uFEFF"a"');
  });

  it('writes 12,000 rows, one line each', () => {
    const rows = Array.from({ length: 12_000 }, (_, i) => [`17.12.2026 10:${i % 60}`, 'Sale', '1 hour', `Member ${i}`, 'Cash', '12,50 ₺']);
    const text = csvFile(['Date', 'Type', 'Package', 'Full name', 'Payment Method', 'Price'], rows, ';');
    expect(text.split('\r\n')).toHaveLength(12_001);
  });
});

describe('csv separator', () => {
  it.each([
    ['en', ','],
    ['tr', ';'],
    ['de', ';'],
    ['ja', ','],
    ['not a tag!', ','],
  ])('%s uses %j', (lang, sep) => {
    expect(csvSeparator(lang)).toBe(sep);
  });
});
