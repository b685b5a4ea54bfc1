// The layout mirrors for right-to-left languages only when the style sheets say "start" and "end": a physical
// left or right in them stays put when the page turns to dir="rtl".
import { describe, expect, it } from 'vitest';

const sheets = import.meta.glob('../**/*.css', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

const PHYSICAL =
  /(?:^|[;{\s])((?:margin|padding|border)-(?:left|right)(?:-\w+)?|left|right|float\s*:\s*(?:left|right)|text-align\s*:\s*(?:left|right)|clear\s*:\s*(?:left|right))\s*:?/gm;

/** The physical left/right declarations of a style sheet, as "line: declaration". */
export function physicalSides(css: string): string[] {
  const found: string[] = [];
  const lines = css.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' ')).split('\n');
  lines.forEach((line, i) => {
    for (const m of line.matchAll(PHYSICAL)) {
      const rest = line.slice(m.index + m[0].length - 1);
      if (/^(?:left|right)$/.test(m[1]!) && !/^\s*:/.test(rest) && !m[0].trimEnd().endsWith(':')) continue;
      found.push(`${i + 1}: ${line.trim()}`);
    }
  });
  return found;
}

describe('style sheets for right-to-left languages', () => {
  it.each([
    ['.a { margin-left: 4px; }', 1],
    ['.a { padding-right: 4px; border-left-color: red; }', 2],
    ['.a { position: absolute; left: 0; }', 1],
    ['.a { text-align: right; }', 1],
    ['.a { margin-inline-start: 4px; inset-inline-end: 0; text-align: end; }', 0],
    ['.a { transition: left 0.2s; } /* margin-left: 0 */', 0],
  ])('finds the physical sides of %j', (css, count) => {
    expect(physicalSides(css)).toHaveLength(count);
  });

  it('use logical sides everywhere', () => {
    expect(Object.keys(sheets).length).toBeGreaterThan(0);
    const found = Object.entries(sheets).flatMap(([file, css]) => physicalSides(css).map((line) => `${file}:${line}`));
    expect(found).toEqual([]);
  });
});
