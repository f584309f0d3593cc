// What overlays share: Escape closes only the one on top (a confirmation over
// a sheet over the menu), and the page behind stays still while any of them
// is open. The scroll lock is counted, so overlays may close in any order.

import { useEffect, useRef } from 'react';

const stack: { close: () => void }[] = [];

function onKey(e: KeyboardEvent) {
  if (e.key !== 'Escape' || stack.length === 0) return;
  // Caught before any other handler sees it, so only the top layer reacts.
  e.preventDefault();
  e.stopImmediatePropagation();
  stack[stack.length - 1].close();
}

/** Puts an Escape handler on top of the stack; the returned function takes it off again. */
export function pushEscapeLayer(close: () => void): () => void {
  const layer = { close };
  if (stack.length === 0) window.addEventListener('keydown', onKey, true);
  stack.push(layer);
  return () => {
    const at = stack.indexOf(layer);
    if (at < 0) return;
    stack.splice(at, 1);
    if (stack.length === 0) window.removeEventListener('keydown', onKey, true);
  };
}

/** While `active`, Escape calls the latest `close` — unless a layer opened later sits above. */
export function useEscapeLayer(active: boolean, close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!active) return;
    return pushEscapeLayer(() => latest.current());
  }, [active]);
}

let locks = 0;
let savedOverflow = '';

/** Stops the page from scrolling until every lock taken has been released. */
export function lockPageScroll(): () => void {
  if (locks === 0) {
    savedOverflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
  }
  locks += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    locks -= 1;
    if (locks === 0) document.body.style.overflow = savedOverflow;
  };
}

export function useScrollLock(active: boolean): void {
  useEffect(() => (active ? lockPageScroll() : undefined), [active]);
}
