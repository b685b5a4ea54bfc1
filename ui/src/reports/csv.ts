// Spreadsheet-safe CSV text: every cell quoted, formula starters defused, rows joined by CR LF. Used by every
// screen that exports a table.

const FORMULA_START = /^[=+\-@\t\r]/;

/** One cell: a missing value is empty; a text a spreadsheet would run as a formula gets an apostrophe first. */
export function csvCell(value: unknown): string {
  let text = value === null || value === undefined ? '' : String(value);
  if (FORMULA_START.test(text)) text = "'" + text;
  return '"' + text.replaceAll('"', '""') + '"';
}

/** The separator for a language: ";" where the decimal sign is a comma (so numbers stay one cell), else ",". */
export function csvSeparator(lang: string): string {
  let decimal = '.';
  try {
    decimal = new Intl.NumberFormat(lang).formatToParts(1.5).find((p) => p.type === 'decimal')?.value ?? '.';
  } catch {
    // an unknown language tag: the English form
  }
  return decimal === ',' ? ';' : ',';
}

/** The CSV text of a header row and data rows; no line end after the last row. */
export function csvText(header: readonly unknown[], rows: readonly (readonly unknown[])[], separator: string): string {
  const lines = new Array<string>(rows.length + 1);
  lines[0] = header.map(csvCell).join(separator);
  for (let i = 0; i < rows.length; i++) lines[i + 1] = rows[i]!.map(csvCell).join(separator);
  return lines.join('\r\n');
}

/** The file's contents: the CSV text behind a byte order mark, so spreadsheets read it as UTF-8. */
export function csvFile(header: readonly unknown[], rows: readonly (readonly unknown[])[], separator: string): string {
  return '\uFEFF' + csvText(header, rows, separator);
}
