// A printed table cut into pages (see print_pages.ts): one table per page, each with the header row. Without pages
// yet, one table with every row, as it is measured.
import type { ComponentChildren } from 'preact';
import './paged_table.css';

export function PagedTable({ pages, head, rows }: {
  pages: number[][] | null;
  head: ComponentChildren;
  rows: ComponentChildren[];
}) {
  const groups = pages ?? [rows.map((_, i) => i)];
  return (
    <>
      {groups.map((group, p) => (
        <div class="print-table-page" key={p}>
          <table>
            <thead>{head}</thead>
            <tbody>{group.map((i) => rows[i])}</tbody>
          </table>
        </div>
      ))}
    </>
  );
}
