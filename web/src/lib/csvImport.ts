// What a collection CSV import says of the rows it could not read: the
// import report and the drop toast both name them, so that no row goes
// missing without a word.

import type { CsvImportResult } from '../host/types';

/** The most line numbers a sentence names; the rest are counted. */
export const LINES_NAMED = 10;

/**
 * "2 rows could not be read and were not imported (lines 6 and 8)." — or
 * null when every row was read. The host lists at most the first thousand
 * lines; the count covers them all.
 */
export function unreadableRowsText(result: Pick<CsvImportResult, 'unreadable_rows' | 'unreadable_lines'>): string | null {
  const count = result.unreadable_rows ?? 0;
  if (count <= 0) return null;
  const lines = (result.unreadable_lines ?? []).slice(0, Math.min(LINES_NAMED, count));
  const rows = count === 1 ? '1 row could not be read and was' : `${count} rows could not be read and were`;
  if (lines.length === 0) return `${rows} not imported.`;
  const rest = count - lines.length;
  const named =
    rest > 0
      ? `${lines.join(', ')} and ${rest} more`
      : lines.length === 1
        ? `${lines[0]}`
        : `${lines.slice(0, -1).join(', ')} and ${lines[lines.length - 1]}`;
  return `${rows} not imported (line${lines.length === 1 && rest === 0 ? '' : 's'} ${named}).`;
}
