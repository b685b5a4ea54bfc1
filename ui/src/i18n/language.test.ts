import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  LANGUAGE_CODES,
  applyLanguage,
  chooseLanguage,
  currentLanguage,
  isRightToLeft,
  language,
  safeGet,
  safeSet,
  setLanguage,
  translate,
} from './language';

// A page root that records its attributes.
function fakeRoot() {
  const attrs = new Map<string, string>();
  return { attrs, setAttribute: (name: string, value: string) => void attrs.set(name, value) };
}

function memoryStorage() {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
  language.value = 'en';
});

describe('choosing the language at load', () => {
  it.each([
    ['stored choice wins', 'tr', ['de-DE'], 'tr'],
    ['stored code outside the list is ignored', 'xx', ['de-DE'], 'de'],
    ['whole tag first, then its base', null, ['pt-BR', 'en-US'], 'pt'],
    ['a regional Chinese tag chooses Chinese', null, ['zh-TW'], 'zh'],
    ['tags are matched without regard to case', null, ['FR-ca'], 'fr'],
    ['no preferred language we have gives English', null, ['sw-KE', 'nl'], 'en'],
    ['no preferred language at all gives English', null, [], 'en'],
  ])('%s', (_why, stored, preferred, expected) => {
    expect(chooseLanguage(stored, preferred)).toBe(expected);
  });

  it('offers the 25 languages in plain code order', () => {
    expect(LANGUAGE_CODES).toHaveLength(25);
    expect([...LANGUAGE_CODES].sort()).toEqual([...LANGUAGE_CODES]);
  });
});

describe('applying the language', () => {
  it.each(LANGUAGE_CODES.map((c) => [c]))('sets lang and the direction for %s', (code) => {
    const root = fakeRoot();
    language.value = code;
    applyLanguage(root);
    expect(root.attrs.get('lang')).toBe(code);
    expect(root.attrs.get('dir')).toBe(['ar', 'fa', 'ur'].includes(code) ? 'rtl' : 'ltr');
  });

  it('knows exactly three right-to-left languages', () => {
    expect(LANGUAGE_CODES.filter(isRightToLeft)).toEqual(['ar', 'fa', 'ur']);
  });
});

describe('setLanguage', () => {
  function stubPage() {
    const root = { attrs: new Map<string, string>() };
    const element = { setAttribute: (n: string, v: string) => void root.attrs.set(n, v) };
    const storage = memoryStorage();
    vi.stubGlobal('document', { documentElement: element });
    vi.stubGlobal('localStorage', storage);
    return { root, storage };
  }

  it('ignores a code outside the list', async () => {
    const { storage } = stubPage();
    await setLanguage('xx');
    expect(currentLanguage()).toBe('en');
    expect(storage.data.size).toBe(0);
  });

  it('stores and applies a right-to-left language, showing English where it has no dictionary yet', async () => {
    const { root, storage } = stubPage();
    await setLanguage('ar');
    expect(currentLanguage()).toBe('ar');
    expect(storage.data.get('lumivane.language')).toBe('ar');
    expect(root.attrs.get('dir')).toBe('rtl');
    expect(translate('loading')).toBe('Loading');
    await setLanguage('en');
    expect(root.attrs.get('dir')).toBe('ltr');
  });

  it('still switches when the storage refuses every access', async () => {
    const { root } = stubPage();
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    });
    await setLanguage('fa');
    expect(currentLanguage()).toBe('fa');
    expect(root.attrs.get('dir')).toBe('rtl');
  });
});

describe('storage helpers', () => {
  it('turn storage failures into no value and no error', () => {
    const broken = {
      getItem: () => {
        throw new Error('x');
      },
      setItem: () => {
        throw new Error('x');
      },
      removeItem: () => {
        throw new Error('x');
      },
    };
    expect(safeGet(broken, 'k')).toBeNull();
    expect(() => safeSet(broken, 'k', 'v')).not.toThrow();
    expect(safeGet(null, 'k')).toBeNull();
  });
});
