// One floating picture for the whole window: resting the pointer on anything
// marked with `data-card-image` shows that card large beside the pointer.

import { useEffect, useRef } from 'react';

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
        img.current.src = url;
        box.current.style.display = 'block';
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
    return () => {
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
    >
      <img ref={img} alt="" className="h-full w-full object-cover" />
    </div>
  );
}
