import { describe, expect, it } from 'vitest';
import { wordRuns } from './words';

describe('word runs of a label', () => {
  it.each([
    ['en', 'Local network', ['Local ', 'network']],
    ['de', 'Einstellungen', ['Einstellungen']],
    ['en', 'Wi-Fi', ['Wi-', 'Fi']],
  ])('%s "%s"', (lang, text, runs) => {
    expect(wordRuns(text, lang)).toEqual(runs);
  });

  it('keeps a Japanese word whole and breaks only between words', () => {
    const runs = wordRuns('インターネット', 'ja');
    expect(runs.join('')).toBe('インターネット');
    expect(runs).toContain('インターネット');
  });
});
