// One floating picture for the whole window: resting the pointer on anything
// marked with `data-card-image` shows that card large beside the pointer.
// Where the element also names its printing (`data-card-id`), the picture
// comes through the host's image cache, as the card pictures themselves do.

import { useEffect, useRef } from 'react';
import { pictureUrl } from './CardImage';

export const PREVIEW_WIDTH = 366;
export const PREVIEW_HEIGHT = 512;
const OFFSET = 24;
const MARGIN = 12;

/** Where the preview's top-left corner goes for a pointer at (x, y). */
export function previewPosition(x: number, y: number, width: number, height: number) {
  let left = x + OFFSET;
  if (left + PREVIEW_WIDTH + MARGIN > width) left = x - OFFSET - PREVIEW_WIDTH;
  const top = Math.min(Math.max(y - PREVIEW_HEIGHT / 2, MARGIN), height - PREVIEW_HEIGHT - MARGIN);
  return { left, top };
}

export function CardHoverPreview() {
  const box = useRef<HTMLDivElement>(null);
  const img = useRef<HTMLImageElement>(null);
  const shownUrl = useRef<string | null>(null);

  useEffect(() => {
    const hide = () => {
      shownUrl.current = null;
      if (box.current) box.current.style.display = 'none';
    };
    const onMove = (e: MouseEvent) => {
      const target = e.target instanceof Element ? e.target.closest('[data-card-image]') : null;
      const url = target?.getAttribute('data-card-image');
      if (!url) {
        if (shownUrl.current !== null) hide();
        return;
      }
      if (!box.current || !img.current) return;
      if (url !== shownUrl.current) {
        shownUrl.current = url;
        box.current.style.display = 'none';
        const id = target?.getAttribute('data-card-id');
        const show = (src: string) => {
          if (shownUrl.current !== url || !box.current || !img.current) return;
          img.current.src = src;
          box.current.style.display = 'block';
        };
        if (id) pictureUrl(id, 'normal', url).then(show);
        else show(url);
      }
      const { left, top } = previewPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight);
      box.current.style.transform = `translate(${left}px, ${top}px)`;
    };
    const onLeave = (e: MouseEvent) => {
      if (!e.relatedTarget) hide();
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseout', onLeave);
    window.addEventListener('blur', hide);
    window.addEventListener('scroll', hide, true);
    // A press, a key or a drag usually opens something over the card: the preview steps aside.
    const dismissals = ['mousedown', 'keydown', 'dragenter'] as const;
    for (const type of dismissals) window.addEventListener(type, hide, true);
    return () => {
      for (const type of dismissals) window.removeEventListener(type, hide, true);
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseout', onLeave);
      window.removeEventListener('blur', hide);
      window.removeEventListener('scroll', hide, true);
    };
  }, []);

  return (
    <div
      ref={box}
      className="pointer-events-none fixed left-0 top-0 z-[90] hidden overflow-hidden rounded-[18px] shadow-[0_24px_60px_rgba(0,0,0,.6)]"
      style={{ width: PREVIEW_WIDTH, height: PREVIEW_HEIGHT }}
      aria-hidden="true"
      data-testid="card-hover-preview"
    >
      <img
        ref={img}
        alt=""
        className="h-full w-full object-cover"
        onError={(e) => {
          // A picture that cannot load shows nothing rather than a broken frame.
          if (e.currentTarget.parentElement) e.currentTarget.parentElement.style.display = 'none';
        }}
      />
    </div>
  );
}
