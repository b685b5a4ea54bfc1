// Speed limits as people type and read them: megabits per second with at most three fraction digits, stored by
// the gateway as whole kilobits per second. An empty text means no limit.
export const MIN_LIMIT_KBPS = 64;
export const MAX_LIMIT_KBPS = 10_000_000;

/** The limit in Mb/s in the current language, no digit grouping; the empty text for no limit. */
export function format_limit_mbps(kbps: number | null, lang: string): string {
  if (kbps === null || !Number.isFinite(kbps)) return '';
  return new Intl.NumberFormat(lang, { maximumFractionDigits: 3, useGrouping: false }).format(kbps / 1000);
}

// The language's digit-grouping separator, as its number format writes 12345.6; "," when it has none to find.
function groupSeparator(lang: string): string {
  try {
    const part = new Intl.NumberFormat(lang).formatToParts(12345.6).find((p) => p.type === 'group');
    return part?.value ?? ',';
  } catch {
    return ',';
  }
}

function normalise(text: string): string {
  return text
    .trim()
    .normalize('NFKC')
    .replace(/\u3002/g, '.')
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
    .replace(/\u066b/g, '.')
    .trim();
}

/** A typed limit: null for no limit, whole kbit/s, or "invalid". */
export function parse_limit_mbps(text: string, lang: string): number | null | 'invalid' {
  const plain = normalise(text);
  if (plain === '') return null;
  const m = /^(\d{1,5})(?:([.,])(\d{1,3}))?$/.exec(plain);
  if (!m) return 'invalid';
  const [, whole, sep, fraction] = m as unknown as [string, string, string | undefined, string | undefined];
  // "1,500" in a language that groups with "," is fifteen hundred, not one and a half: refused as unclear.
  if (sep !== undefined && sep === groupSeparator(lang) && fraction!.length === 3 && /^[1-9]\d{0,2}$/.test(whole)) {
    return 'invalid';
  }
  const kbps = Math.round(Number(whole + '.' + (fraction ?? '0')) * 1000);
  if (kbps < MIN_LIMIT_KBPS || kbps > MAX_LIMIT_KBPS) return 'invalid';
  return kbps;
}
