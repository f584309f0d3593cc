// A page-wide note that the user's data changed somewhere else (a drop
// import, the card detail's additions), so a page showing that data reloads.

import { useEffect, useRef } from 'react';

export type DataArea = 'collection' | 'wishlist' | 'matches';

const EVENT = 'tq:data-changed';

export function notifyDataChanged(area: DataArea): void {
  window.dispatchEvent(new CustomEvent<DataArea>(EVENT, { detail: area }));
}

export function useDataChanged(area: DataArea, onChange: () => void): void {
  const handler = useRef(onChange);
  handler.current = onChange;
  useEffect(() => {
    const listener = (e: Event) => {
      if ((e as CustomEvent<DataArea>).detail === area) handler.current();
    };
    window.addEventListener(EVENT, listener);
    return () => window.removeEventListener(EVENT, listener);
  }, [area]);
}
