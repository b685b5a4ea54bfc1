// The light/dark choice: stored per computer, applied to the page root (the style sheet's colour tokens follow
// `data-theme`) and to the window frame.
import { signal } from '@preact/signals';
import { safeGet, safeSet, type StorageLike } from '../i18n/language';
import { frame } from '../shell/frame';

export type ThemeChoice = 'system' | 'light' | 'dark';
export const THEME_KEY = 'lumivane.theme';

export interface ThemeTarget {
  root: { setAttribute(name: string, value: string): void; removeAttribute(name: string): void };
  storage: StorageLike | null;
  setFrameTheme(theme: 'light' | 'dark' | null): Promise<void> | void;
}

/** The stored choice; anything but "light" or "dark" (or a storage failure) means following the system. */
export function readTheme(storage: StorageLike | null): ThemeChoice {
  const stored = safeGet(storage, THEME_KEY);
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

export const theme = signal<ThemeChoice>('system');

export function applyTheme(choice: ThemeChoice, target: ThemeTarget): void {
  if (choice === 'system') target.root.removeAttribute('data-theme');
  else target.root.setAttribute('data-theme', choice);
  try {
    const done = target.setFrameTheme(choice === 'system' ? null : choice);
    if (done) done.catch(() => undefined);
  } catch {
    // the frame keeps its look; the page is themed all the same
  }
}

/** Takes a new choice: stores it (removing the key for "system") and applies it. */
export function setTheme(choice: ThemeChoice, target: ThemeTarget): void {
  theme.value = choice;
  safeSet(target.storage, THEME_KEY, choice === 'system' ? null : choice);
  applyTheme(choice, target);
}

/** Reads and applies the stored choice; run once before the root view is mounted. */
export function initTheme(target: ThemeTarget): void {
  theme.value = readTheme(target.storage);
  applyTheme(theme.value, target);
}

/** The page itself: its root element, its local storage and its window frame. */
export function pageThemeTarget(): ThemeTarget {
  let storage: StorageLike | null = null;
  try {
    storage = globalThis.localStorage ?? null;
  } catch {
    storage = null;
  }
  return { root: document.documentElement, storage, setFrameTheme: frame.setTheme };
}
