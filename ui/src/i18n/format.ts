// Numbers, sizes, dates and durations in the current language, through the platform's Intl formatting.
import { currentLanguage } from './language';

function unitFormat(value: number, unit: string, display: 'short' | 'narrow' | 'long', maxFraction = 0): string {
  return new Intl.NumberFormat(currentLanguage(), {
    style: 'unit',
    unit,
    unitDisplay: display,
    maximumFractionDigits: maxFraction,
  }).format(value);
}

function narrowList(parts: string[]): string {
  return new Intl.ListFormat(currentLanguage(), { type: 'unit', style: 'narrow' }).format(parts);
}

/** A length of time in hours and minutes (days and hours from 48 hours up); seconds are never shown. */
export function duration(seconds: number | null | undefined): string | null {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return null;
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  if (h === 0) return unitFormat(m, 'minute', 'short');
  if (h >= 48) return narrowList([unitFormat(Math.floor(h / 24), 'day', 'narrow'), unitFormat(h % 24, 'hour', 'narrow')]);
  return narrowList([unitFormat(h, 'hour', 'narrow'), unitFormat(m, 'minute', 'narrow')]);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The local calendar date as "YYYY-MM-DD". */
export function dateKey(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

export function today(): string {
  return dateKey(new Date());
}

const DATE_KEY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Local midnight of a "YYYY-MM-DD" text; out-of-range days roll over as the platform's dates do. */
export function parseDateKey(text: string): Date | null {
  const m = DATE_KEY.exec(text);
  if (!m) return null;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
}

export function dateLabel(text: string, style: 'full' | 'long' | 'medium' | 'short' = 'medium'): string {
  const date = parseDateKey(text);
  if (!date) return text;
  return new Intl.DateTimeFormat(currentLanguage(), { dateStyle: style }).format(date);
}

const fromStamp = (secs: number) => new Date(secs * 1000);

export function dateOfStamp(secs: number): string {
  return new Intl.DateTimeFormat(currentLanguage()).format(fromStamp(secs));
}

export function timeOfStamp(secs: number): string {
  return new Intl.DateTimeFormat(currentLanguage(), { timeStyle: 'medium' }).format(fromStamp(secs));
}

export function dateTimeOfStamp(secs: number): string {
  return new Intl.DateTimeFormat(currentLanguage(), { dateStyle: 'medium', timeStyle: 'short' }).format(fromStamp(secs));
}

/** Date and time to the second, for records that must say exactly when something happened. */
export function dateTimeWithSecondsOfStamp(secs: number): string {
  return new Intl.DateTimeFormat(currentLanguage(), { dateStyle: 'medium', timeStyle: 'medium' }).format(fromStamp(secs));
}

export function number(value: number): string {
  return new Intl.NumberFormat(currentLanguage()).format(value);
}

/** A byte count in bytes, kilobytes or megabytes (binary steps), at most one fraction digit. */
export function bytes(count: number): string {
  if (count >= 1048576) return unitFormat(count / 1048576, 'megabyte', 'short', 1);
  if (count >= 1024) return unitFormat(count / 1024, 'kilobyte', 'short', 1);
  return unitFormat(count, 'byte', 'short', 1);
}

/** How long ago (or how far ahead) a moment is: minutes under an hour, hours under a day, else days. */
export function relativeTime(secs: number, nowMs: number = Date.now()): string {
  const diff = secs - nowMs / 1000;
  const abs = Math.abs(diff);
  const fmt = new Intl.RelativeTimeFormat(currentLanguage(), { numeric: 'auto' });
  if (abs < 3600) return fmt.format(Math.round(diff / 60), 'minute');
  if (abs < 86400) return fmt.format(Math.round(diff / 3600), 'hour');
  return fmt.format(Math.round(diff / 86400), 'day');
}

/** A language's name in that language itself; the code when the platform has no name for it. */
export function languageName(code: string): string {
  try {
    const name = new Intl.DisplayNames([code], { type: 'language', fallback: 'none' }).of(code);
    return name && name !== code ? name : code;
  } catch {
    return code;
  }
}

/** Folds a text for matching: lower case, with the Turkish dotless and dotted i made plain "i". */
export function searchFold(text: string): string {
  return text.toLowerCase().replaceAll('ı', 'i').replaceAll('i\u0307', 'i');
}
