// Dictionary lookup with placeholders and plural blocks. Pure: the language and the dictionaries are passed in,
// so the shared `translate` (i18n/language.ts) and the tests use the same code.

export type Dictionary = Readonly<Record<string, string | null | undefined>>;
export type Params = Readonly<Record<string, unknown>>;

/** The text of `key`: the language's dictionary, else English, else the key itself. An empty text counts. */
export function lookup(dict: Dictionary | null, english: Dictionary, key: string): string {
  const own = dict?.[key];
  if (typeof own === 'string') return own;
  const fallback = english[key];
  if (typeof fallback === 'string') return fallback;
  return key;
}

/** `lookup` with the parameters applied: plural blocks first, then "{name}" placeholders. */
export function translateWith(
  lang: string,
  dict: Dictionary | null,
  english: Dictionary,
  key: string,
  params?: Params,
): string {
  const text = lookup(dict, english, key);
  if (params === undefined) return text;
  return fillPlaceholders(expandPlurals(text, lang, params), params);
}

const PLACEHOLDER = /\{(\w+)\}/g;

function fillPlaceholders(text: string, params: Params): string {
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

const PLURAL_HEADER = /^\{(\w+),\s*plural,/;

// Index just past the "}" that closes the "{" at `open`, counting nested braces; -1 when it never closes.
function closingBrace(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === '{') depth++;
    else if (c === '}') {
      depth--;
      if (depth === 0) return i + 1;
    }
  }
  return -1;
}

// The options of a block body (the text after its header, without the closing brace): selector -> text.
function pluralOptions(body: string): Map<string, string> {
  const options = new Map<string, string>();
  let i = 0;
  for (;;) {
    while (i < body.length && /\s/.test(body[i]!)) i++;
    const selector = /^(=\d+|\w+)/.exec(body.slice(i));
    if (!selector) break;
    i += selector[0].length;
    while (i < body.length && /\s/.test(body[i]!)) i++;
    if (body[i] !== '{') break;
    const end = closingBrace(body, i);
    if (end < 0) {
      // An option that never closes takes the rest of the body.
      if (!options.has(selector[1]!)) options.set(selector[1]!, body.slice(i + 1));
      break;
    }
    if (!options.has(selector[1]!)) options.set(selector[1]!, body.slice(i + 1, end - 1));
    i = end;
  }
  return options;
}

const pluralRulesCache = new Map<string, Intl.PluralRules>();
const numberFormatCache = new Map<string, Intl.NumberFormat>();

function pluralCategory(lang: string, count: number): string {
  if (Number.isNaN(count)) return 'other';
  let rules = pluralRulesCache.get(lang);
  if (!rules) {
    rules = new Intl.PluralRules(lang);
    pluralRulesCache.set(lang, rules);
  }
  return rules.select(count);
}

function formatCount(lang: string, count: number): string {
  let fmt = numberFormatCache.get(lang);
  if (!fmt) {
    fmt = new Intl.NumberFormat(lang);
    numberFormatCache.set(lang, fmt);
  }
  return fmt.format(count);
}

/** Replaces every "{name, plural, ...}" block by the option chosen for the parameter `name`. */
export function expandPlurals(text: string, lang: string, params: Params): string {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const open = text.indexOf('{', i);
    if (open < 0) {
      out += text.slice(i);
      break;
    }
    out += text.slice(i, open);
    const header = PLURAL_HEADER.exec(text.slice(open));
    if (!header) {
      out += '{';
      i = open + 1;
      continue;
    }
    const end = closingBrace(text, open);
    // A block without its closing brace takes the rest of the text, and nothing after it is kept.
    const bodyEnd = end < 0 ? text.length : end - 1;
    const options = pluralOptions(text.slice(open + header[0].length, bodyEnd));
    const raw = params[header[1]!];
    const count = raw === undefined ? 0 : Number(raw);
    const chosen =
      options.get('=' + String(count)) ?? options.get(pluralCategory(lang, count)) ?? options.get('other') ?? '';
    out += chosen.replaceAll('#', formatCount(lang, count));
    if (end < 0) break;
    i = end;
  }
  return out;
}
