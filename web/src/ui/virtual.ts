// Windowed rendering for long lists of fixed-height rows inside the page's
// scrolling body: only the rows in view (and a margin) are in the document.

import { useEffect, useLayoutEffect, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';

export interface RowRange {
  start: number;
  end: number;
}

/** Rows shown before the page has a layout to measure (tests, a hidden panel). */
export const UNMEASURED_ROWS = 60;

/**
 * The rows [start, end) to draw: those between the scroller's top and bottom
 * edge, widened by `overscan` rows each side. `listTop` is where the list
 * begins inside the scroller's content.
 */
export function visibleRange(
  scrollTop: number,
  viewport: number,
  listTop: number,
  rowHeight: number,
  count: number,
  overscan: number,
): RowRange {
  if (viewport <= 0) return { start: 0, end: Math.min(count, UNMEASURED_ROWS) };
  const first = Math.floor((scrollTop - listTop) / rowHeight);
  const last = Math.ceil((scrollTop + viewport - listTop) / rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.min(count, Math.max(start, last + overscan));
  return { start, end };
}

function scrollerOf(el: HTMLElement): HTMLElement {
  return (el.closest('[data-scroll-body]') as HTMLElement | null) ?? document.documentElement;
}

/** The window of `count` rows of `rowHeight` pixels in the list at `ref`, with the space to leave above and below it. */
export function useVirtualRows(ref: RefObject<HTMLElement | null>, count: number, rowHeight: number, overscan = 10) {
  const [range, setRange] = useState<RowRange>(() => ({ start: 0, end: Math.min(count, UNMEASURED_ROWS) }));

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const scroller = scrollerOf(el);
    let frame = 0;
    const measure = (sync: boolean) => {
      frame = 0;
      const listTop = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const next = visibleRange(scroller.scrollTop, scroller.clientHeight, listTop, rowHeight, count, overscan);
      const apply = () => setRange((prev) => (prev.start === next.start && prev.end === next.end ? prev : next));
      // Drawn in the same frame as the scroll, so fast scrolling never shows an empty band.
      if (sync) flushSync(apply);
      else apply();
    };
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(() => measure(true));
    };
    measure(false);
    scroller.addEventListener('scroll', onScroll, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onScroll);
    // The list moves when panels above it open or close: watch the content as well as the window.
    resize?.observe(scroller);
    if (scroller.firstElementChild) resize?.observe(scroller.firstElementChild);
    return () => {
      cancelAnimationFrame(frame);
      scroller.removeEventListener('scroll', onScroll);
      resize?.disconnect();
    };
  }, [ref, count, rowHeight, overscan]);

  const start = Math.min(range.start, count);
  const end = Math.min(range.end, count);
  return { start, end, before: start * rowHeight, after: Math.max(0, count - end) * rowHeight };
}

/** How long a scroller must stay still to count as at rest. */
export const SCROLL_REST_MS = 150;

/**
 * False from the first scroll of the list's scroller until it has been still
 * for `SCROLL_REST_MS`; true otherwise. Lists draw their rows more cheaply
 * while it is false.
 */
export function useScrollRest(ref: RefObject<HTMLElement | null>): boolean {
  const [resting, setResting] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const scroller = scrollerOf(el);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onScroll = () => {
      setResting(false);
      clearTimeout(timer);
      timer = setTimeout(() => setResting(true), SCROLL_REST_MS);
    };
    scroller.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      clearTimeout(timer);
      scroller.removeEventListener('scroll', onScroll);
    };
  }, [ref]);
  return resting;
}
