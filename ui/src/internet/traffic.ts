// Rate texts of the traffic figures: a rate in megabits or gigabits per second in the current language.
import { currentLanguage, translate as t } from '../i18n/language';
import { rate } from '../i18n/netvalues';

/** Keeps a number with its unit in left-to-right order inside a sentence. */
export function ltr(textValue: string): string {
  return '\u2066' + textValue + '\u2069';
}

/** A rate in bytes per second as "10 Mb/s" or "1 Gb/s" in the current language. */
export function rateText(bytesPerSecond: number): string {
  const r = rate(bytesPerSecond);
  const value = new Intl.NumberFormat(currentLanguage(), { maximumFractionDigits: r.fractionDigits }).format(r.value);
  return t(r.unit === 'gbps' ? 'internet.lines.rateGbps' : 'internet.lines.rateMbps', { value });
}
