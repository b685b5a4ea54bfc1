// The current language: which dictionary is used, how it is chosen at load, and how the page follows it.
//
// English is part of the script and is the fallback of every lookup. Each other language is its own file under
// locales/ and is fetched only when it is chosen. A language of the list whose file is not there yet shows the
// English texts but still sets the page's language and direction.
import { signal } from '@preact/signals';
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
const loaders: Record<string, () => Promise<unknown>> = import.meta.glob(['../../locales/*.json', '!../../locales/en.json'], {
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

// Fetches the dictionary of `code` and makes it current, unless another language was chosen meanwhile.
async function loadDictionary(code: LanguageCode): Promise<void> {
  const serial = ++loadSerial;
  if (code === 'en') {
    dictionary.value = null;
    return;
  }
  const load = loaderFor(code);
  let dict: Dictionary | null = null;
  if (load) {
    try {
      const loaded = await load();
      if (loaded !== null && typeof loaded === 'object') dict = loaded as Dictionary;
    } catch {
      dict = null; // a dictionary that cannot be fetched leaves the English texts
    }
  }
  if (serial === loadSerial) dictionary.value = dict;
}

function localStorageOrNull(): StorageLike | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Chooses the language at load, applies it and fetches its dictionary; resolves when the texts are ready. */
export async function initLanguage(): Promise<void> {
  const stored = safeGet(localStorageOrNull(), LANGUAGE_KEY);
  const preferred = globalThis.navigator?.languages ?? [];
  language.value = chooseLanguage(stored, preferred);
  applyLanguage();
  await loadDictionary(language.value);
}

/** Switches the language (ignored for a code outside the list); stores and applies it at once. */
export function setLanguage(code: string): Promise<void> {
  if (!isLanguageCode(code)) return Promise.resolve();
  language.value = code;
  dictionary.value = null;
  safeSet(localStorageOrNull(), LANGUAGE_KEY, code);
  applyLanguage();
  return loadDictionary(code);
}
