import { describe, expect, it } from 'vitest';
import { unreadableRowsText } from './csvImport';

describe('unreadableRowsText', () => {
  const twelve = [3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610];
  it.each([
    [{}, null],
    [{ unreadable_rows: 0, unreadable_lines: [] }, null],
    [{ unreadable_rows: 1, unreadable_lines: [6] }, '1 row could not be read and was not imported (line 6).'],
    [{ unreadable_rows: 2, unreadable_lines: [6, 8] }, '2 rows could not be read and were not imported (lines 6 and 8).'],
    [
      { unreadable_rows: 3, unreadable_lines: [2, 4, 9] },
      '3 rows could not be read and were not imported (lines 2, 4 and 9).',
    ],
    // Past ten lines, and past the thousand the host lists, the rest are counted.
    [
      { unreadable_rows: 12, unreadable_lines: twelve },
      '12 rows could not be read and were not imported (lines 3, 5, 8, 13, 21, 34, 55, 89, 144, 233 and 2 more).',
    ],
    [{ unreadable_rows: 1500, unreadable_lines: [7] }, '1500 rows could not be read and were not imported (lines 7 and 1499 more).'],
    [{ unreadable_rows: 2 }, '2 rows could not be read and were not imported.'],
  ])('%j', (result, expected) => {
    expect(unreadableRowsText(result)).toBe(expected);
  });
});
