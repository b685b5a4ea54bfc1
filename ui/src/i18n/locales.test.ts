// Every dictionary file against the English one: the same keys, the same placeholders, plural blocks that expand
// in the language's own rules, and no text left in English unless it is a name, a unit, a code or a known cognate.
import { describe, expect, it } from 'vitest';
import english from '../../locales/en.json';
import sameAsEnglish from '../../locales/same-as-english.json';
import { translateWith, type Dictionary } from './translate';

const EN = english as Record<string, string>;
const files = import.meta.glob(['../../locales/*.json', '!../../locales/en.json', '!../../locales/same-as-english.json'], {
  import: 'default',
  eager: true,
}) as Record<string, unknown>;
const dictionaries = Object.entries(files).map(([path, dict]) => [/([\w-]+)\.json$/.exec(path)![1]!, dict] as const);
const cognates = sameAsEnglish as Record<string, string[]>;

const COUNTS = [0, 1, 2, 5, 11, 21, 101];

// Words that stay as they are in every language: product and service names, units, protocols, acronyms.
const KEPT_WORDS = new Set(
  (
    'Quorbitex Wi-Fi Internet WhatsApp Cloudflare DuckDNS DynDNS No-IP PPPoE ICMP TCP UDP IP MAC WAN UTC TV ' +
    'Mb/s Gb/s GB MB KB ms mm min h s d example.com myvenue.example.com'
  ).split(' '),
);
const KEPT_TEXTS = new Set(['Quorbitex Wi-Fi Manager']);

/** True for a text that may read the same as English: names, units, codes and symbols around placeholders. */
export function keptAsIs(text: string): boolean {
  if (KEPT_TEXTS.has(text)) return true;
  const words = text.replace(/\{\w+\}/g, ' ').match(/\p{L}[\p{L}\p{N}./-]*/gu) ?? [];
  return words.every((w) => KEPT_WORDS.has(w));
}

/** The simple placeholders ("{name}") and plural-block parameters ("{name, plural, ...}") of a text, sorted. */
export function placeholders(text: string): string[] {
  const names = new Set<string>();
  // an option's own braces ("one {day}") are not placeholders
  const bare = text.replace(/(=\d+|\b(?:zero|one|two|few|many|other))\s*\{/g, '$1 \u0000');
  for (const m of bare.matchAll(/\{(\w+)(\}|,\s*plural,)/g)) names.add(m[2] === '}' ? m[1]! : `${m[1]!}:plural`);
  return [...names].sort();
}

/** Every selector of every plural block in a text. */
export function pluralSelectors(text: string): string[] {
  const found: string[] = [];
  for (const block of text.matchAll(/\{\w+,\s*plural,/g)) {
    let depth = 1;
    let i = block.index + block[0].length;
    let word = '';
    for (; i < text.length && depth > 0; i++) {
      const c = text[i]!;
      if (c === '{') {
        if (depth === 1 && word.trim()) found.push(word.trim());
        depth++;
        word = '';
      } else if (c === '}') depth--;
      else if (depth === 1) word += c;
    }
  }
  return found;
}

function sampleParams(text: string, count: number): Record<string, unknown> {
  const params: Record<string, unknown> = {};
  for (const name of placeholders(text)) params[name.replace(/:plural$/, '')] = name.endsWith(':plural') ? count : 'X';
  return params;
}

describe('the helpers of the dictionary check', () => {
  it.each([
    ['{count, plural, one {# voucher} other {# vouchers}} for {name}', ['count:plural', 'name']],
    ['{value} Mb/s', ['value']],
    ['{count, plural, =0 {Nefolosit} one {# dată} other {# ori}}', ['count:plural']],
    ['no placeholder', []],
  ])('finds the placeholders of %j', (text, expected) => {
    expect(placeholders(text)).toEqual(expected);
  });

  it('reads the selectors of nested plural blocks', () => {
    expect(pluralSelectors('{n, plural, =0 {none} one {# day} other {# days}} and {m, plural, few {a} many {b} other {c}}'))
      .toEqual(['=0', 'one', 'other', 'few', 'many', 'other']);
  });

  it.each([
    ['{value} GB', true],
    ['↓ {rate}', true],
    ['Quorbitex Wi-Fi Manager', true],
    ['{count, plural, one {# voucher} other {# vouchers}}', false],
    ['Password', false],
  ])('keeps %j as is: %s', (text, expected) => {
    expect(keptAsIs(text)).toBe(expected);
  });
});

describe.each(dictionaries)('the %s dictionary', (code, raw) => {
  const dict = raw as Record<string, unknown>;

  it('holds exactly the English keys, each a text', () => {
    const missing = Object.keys(EN).filter((k) => !(k in dict));
    const extra = Object.keys(dict).filter((k) => !(k in EN));
    const notText = Object.keys(dict).filter((k) => typeof dict[k] !== 'string');
    expect({ missing, extra, notText }).toEqual({ missing: [], extra: [], notText: [] });
  });

  it('keeps the placeholders and plural parameters of English', () => {
    const differ = Object.keys(EN)
      .filter((k) => typeof dict[k] === 'string')
      .filter((k) => placeholders(EN[k]!).join() !== placeholders(dict[k] as string).join())
      .map((k) => `${k}: ${placeholders(EN[k]!).join()} / ${placeholders(dict[k] as string).join()}`);
    expect(differ).toEqual([]);
  });

  it('uses only the plural forms of the language, always with "other"', () => {
    const categories = new Set(new Intl.PluralRules(code).resolvedOptions().pluralCategories);
    const bad: string[] = [];
    for (const [key, value] of Object.entries(dict)) {
      if (typeof value !== 'string' || !/,\s*plural,/.test(value)) continue;
      const selectors = pluralSelectors(value);
      const foreign = selectors.filter((s) => !s.startsWith('=') && !categories.has(s as Intl.LDMLPluralRule));
      if (foreign.length > 0 || !selectors.includes('other')) bad.push(`${key}: ${selectors.join(' ')}`);
    }
    expect(bad).toEqual([]);
  });

  it('expands every plural block for counts 0, 1, 2, 5, 11, 21 and 101 without leftover braces', () => {
    const bad: string[] = [];
    for (const [key, value] of Object.entries(dict)) {
      if (typeof value !== 'string' || !value.includes('{')) continue;
      let depth = 0;
      for (const ch of value) if ((depth += ch === '{' ? 1 : ch === '}' ? -1 : 0) < 0) break;
      if (depth !== 0) bad.push(`${key}: braces do not pair`);
      for (const count of COUNTS) {
        const out = translateWith(code, dict as Dictionary, EN, key, sampleParams(value, count));
        if (/[{}]/.test(out) || (/,\s*plural,/.test(value) && out.trim() === '')) bad.push(`${key} @${count}: ${out}`);
      }
    }
    expect(bad).toEqual([]);
  });

  it('translates every text except names, units, codes and the listed cognates', () => {
    const allowed = new Set(cognates[code] ?? []);
    const copied = Object.keys(EN).filter((k) => dict[k] === EN[k] && !keptAsIs(EN[k]!) && !allowed.has(k));
    expect(copied).toEqual([]);
  });
});

describe('the list of cognates', () => {
  it('names only keys of the catalogue, for languages that have a file', () => {
    const codes = new Set(dictionaries.map(([c]) => c));
    const stray = Object.entries(cognates).flatMap(([c, keys]) =>
      keys.filter((k) => !(k in EN) || (codes.has(c) && (files[`../../locales/${c}.json`] as Record<string, unknown>)[k] !== EN[k])).map((k) => `${c}:${k}`),
    );
    expect(stray).toEqual([]);
  });
});
