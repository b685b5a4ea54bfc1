// Short labels in narrow places (the navigation rail): a line may break only between words, and a label whose
// longest word is still wider than its box is drawn smaller until it fits, so no word is ever split.
import { Fragment } from 'preact';

const segmenters = new Map<string, Intl.Segmenter>();

/** The words of `text` in `lang` with their spaces and signs, each break between words marked. */
export function wordRuns(text: string, lang: string): string[] {
  if (typeof Intl === 'undefined' || typeof Intl.Segmenter !== 'function') return [text];
  let segmenter = segmenters.get(lang);
  if (!segmenter) {
    segmenter = new Intl.Segmenter(lang, { granularity: 'word' });
    segmenters.set(lang, segmenter);
  }
  const runs: string[] = [];
  for (const s of segmenter.segment(text)) {
    // Signs and spaces stay with the word before them, so a line never starts with a closing sign.
    if (runs.length > 0 && !s.isWordLike) runs[runs.length - 1] += s.segment;
    else runs.push(s.segment);
  }
  return runs;
}

/** `text` with a break opportunity between its words only; the style sheet forbids breaks elsewhere (`.words`). */
export function Words({ text, lang }: { text: string; lang: string }) {
  const runs = wordRuns(text, lang);
  return (
    <>
      {runs.map((run, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {run}
        </Fragment>
      ))}
    </>
  );
}

/** The smallest font size a label is shrunk to. */
export const SMALLEST_PX = 9;

/** Shrinks each element in `labels` one pixel at a time while its content is wider than its box. */
export function shrinkToFit(labels: Iterable<HTMLElement>): void {
  for (const el of labels) {
    el.style.fontSize = '';
    let size = parseFloat(getComputedStyle(el).fontSize);
    while (el.scrollWidth > el.clientWidth + 0.5 && size > SMALLEST_PX) {
      size -= 1;
      el.style.fontSize = size + 'px';
    }
  }
}
