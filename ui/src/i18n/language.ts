// The current language: which dictionary is used, how it is chosen at load, and how the page follows it.
//
// English is part of the script and is the fallback of every lookup. Each other language is its own file under
// locales/ and is fetched only when it is chosen. A language of the list whose file is not there yet shows the
// English texts but still sets the page's language and direction.
import { batch, signal } from '@preact/signals';
import english from '../../locales/en.json';
import { translateWith, type Dictionary, type Params } from './translate';

/** Every language the pickers offer, in plain code order. */
export const LANGUAGE_CODES = [
  'ar', 'de', 'el', 'en', 'es', 'fa', 'fr', 'hi', 'id', 'it', 'ja', 'ko', 'mk',
  'ms', 'pl', 'pt', 'ro', 'ru', 'th', 'tl', 'tr', 'uk', 'ur', 'vi', 'zh',
] as const;
export type LanguageCode = (typeof LANGUAGE_CODES)[number];

const RIGHT_TO_LEFT: ReadonlySet<string> = new Set(['ar', 'fa', 'ur']);
export const LANGUAGE_KEY = 'lumivane.language';

export const ENGLISH: Dictionary = english as Dictionary;

export function isLanguageCode(code: unknown): code is LanguageCode {
  return typeof code === 'string' && (LANGUAGE_CODES as readonly string[]).includes(code);
}

export function isRightToLeft(code: string): boolean {
  return RIGHT_TO_LEFT.has(code);
}

// The other dictionaries, each a chunk of its own fetched on demand.
const loaders: Record<string, () => Promise<unknown>> = import.meta.glob(['../../locales/*.json', '!../../locales/en.json', '!../../locales/same-as-english.json'], {
  import: 'default',
});

function loaderFor(code: string): (() => Promise<unknown>) | undefined {
  return loaders[`../../locales/${code}.json`];
}

/** The current language code; everything that translates or formats reads it. */
export const language = signal<LanguageCode>('en');
// The current language's own dictionary; null for English, and while another one is still being fetched.
const dictionary = signal<Dictionary | null>(null);

export function currentLanguage(): LanguageCode {
  return language.value;
}

/** The text for `key` in the current language (see translateWith for the rules). */
export function translate(key: string, params?: Params): string {
  return translateWith(language.value, dictionary.value, ENGLISH, key, params);
}

/** Storage that may be missing or throw on every access (private modes, disabled storage). */
export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function safeGet(storage: StorageLike | null | undefined, key: string): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

export function safeSet(storage: StorageLike | null | undefined, key: string, value: string | null): void {
  try {
    if (!storage) return;
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, value);
  } catch {
    // storage refused: the choice still applies for this page
  }
}

/** The language at load: the stored choice, else the first preferred language we have, else English. */
export function chooseLanguage(stored: string | null, preferred: readonly string[]): LanguageCode {
  if (isLanguageCode(stored)) return stored;
  for (const tag of preferred) {
    const whole = tag.toLowerCase();
    if (isLanguageCode(whole)) return whole;
    const base = whole.split('-')[0];
    if (isLanguageCode(base)) return base;
  }
  return 'en';
}

/** Sets the page root's `lang` and `dir` to the current language. */
export function applyLanguage(root: { setAttribute(name: string, value: string): void } = document.documentElement): void {
  const code = language.value;
  root.setAttribute('lang', code);
  root.setAttribute('dir', isRightToLeft(code) ? 'rtl' : 'ltr');
}

let loadSerial = 0;

/** Fetches a dictionary; null for a language of the list whose file is not there. Throws when the fetch fails. */
export type DictionaryLoader = (code: LanguageCode) => Promise<Dictionary | null>;

async function fetchDictionary(code: LanguageCode): Promise<Dictionary | null> {
  const load = loaderFor(code);
  if (!load) return null;
  const loaded = await load();
  if (loaded === null || typeof loaded !== 'object') throw new Error('dictionary is not an object');
  return loaded as Dictionary;
}

let fetcher: DictionaryLoader = fetchDictionary;

/** Replaces the dictionary fetcher (tests); returns the previous one. */
export function useDictionaryLoader(next: DictionaryLoader): DictionaryLoader {
  const previous = fetcher;
  fetcher = next;
  return previous;
}

// Fetches the dictionary of `code` first and only then switches language and texts in one step, so the page never
// redraws with keys or English texts in between. A later choice wins over an earlier one still loading; a fetch
// that fails leaves the current language as it was. Resolves true when `code` became the language.
async function switchTo(code: LanguageCode): Promise<boolean> {
  const serial = ++loadSerial;
  let dict: Dictionary | null;
  try {
    dict = code === 'en' ? null : await fetcher(code);
  } catch {
    return false;
  }
  if (serial !== loadSerial) return false;
  batch(() => {
    dictionary.value = dict;
    language.value = code;
  });
  applyLanguage();
  return true;
}

function localStorageOrNull(): StorageLike | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Chooses the language at load, fetches its dictionary and applies it; resolves when the texts are ready. */
export async function initLanguage(): Promise<void> {
  const stored = safeGet(localStorageOrNull(), LANGUAGE_KEY);
  const preferred = globalThis.navigator?.languages ?? [];
  const code = chooseLanguage(stored, preferred);
  if (!(await switchTo(code))) applyLanguage(); // the dictionary did not load: English
}

/**
 * Switches the language (ignored for a code outside the list). The new dictionary is fetched before anything
 * changes; the choice is stored once it applies. Resolves false when the language stayed as it was.
 */
export async function setLanguage(code: string): Promise<boolean> {
  if (!isLanguageCode(code)) return false;
  const switched = await switchTo(code);
  if (switched) safeSet(localStorageOrNull(), LANGUAGE_KEY, code);
  return switched;
}
