import { describe, expect, it, vi } from 'vitest';
import { applyTheme, initTheme, readTheme, setTheme, theme, THEME_KEY, type ThemeTarget } from './theme';

function target(stored: string | null, frameFails = false) {
  const data = new Map<string, string>();
  if (stored !== null) data.set(THEME_KEY, stored);
  const attrs = new Map<string, string>();
  const frame = vi.fn(async (t: 'light' | 'dark' | null) => {
    if (frameFails) throw new Error('frame refused ' + String(t));
  });
  const t: ThemeTarget = {
    root: {
      setAttribute: (n, v) => void attrs.set(n, v),
      removeAttribute: (n) => void attrs.delete(n),
    },
    storage: {
      getItem: (k) => data.get(k) ?? null,
      setItem: (k, v) => void data.set(k, v),
      removeItem: (k) => void data.delete(k),
    },
    setFrameTheme: frame,
  };
  return { t, data, attrs, frame };
}

describe('theme choice', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['blue', 'system'],
    [null, 'system'],
  ])('a stored %j reads as %s', (stored, expected) => {
    expect(readTheme(target(stored).t.storage)).toBe(expected);
  });

  it('reads as system when the storage fails', () => {
    const broken = {
      getItem: () => {
        throw new Error('x');
      },
      setItem: () => undefined,
      removeItem: () => undefined,
    };
    expect(readTheme(broken)).toBe('system');
  });

  it('applies a choice to the page root and the window frame', () => {
    const { t, attrs, frame } = target(null);
    applyTheme('dark', t);
    expect(attrs.get('data-theme')).toBe('dark');
    expect(frame).toHaveBeenLastCalledWith('dark');
    applyTheme('system', t);
    expect(attrs.has('data-theme')).toBe(false);
    expect(frame).toHaveBeenLastCalledWith(null);
  });

  it('stores light and dark, and removes the key for system', () => {
    const { t, data } = target('dark');
    setTheme('light', t);
    expect(data.get(THEME_KEY)).toBe('light');
    expect(theme.value).toBe('light');
    setTheme('system', t);
    expect(data.has(THEME_KEY)).toBe(false);
  });

  it('applies the stored choice at load, whatever the frame answers', () => {
    const { t, attrs } = target('dark', true);
    expect(() => initTheme(t)).not.toThrow();
    expect(theme.value).toBe('dark');
    expect(attrs.get('data-theme')).toBe('dark');
  });
});
