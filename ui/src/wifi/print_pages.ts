// Tables on printed A4 pages. WebKitGTK, the desktop window's engine, repeats no table header on a new page and
// cuts a row where a page ends, so a printed table is laid out on pages here: its rows are measured at the printed
// page's width and cut into one table per page, each with its own header row.
import type { PrintPaper } from './print';

/**
 * CSS pixels per millimetre of a printed page. WebKit lays a printed page out 1.25 CSS pixels per point of the
 * paper's printable area, then scales the page down onto the paper (so 1 CSS pixel prints as 0.8 pt).
 */
export const PRINT_PX_PER_MM = (72 / 25.4) * 1.25;

/** What a page leaves unused, for the rounding of row heights and the table's outer border. */
export const PAGE_SLACK = 0.03;

/** The printable area of the paper in CSS pixels as WebKit lays it out. */
export function printableArea(paper: PrintPaper): { width: number; height: number } {
  return {
    width: (paper.width_mm - 2 * paper.margin_mm) * PRINT_PX_PER_MM,
    height: (paper.height_mm - 2 * paper.margin_mm) * PRINT_PX_PER_MM,
  };
}

/**
 * Cuts rows into pages: each page holds the header row (`head` high) and as many whole rows as fit in `page`; the
 * first page also holds what stands before the table (`lead` high). A row taller than a page gets a page of its
 * own. Gives the row indexes of every page; no page is without a row.
 */
export function cutPages(rows: readonly number[], head: number, lead: number, page: number): number[][] {
  const room = page * (1 - PAGE_SLACK);
  const pages: number[][] = [];
  let current: number[] = [];
  let used = lead + head;
  rows.forEach((height, i) => {
    if (current.length > 0 && used + height > room) {
      pages.push(current);
      current = [];
      used = head;
    }
    current.push(i);
    used += height;
  });
  if (current.length > 0) pages.push(current);
  return pages;
}

/**
 * Measures the print block `root` (what stands before its table, the table's header row and each body row) laid
 * out at the printed page's width, off the screen, and cuts its rows into pages of the paper. `root` holds one
 * table with all the rows while it is measured.
 */
export function measurePages(root: HTMLElement, paper: PrintPaper): number[][] {
  const area = printableArea(paper);
  root.classList.add('print-measure');
  root.style.width = area.width + 'px';
  try {
    const table = root.querySelector('table');
    if (!table) return [];
    const top = root.getBoundingClientRect().top;
    const lead = table.getBoundingClientRect().top - top;
    const head = table.tHead ? table.tHead.getBoundingClientRect().height : 0;
    const body = table.tBodies[0];
    const rows = body ? Array.from(body.rows, (r) => r.getBoundingClientRect().height) : [];
    return cutPages(rows, head, lead, area.height);
  } finally {
    root.classList.remove('print-measure');
    root.style.width = '';
  }
}

/** Lets the page draw what was just set before it is measured or printed. */
export const drawn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
