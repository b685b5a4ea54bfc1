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

// Writing an amount goes the same exact way. Intl may turn a decimal text into a double before it formats it
// (Node 18 does: 90071992547409.91 comes out as ...409.90), so the language's form is learnt from a sample with
// the same count of integer digits, and the sample's digits are then replaced one by one by the amount's own.
interface MoneyShape {
  parts: Intl.NumberFormatPart[];
  digits: string[];
}

const moneyShapes = new Map<string, MoneyShape | null>();

function moneyShape(lang: string, fractionDigits: number, integerDigits: number, negative: boolean): MoneyShape | null {
  const key = `${lang}|${fractionDigits}|${integerDigits}|${negative ? '-' : '+'}`;
  let shape = moneyShapes.get(key);
  if (shape !== undefined) return shape;
  shape = null;
  // All ones: an exact double up to 16 digits, and no rounding can carry into another digit.
  if (integerDigits <= 16) {
    const format = new Intl.NumberFormat(lang, { minimumFractionDigits: fractionDigits, maximumFractionDigits: fractionDigits });
    const sample = Number('1'.repeat(integerDigits));
    const parts = format.formatToParts(negative ? -sample : sample);
    const plain = new Intl.NumberFormat(lang, { useGrouping: false, maximumFractionDigits: 0 });
    const digits = Array.from({ length: 10 }, (_, d) => plain.format(d));
    const count = (type: string) => parts.filter((p) => p.type === type).reduce((n, p) => n + Array.from(p.value).length, 0);
    if (count('integer') === integerDigits && count('fraction') === fractionDigits && digits.every((d) => Array.from(d).length === 1)) {
      shape = { parts, digits };
    }
  }
  if (moneyShapes.size >= 256) moneyShapes.clear();
  moneyShapes.set(key, shape);
  return shape;
}

/**
 * Minor units as the language writes the amount with exactly `fractionDigits` fraction digits: its grouping,
 * decimal sign, digits and minus sign, every digit taken from the integer itself. "" for a non-integer.
 */
export function formatMinor(minor: number, fractionDigits: number, lang: string): string {
  if (!Number.isSafeInteger(minor)) return '';
  const units = BigInt(minor);
  const negative = units < 0n;
  const text = (negative ? -units : units).toString().padStart(fractionDigits + 1, '0');
  const whole = text.slice(0, text.length - fractionDigits);
  const fraction = text.slice(text.length - fractionDigits);
  const shape = moneyShape(lang, fractionDigits, whole.length, negative);
  if (!shape) return (negative ? '-' : '') + whole + (fractionDigits ? '.' + fraction : '');
  let w = 0;
  let f = 0;
  let out = '';
  for (const part of shape.parts) {
    if (part.type === 'integer') for (const _ of part.value) out += shape.digits[Number(whole[w++])];
    else if (part.type === 'fraction') for (const _ of part.value) out += shape.digits[Number(fraction[f++])];
    else out += part.value;
  }
  return out;
}
