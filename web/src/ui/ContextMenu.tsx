// The desktop right-click menu: entries, separators, headers, check marks and
// submenus that open on hover. It keeps inside the window and closes on any
// outside press, on scrolling, on Escape and after a choice.

import { useEffect, useState, type MouseEvent } from 'react';

export type MenuItem =
  | { separator: true }
  | { header: true; label: string }
  | { label: string; submenu: MenuItem[] }
  | { label: string; onClick?: () => void; checked?: boolean; disabled?: boolean; danger?: boolean };

export const MENU_WIDTH = 210;
export const MENU_ROW = 32;

/** Where a menu of `count` entries opened at (x, y) stands, and which way its submenus open. */
export function menuPlacement(x: number, y: number, count: number, width: number, height: number) {
  const left = Math.min(x, width - MENU_WIDTH);
  const top = Math.min(Math.max(8, y), height - MENU_ROW * count - 16);
  return { left, top, submenuLeft: left > width - 2 * MENU_WIDTH };
}

const isSeparator = (i: MenuItem): i is { separator: true } => 'separator' in i && i.separator === true;
const isHeader = (i: MenuItem): i is { header: true; label: string } => 'header' in i && i.header === true;
const isSubmenu = (i: MenuItem): i is { label: string; submenu: MenuItem[] } => 'submenu' in i && Array.isArray(i.submenu);

function MenuList(props: { items: MenuItem[]; onClose: () => void; leftward: boolean }) {
  const [openIndex, setOpenIndex] = useState<number | null>(null);
  return (
    <div role="menu" className="min-w-[190px] rounded-lg border border-surface-border bg-surface-panel py-1 text-sm shadow-glow">
      {props.items.map((item, i) => {
        if (isSeparator(item)) return <div key={i} role="separator" className="my-1 border-t border-surface-border" />;
        if (isHeader(item))
          return (
            <div
              key={i}
              className="mb-1 max-w-[240px] truncate border-b border-surface-border px-3 pb-1.5 pt-1 text-xs font-bold text-surface-muted"
            >
              {item.label}
            </div>
          );
        if (isSubmenu(item))
          return (
            <div
              key={i}
              className="relative"
              onMouseEnter={() => setOpenIndex(i)}
              onMouseLeave={() => setOpenIndex((o) => (o === i ? null : o))}
            >
              <div role="menuitem" aria-haspopup="menu" className="flex items-center gap-2 px-3 py-1.5 hover:bg-surface-hover">
                <span className="w-3" />
                <span className="flex-1">{item.label}</span>
                <span className="text-surface-muted">›</span>
              </div>
              {openIndex === i && (
                <div className={`absolute top-[-5px] ${props.leftward ? 'right-full -mr-1' : 'left-full -ml-1'}`}>
                  <MenuList items={item.submenu} onClose={props.onClose} leftward={props.leftward} />
                </div>
              )}
            </div>
          );
        const choose = (e: MouseEvent) => {
          e.stopPropagation();
          if (item.disabled) return;
          item.onClick?.();
          props.onClose();
        };
        return (
          <div
            key={i}
            role="menuitem"
            aria-disabled={item.disabled || undefined}
            onClick={choose}
            className={`flex items-center gap-2 px-3 py-1.5 ${
              item.disabled
                ? 'cursor-default text-surface-faint opacity-60'
                : `cursor-pointer hover:bg-surface-hover ${item.danger ? 'text-red-300' : ''}`
            }`}
          >
            <span className="w-3 text-xs text-prism">{item.checked ? '✓' : ''}</span>
            <span className="flex-1">{item.label}</span>
          </div>
        );
      })}
    </div>
  );
}

export function ContextMenu(props: { x: number; y: number; items: MenuItem[]; onClose: () => void }) {
  const { x, y, items, onClose } = props;
  useEffect(() => {
    const close = () => onClose();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    // Attached a turn later, so the press that opened the menu does not close it.
    const timer = setTimeout(() => {
      window.addEventListener('mousedown', close);
      window.addEventListener('scroll', close, true);
      window.addEventListener('keydown', onKey);
    }, 0);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('mousedown', close);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);
  const place = menuPlacement(x, y, items.length, window.innerWidth, window.innerHeight);
  return (
    <div
      className="fixed z-[60]"
      style={{ left: place.left, top: place.top }}
      onMouseDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => e.preventDefault()}
    >
      <MenuList items={items} onClose={onClose} leftward={place.submenuLeft} />
    </div>
  );
}
