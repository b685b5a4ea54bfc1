import { describe, expect, it } from 'vitest';
import { translateWith } from './translate';

const english = {
  greet: 'Hello {name}',
  empty: '',
  onlyEnglish: 'Only in English',
  members: '{count, plural, one {# member} other {# members}}',
  usedBy: '{count, plural, =0 {Not used} =1 {Used once} other {Used # times}}',
  zeroWord: '{count, plural, =0 {none at all} zero {zero word} other {# things}}',
  summary: '{count, plural, one {# active voucher} other {# active vouchers}}, next one ends {date}',
  nested: '{count, plural, one {# {kind}} other {# {kind}s}} left',
  unclosed: 'Before {count, plural, one {# item} other {# items} and this tail is lost',
  notPlural: 'Keep {this, select, a {x}} as it is',
};

const t = (key: string, params?: Record<string, unknown>, lang = 'en', dict: Record<string, string | null> | null = null) =>
  translateWith(lang, dict, english, key, params);

describe('translate', () => {
  it('looks a key up in the language, then in English, then shows the key itself', () => {
    const german = { greet: 'Hallo {name}', empty: '', nullEntry: null };
    expect(t('greet', undefined, 'de', german)).toBe('Hallo {name}');
    expect(t('onlyEnglish', undefined, 'de', german)).toBe('Only in English');
    expect(t('nullEntry', undefined, 'de', german)).toBe('nullEntry');
    expect(t('missing.everywhere')).toBe('missing.everywhere');
  });

  it('treats an empty text as a translation rather than a gap', () => {
    expect(t('empty', undefined, 'de', { empty: '' })).toBe('');
    expect(t('empty')).toBe('');
  });

  it('keeps braces when no parameters are given or the name is not among them', () => {
    expect(t('greet')).toBe('Hello {name}');
    expect(t('greet', { other: 1 })).toBe('Hello {name}');
    expect(t('greet', { name: 'Ada' })).toBe('Hello Ada');
  });

  it.each([
    ['members', 1, '1 member'],
    ['members', 2, '2 members'],
    ['members', 1234, '1,234 members'],
    ['usedBy', 0, 'Not used'],
    ['usedBy', 1, 'Used once'],
    ['usedBy', 7, 'Used 7 times'],
    ['zeroWord', 0, 'none at all'],
    ['zeroWord', 3, '3 things'],
  ])('expands %s with count %s', (key, count, expected) => {
    expect(t(key, { count })).toBe(expected);
  });

  it('fills placeholders inside the chosen plural option and after the block', () => {
    expect(t('summary', { count: 2, date: '5 May' })).toBe('2 active vouchers, next one ends 5 May');
    expect(t('nested', { count: 3, kind: 'day' })).toBe('3 days left');
  });

  it('takes a missing count as 0 and a count that is not a number as "other"', () => {
    expect(t('usedBy', {})).toBe('Not used');
    expect(t('members', { count: 'lots' })).toBe('NaN members');
  });

  it('uses the plural rules and number form of the current language', () => {
    // Polish has a "few" category; German groups with a dot.
    const polish = { files: '{count, plural, one {# plik} few {# pliki} many {# plików} other {# pliku}}' };
    expect(t('files', { count: 3 }, 'pl', polish)).toBe('3 pliki');
    expect(t('files', { count: 5 }, 'pl', polish)).toBe('5 plików');
    expect(t('members', { count: 1234 }, 'de', {})).toBe('1.234 members');
  });

  it('drops everything after a block that never closes', () => {
    expect(t('unclosed', { count: 2 })).toBe('Before 2 items');
  });

  it('copies braces that do not begin a plural block', () => {
    expect(t('notPlural', { this: 'a' })).toBe('Keep {this, select, a {x}} as it is');
  });

  it('renders a parameter as plain text, markup included', () => {
    expect(t('greet', { name: '<b>x</b>' })).toBe('Hello <b>x</b>');
  });
});
