// Amounts typed by a person, read exactly: the decimal text is shifted by the currency's fraction digits as
// text, never through binary floating point, so "1.005" with 2 digits is 101 minor units, not 100.

/**
 * Minor units of a typed amount in major units ("12", "12.5", "0,75", "-3.10"), or null when the text is not a
 * plain decimal number. One "." or "," separates the fraction; digits beyond `fractionDigits` are rounded half
 * away from zero. Results beyond the exactly representable integers are refused.
 */
export function parseMajorToMinor(text: string, fractionDigits: number): number | null {
  if (!Number.isInteger(fractionDigits) || fractionDigits < 0 || fractionDigits > 6) return null;
  const m = /^([+-]?)(\d*)(?:[.,](\d*))?$/.exec(text.trim());
  if (!m) return null;
  const sign = m[1] === '-' ? -1n : 1n;
  const whole = m[2] ?? '';
  const fraction = m[3] ?? '';
  if (whole === '' && fraction === '') return null;
  const kept = fraction.slice(0, fractionDigits).padEnd(fractionDigits, '0');
  let minor = BigInt((whole || '0') + kept);
  const next = fraction.charAt(fractionDigits);
  if (next !== '' && next >= '5') minor += 1n;
  const result = sign * minor;
  if (result > BigInt(Number.MAX_SAFE_INTEGER) || result < -BigInt(Number.MAX_SAFE_INTEGER)) return null;
  return Number(result === 0n ? 0n : result);
}

/** The minor units as a plain major-unit text for an input field: 1250 with 2 digits is "12.5". */
export function minorToMajorText(minor: number, fractionDigits: number): string {
  if (!Number.isSafeInteger(minor)) return '';
  const negative = minor < 0;
  const digits = String(Math.abs(minor)).padStart(fractionDigits + 1, '0');
  const whole = digits.slice(0, digits.length - fractionDigits);
  const fraction = digits.slice(digits.length - fractionDigits).replace(/0+$/, '');
  return (negative ? '-' : '') + whole + (fraction ? '.' + fraction : '');
}
