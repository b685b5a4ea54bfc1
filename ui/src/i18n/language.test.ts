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
  useDictionaryLoader,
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

afterEach(async () => {
  vi.stubGlobal('document', { documentElement: fakeRoot() });
  vi.stubGlobal('localStorage', memoryStorage());
  await setLanguage('en');
  vi.unstubAllGlobals();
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
    const previous = useDictionaryLoader(async () => null);
    try {
      await setLanguage('ar');
      expect(currentLanguage()).toBe('ar');
      expect(storage.data.get('lumivane.language')).toBe('ar');
      expect(root.attrs.get('dir')).toBe('rtl');
      expect(translate('loading')).toBe('Loading');
      await setLanguage('en');
      expect(root.attrs.get('dir')).toBe('ltr');
    } finally {
      useDictionaryLoader(previous);
    }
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

describe('switching to a dictionary that is fetched', () => {
  function pendingLoader() {
    const calls: { code: string; resolve: (d: Record<string, string>) => void; reject: (e: Error) => void }[] = [];
    const loader = (code: string) =>
      new Promise<Record<string, string> | null>((resolve, reject) => calls.push({ code, resolve, reject }));
    return { calls, loader };
  }

  function stub() {
    const root = { attrs: new Map<string, string>() };
    vi.stubGlobal('document', { documentElement: { setAttribute: (n: string, v: string) => void root.attrs.set(n, v) } });
    vi.stubGlobal('localStorage', memoryStorage());
    return root;
  }

  it('keeps the previous language and texts until the new file has arrived, then switches both at once', async () => {
    const root = stub();
    const { calls, loader } = pendingLoader();
    const previous = useDictionaryLoader(loader);
    try {
      await setLanguage('en');
      const seen: string[] = [];
      const stop = language.subscribe(() => seen.push(`${currentLanguage()}:${translate('loading')}`));
      const switching = setLanguage('de');
      expect(currentLanguage()).toBe('en');
      expect(translate('loading')).toBe('Loading');
      expect(root.attrs.get('lang')).toBe('en');
      calls[0]!.resolve({ loading: 'Wird geladen' });
      expect(await switching).toBe(true);
      stop();
      // every redraw saw a language together with its own texts: never German with English or with keys
      expect(seen).toEqual(['en:Loading', 'de:Wird geladen']);
      expect(root.attrs.get('lang')).toBe('de');
    } finally {
      useDictionaryLoader(previous);
    }
  });

  it('keeps the previous language when the file cannot be fetched', async () => {
    const root = stub();
    const { calls, loader } = pendingLoader();
    const previous = useDictionaryLoader(loader);
    try {
      const first = setLanguage('fr');
      calls[0]!.resolve({ loading: 'Chargement' });
      await first;
      const failed = setLanguage('ar');
      calls[1]!.reject(new Error('offline'));
      expect(await failed).toBe(false);
      expect(currentLanguage()).toBe('fr');
      expect(translate('loading')).toBe('Chargement');
      expect(root.attrs.get('dir')).toBe('ltr');
      expect(localStorage.getItem('lumivane.language')).toBe('fr');
    } finally {
      useDictionaryLoader(previous);
    }
  });

  it('lets the last choice win when an earlier file arrives late', async () => {
    stub();
    const { calls, loader } = pendingLoader();
    const previous = useDictionaryLoader(loader);
    try {
      const slow = setLanguage('ja');
      const fast = setLanguage('ko');
      calls[1]!.resolve({ loading: '로딩' });
      await fast;
      calls[0]!.resolve({ loading: '読み込み中' });
      expect(await slow).toBe(false);
      expect(currentLanguage()).toBe('ko');
      expect(translate('loading')).toBe('로딩');
    } finally {
      useDictionaryLoader(previous);
    }
  });

  it('fetches the real files of the languages that have one, each from its own chunk', async () => {
    stub();
    expect(await setLanguage('de')).toBe(true);
    expect(translate('loading')).not.toBe('Loading');
    await setLanguage('en');
  });
});
