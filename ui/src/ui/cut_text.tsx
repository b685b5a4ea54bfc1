// A text in a narrow table cell that ends in an ellipsis when its box is too narrow; hovering it shows the
// whole text. Names the venue typed keep their own direction inside the page's.
import type { ComponentChildren } from 'preact';

/**
 * `text` on one line, cut short with an ellipsis where its box ends, with the whole `text` as its title.
 * `children` (an icon before the text, say) replace the plain text when given.
 */
export function CutText({ text, class: cls, dir, children }: {
  text: string;
  class?: string;
  dir?: 'ltr' | 'auto';
  children?: ComponentChildren;
}) {
  return (
    <span class={cls ? 'cut-text ' + cls : 'cut-text'} title={text} dir={dir}>
      {children ?? <bdi>{text}</bdi>}
    </span>
  );
}
