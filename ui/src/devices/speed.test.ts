import { describe, expect, it } from 'vitest';
import { format_limit_mbps, parse_limit_mbps } from './speed';

describe('speed limit texts', () => {
  it.each([
    [null, 'en', ''],
    [64, 'en', '0.064'],
    [10_000, 'en', '10'],
    [1_500, 'de', '1,5'],
    [12_345_000, 'en', '12345'],
  ])('format_limit_mbps(%j) in %s is %j', (kbps, lang, text) => {
    expect(format_limit_mbps(kbps, lang)).toBe(text);
  });

  it.each([
    ['', 'en', null],
    ['   ', 'en', null],
    ['0.064', 'en', 64],
    ['0.063', 'en', 'invalid'],
    ['10000', 'en', 10_000_000],
    ['10000.001', 'en', 'invalid'],
    ['2,5', 'en', 2_500],
    // A grouping separator followed by exactly three digits reads as thousands: refused.
    ['1,500', 'en', 'invalid'],
    ['1.500', 'de', 'invalid'],
    ['1.500', 'en', 1_500],
    ['0,500', 'en', 500],
    ['1.2345', 'en', 'invalid'],
    ['1 000', 'en', 'invalid'],
    ['-5', 'en', 'invalid'],
    ['12ab', 'en', 'invalid'],
    ['\u0661\u066b\u0665', 'ar', 1_500],
    ['\u06f2', 'fa', 2_000],
    ['\uff15\u3002\uff15', 'ja', 5_500],
  ])('parse_limit_mbps(%j) in %s is %j', (text, lang, expected) => {
    expect(parse_limit_mbps(text, lang)).toBe(expected);
  });

  it('reads back what it shows', () => {
    for (const kbps of [64, 999, 1_000, 2_512, 10_000_000]) {
      for (const lang of ['en', 'de', 'fr', 'ar']) {
        expect(parse_limit_mbps(format_limit_mbps(kbps, lang), lang)).toBe(kbps);
      }
    }
  });
});
