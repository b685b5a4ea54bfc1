import { afterEach, describe, expect, it } from 'vitest';
import { bytes, dateKey, dateLabel, duration, languageName, number, parseDateKey, relativeTime, searchFold } from './format';
import { language } from './language';

// The platform owns the exact wording; these build what the helpers must produce from the units and thresholds.
const unit = (value: number, u: string, display: 'short' | 'narrow', lang = 'en', maxFraction = 0) =>
  new Intl.NumberFormat(lang, { style: 'unit', unit: u, unitDisplay: display, maximumFractionDigits: maxFraction }).format(
    value,
  );
const narrowList = (parts: string[], lang = 'en') =>
  new Intl.ListFormat(lang, { type: 'unit', style: 'narrow' }).format(parts);

afterEach(() => {
  language.value = 'en';
});

describe('duration', () => {
  it.each([
    ['59 seconds show as 0 minutes', 59, unit(0, 'minute', 'short')],
    ['90 minutes', 5400, narrowList([unit(1, 'hour', 'narrow'), unit(30, 'minute', 'narrow')])],
    ['47 hours 59 minutes stay in hours', 47 * 3600 + 59 * 60 + 59, narrowList([unit(47, 'hour', 'narrow'), unit(59, 'minute', 'narrow')])],
    ['exactly 48 hours keep a 0-hour part', 48 * 3600, narrowList([unit(2, 'day', 'narrow'), unit(0, 'hour', 'narrow')])],
    ['3 days 5 hours', 77 * 3600 + 1800, narrowList([unit(3, 'day', 'narrow'), unit(5, 'hour', 'narrow')])],
  ])('%s', (_why, seconds, expected) => {
    expect(duration(seconds)).toBe(expected);
  });

  it.each([[null], [undefined], [-1], [Number.NaN], [Number.POSITIVE_INFINITY]])('gives null for %s', (value) => {
    expect(duration(value as number)).toBeNull();
  });

  it('follows the current language', () => {
    language.value = 'de';
    expect(duration(5400)).toBe(narrowList([unit(1, 'hour', 'narrow', 'de'), unit(30, 'minute', 'narrow', 'de')], 'de'));
  });
});

describe('bytes', () => {
  it.each([
    [1023, unit(1023, 'byte', 'short', 'en', 1)],
    [1024, unit(1, 'kilobyte', 'short', 'en', 1)],
    [1536, unit(1.5, 'kilobyte', 'short', 'en', 1)],
    [1048575, unit(1024, 'kilobyte', 'short', 'en', 1)],
    [1048576, unit(1, 'megabyte', 'short', 'en', 1)],
    [5 * 1048576 + 104858, unit(5.1, 'megabyte', 'short', 'en', 1)],
  ])('%s bytes', (count, expected) => {
    expect(bytes(count)).toBe(expected);
  });
});

describe('dates', () => {
  it('writes the local calendar date with two-digit month and day', () => {
    expect(dateKey(new Date(2024, 0, 5, 23, 59))).toBe('2024-01-05');
  });

  it('reads only the exact YYYY-MM-DD form, rolling over impossible days as the platform does', () => {
    expect(parseDateKey('2024-02-31')?.getTime()).toBe(new Date(2024, 2, 2).getTime());
    expect(parseDateKey('2024-03-10')?.getTime()).toBe(new Date(2024, 2, 10).getTime());
    for (const bad of ['2024-2-1', '2024-02-01 ', '24-02-01', '2024/02/01', '']) expect(parseDateKey(bad)).toBeNull();
  });

  it('labels a date in the chosen style and leaves text that is no date unchanged', () => {
    expect(dateLabel('2024-03-10')).toBe(new Intl.DateTimeFormat('en', { dateStyle: 'medium' }).format(new Date(2024, 2, 10)));
    expect(dateLabel('soon')).toBe('soon');
  });

  it('says how long ago in minutes, hours or days', () => {
    const now = Date.UTC(2024, 0, 10, 12);
    const secs = now / 1000;
    const rtf = new Intl.RelativeTimeFormat('en', { numeric: 'auto' });
    expect(relativeTime(secs - 20, now)).toBe(rtf.format(Math.round(-20 / 60), 'minute'));
    expect(relativeTime(secs - 5 * 60, now)).toBe(rtf.format(-5, 'minute'));
    expect(relativeTime(secs - 3 * 3600, now)).toBe(rtf.format(-3, 'hour'));
    expect(relativeTime(secs - 86400, now)).toBe(rtf.format(-1, 'day'));
  });
});

describe('text helpers', () => {
  it('groups numbers in the language form', () => {
    expect(number(1234567)).toBe('1,234,567');
    language.value = 'de';
    expect(number(1234567)).toBe('1.234.567');
  });

  it('names a language in itself and falls back to the code', () => {
    expect(languageName('de')).toBe('Deutsch');
    expect(languageName('qq')).toBe('qq');
  });

  it('folds Turkish i forms for searching', () => {
    expect(searchFold('IŞIK')).toBe(searchFold('ışık'));
    expect(searchFold('İstanbul')).toBe('istanbul');
    expect(searchFold('Kadıköy')).toBe('kadiköy');
  });
});
