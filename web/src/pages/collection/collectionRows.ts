// The rows of the collection as the pages that list them load them: a first
// page, drawn at once, while every row is on its way, each a lean record. A
// collection of tens of thousands of rows is a message of megabytes even so,
// which takes a while to arrive and to read; the first rows need not wait.

import { useCallback, useRef, useState } from 'react';
import { listCollection } from '../../host/commands';
import type { CollectionRow } from '../../host/types';

/** Enough rows to fill any window while the rest come. */
export const FIRST_PAGE = 200;

export interface ShownRows {
  /** None until the first answer. */
  rows: CollectionRow[] | null;
  /** False while only the first page is shown and the rest are on their way. */
  complete: boolean;
  /** The filter the rows were asked for. */
  filter: string | null;
}

/**
 * A list's rows and their load. `load(filter, alongside)` asks for them;
 * `alongside` is called once the first call is sent, so the calls it makes
 * are answered before the whole list, and is given a test of whether this
 * load is still the latest. A first page shows once `alongside` is done too,
 * so that what it shows (totals above the list) does not push the rows down
 * after they are drawn. `load` resolves true once this load's rows are all
 * shown, false when a later load took its place (its answers are dropped);
 * it rejects with the first failure of the rows or of `alongside`, and the
 * rows shown stay.
 */
export function useCollectionRows() {
  const [shown, setShown] = useState<ShownRows>({ rows: null, complete: false, filter: null });
  const shownRef = useRef(shown);
  shownRef.current = shown;
  const latest = useRef(0);

  const load = useCallback(async (filter: string | null, alongside?: (isLatest: () => boolean) => Promise<unknown>) => {
    const load = ++latest.current;
    const isLatest = () => latest.current === load;
    const show = (next: ShownRows) => {
      if (!isLatest()) return;
      shownRef.current = next;
      setShown(next);
    };
    // A whole list of this filter on screen stays until the new one has come,
    // rather than shrink to a page under the reader's eyes.
    const now = shownRef.current;
    const keep = now.complete && now.filter === filter && now.rows !== null && now.rows.length >= FIRST_PAGE;
    const page = keep ? null : listCollection(filter, { lean: true, limit: FIRST_PAGE });
    const side = alongside ? alongside(isLatest) : null;
    const rows = (async () => {
      if (page) {
        const first = await page;
        await side;
        // Fewer than a page: that is every row.
        const complete = first.length < FIRST_PAGE;
        show({ rows: first, complete, filter });
        if (complete || !isLatest()) return;
      }
      show({ rows: await listCollection(filter, { lean: true }), complete: true, filter });
    })();
    try {
      await Promise.all([rows, side]);
    } catch (err) {
      if (!isLatest()) return false;
      throw err;
    }
    return isLatest();
  }, []);

  return { ...shown, load };
}
