// The phone layout's building blocks, made for touch: bottom sheets in place
// of dialogs, a windowed list, card thumbnails, menus in a sheet, long press,
// segmented controls and filter chips. Every control is at least 44 px tall.

import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
  type TouchEvent as ReactTouchEvent,
} from 'react';
import { createPortal } from 'react-dom';
import { Check, ChevronLeft, ChevronRight, RotateCw, X } from 'lucide-react';
import type { ImageSize } from '../host/commands';
import type { Card } from '../host/types';
import { usePicture } from './CardImage';
import type { MenuItem } from './ContextMenu';

type ThumbCard = Pick<Card, 'scryfall_id' | 'image_small' | 'image_normal'>;
import { useEscapeLayer, useScrollLock } from './layers';

const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(' ');

/** The phone's card search field, which the "/" key focuses. */
export const PHONE_SEARCH_ID = 'phone-card-search';

// ---- Bottom sheet -------------------------------------------------------------------------

export interface BottomSheetProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  footer?: ReactNode;
  fullHeight?: boolean;
  children?: ReactNode;
}

export function BottomSheet({ open, onClose, title, footer, fullHeight = false, children }: BottomSheetProps) {
  const titleId = useId();
  useEscapeLayer(open, onClose);
  useScrollLock(open);
  if (!open) return null;
  // Nothing hides behind the home indicator.
  const bottomPad = { paddingBottom: 'max(4.5rem, env(safe-area-inset-bottom))' };
  return createPortal(
    <div className="fixed inset-0 z-40 flex flex-col justify-end" data-testid="bottom-sheet">
      <button type="button" aria-label="Close" className="absolute inset-0 bg-black/60" onClick={onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={title ? titleId : undefined}
        className={cx(
          'tq-sheet relative flex w-full flex-col border-t border-surface-border bg-surface-panel shadow-panel',
          fullHeight ? 'h-[100dvh]' : 'max-h-[88vh] rounded-t-2xl',
        )}
        style={fullHeight ? { paddingTop: 'env(safe-area-inset-top)' } : undefined}
      >
        <div className="flex shrink-0 justify-center pb-1 pt-2.5" aria-hidden="true">
          <span className="h-1.5 w-10 rounded-full bg-surface-border" />
        </div>
        {title && (
          <div className="flex shrink-0 items-center gap-2 pl-4 pr-1.5">
            <h2 id={titleId} className="min-w-0 flex-1 truncate font-display text-lg font-semibold">
              {title}
            </h2>
            <button
              type="button"
              aria-label="Close"
              className="flex h-11 w-11 shrink-0 items-center justify-center rounded-full text-surface-muted active:bg-surface-hover"
              onClick={onClose}
            >
              <X size={20} />
            </button>
          </div>
        )}
        {fullHeight ? (
          <div className="flex min-h-0 flex-1 flex-col">{children}</div>
        ) : (
          <div className="min-h-0 flex-1 overflow-y-auto overscroll-contain" style={footer ? undefined : bottomPad}>
            {children}
          </div>
        )}
        {footer && (
          <div className="shrink-0 border-t border-surface-border/70 px-4 pt-3" style={bottomPad}>
            {footer}
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}

// ---- Virtual list -------------------------------------------------------------------------

/** Until the list has been measured, its height counts as this. */
export const UNMEASURED_HEIGHT = 800;

/** The rows [first, end) to draw: those in view, and `overscan` more above and below. */
export function listWindow(scrollTop: number, height: number, rowHeight: number, count: number, overscan: number) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const shown = Math.ceil(height / rowHeight) + 2 * overscan;
  return { first, end: Math.min(count, first + shown) };
}

export interface VirtualListProps<T> {
  items: readonly T[];
  rowHeight: number;
  overscan?: number;
  renderRow: (item: T, index: number) => ReactNode;
  empty?: ReactNode;
  className?: string;
  label?: string;
}

export function VirtualList<T>({ items, rowHeight, overscan = 6, renderRow, empty, className, label }: VirtualListProps<T>) {
  const box = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(UNMEASURED_HEIGHT);
  // Only the first drawn row is kept in state: scroll events inside one row cost no render.
  const [top, setTop] = useState(0);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      if (el.clientHeight > 0) setHeight(el.clientHeight);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const onScroll = useCallback(() => {
    const el = box.current;
    if (el) setTop(Math.floor(el.scrollTop / rowHeight) * rowHeight);
  }, [rowHeight]);

  const { first, end } = listWindow(top, height, rowHeight, items.length, overscan);
  const rows: ReactNode[] = [];
  for (let i = first; i < end; i += 1) {
    rows.push(
      <div key={i} style={{ height: rowHeight }} role="listitem">
        {renderRow(items[i], i)}
      </div>,
    );
  }
  return (
    <div
      ref={box}
      className={cx('min-h-0 overflow-y-auto overscroll-contain', className)}
      onScroll={onScroll}
      data-testid="virtual-list"
    >
      {items.length === 0 && empty !== undefined ? (
        empty
      ) : (
        <div role="list" aria-label={label} className="relative" style={{ height: items.length * rowHeight }}>
          <div className="absolute inset-x-0" style={{ top: first * rowHeight }}>
            {rows}
          </div>
        </div>
      )}
    </div>
  );
}

// ---- Card thumbnail -----------------------------------------------------------------------

/**
 * A card picture in the card's 1 : 1.4 proportion, loaded lazily through the
 * host's image cache. Without a picture, or once it fails, an empty box of the
 * same size stands in.
 */
export function CardThumb(props: { card: ThumbCard; size?: ImageSize; alt?: string; className?: string; eager?: boolean }) {
  const { shown, failed, fail } = usePicture(props.card, props.size ?? 'small');
  const size = cx('aspect-[1/1.4] shrink-0 rounded-md border border-surface-border', props.className ?? 'w-12');
  if (!shown || failed) return <span className={cx(size, 'block bg-surface-panel2')} aria-hidden="true" />;
  return (
    <img
      src={shown}
      alt={props.alt ?? ''}
      loading={props.eager ? 'eager' : 'lazy'}
      draggable={false}
      className={cx(size, 'bg-surface-panel2 object-cover')}
      onError={fail}
    />
  );
}

// ---- Sheet menu ---------------------------------------------------------------------------

type Entry = MenuItem;
const isSeparator = (e: Entry): e is { separator: true } => 'separator' in e && e.separator === true;
const isHeader = (e: Entry) => 'header' in e && e.header === true;
const submenuOf = (e: Entry): Entry[] | null => ('submenu' in e && Array.isArray(e.submenu) ? e.submenu : null);

export function SheetMenu(props: { open: boolean; onClose: () => void; items: Entry[]; title?: ReactNode }) {
  const { open, onClose, items } = props;
  const [sub, setSub] = useState<{ label: string; items: Entry[] } | null>(null);
  const close = useCallback(() => {
    setSub(null);
    onClose();
  }, [onClose]);
  const shown = (sub ? sub.items : items).filter((e) => !isHeader(e));
  const row = 'flex min-h-12 w-full items-center gap-3 px-4 text-left text-[15px]';
  return (
    <BottomSheet open={open} onClose={close} title={sub ? sub.label : props.title}>
      <div role="menu" className="pb-2">
        {sub && (
          <button type="button" role="menuitem" className={cx(row, 'text-surface-muted active:bg-surface-hover')} onClick={() => setSub(null)}>
            <ChevronLeft size={18} /> Back
          </button>
        )}
        {shown.map((entry, i) => {
          if (isSeparator(entry)) return <div key={i} role="separator" className="my-1 border-t border-surface-border/70" />;
          const label = 'label' in entry ? entry.label : '';
          const nested = submenuOf(entry);
          const action = nested ? null : (entry as { onClick?: () => void; checked?: boolean; disabled?: boolean; danger?: boolean });
          const disabled = !!action?.disabled;
          const choose = () => {
            if (nested) {
              setSub({ label, items: nested });
              return;
            }
            if (disabled) return;
            // The sheet goes first, so whatever the action opens is not covered by it.
            close();
            action?.onClick?.();
          };
          return (
            <button
              key={i}
              type="button"
              role="menuitem"
              aria-disabled={disabled || undefined}
              aria-haspopup={nested ? 'menu' : undefined}
              className={cx(
                row,
                disabled ? 'text-surface-faint opacity-60' : 'active:bg-surface-hover',
                action?.danger && !disabled && 'text-red-300',
              )}
              onClick={choose}
            >
              <span className="flex w-5 shrink-0 justify-center text-prism">{action?.checked ? <Check size={17} /> : null}</span>
              <span className="min-w-0 flex-1 truncate">{label}</span>
              {nested && <ChevronRight size={18} className="shrink-0 text-surface-muted" />}
            </button>
          );
        })}
      </div>
    </BottomSheet>
  );
}

// ---- Long press ---------------------------------------------------------------------------

export const LONG_PRESS_MS = 500;
/** A finger that wanders further than this (in x or in y) is scrolling, not pressing. */
export const LONG_PRESS_SLOP_PX = 10;

export interface LongPressHandlers {
  onTouchStart: (e: ReactTouchEvent) => void;
  onTouchMove: (e: ReactTouchEvent) => void;
  onTouchEnd: (e: ReactTouchEvent) => void;
  onTouchCancel: () => void;
  onContextMenu: (e: ReactMouseEvent) => void;
}

export function useLongPress(action: () => void, delayMs: number = LONG_PRESS_MS): LongPressHandlers {
  const latest = useRef(action);
  latest.current = action;
  const state = useRef({ timer: 0 as ReturnType<typeof setTimeout> | 0, fired: false, touching: false, x: 0, y: 0 });

  const cancel = () => {
    const s = state.current;
    if (s.timer) clearTimeout(s.timer);
    s.timer = 0;
  };
  const fire = () => {
    state.current.timer = 0;
    state.current.fired = true;
    latest.current();
  };
  useEffect(() => cancel, []);

  return {
    onTouchStart(e) {
      const t = e.touches[0];
      if (!t) return;
      cancel();
      const s = state.current;
      s.fired = false;
      s.touching = true;
      s.x = t.clientX;
      s.y = t.clientY;
      s.timer = setTimeout(fire, delayMs);
    },
    onTouchMove(e) {
      const t = e.touches[0];
      const s = state.current;
      if (t && (Math.abs(t.clientX - s.x) > LONG_PRESS_SLOP_PX || Math.abs(t.clientY - s.y) > LONG_PRESS_SLOP_PX)) cancel();
    },
    onTouchEnd(e) {
      cancel();
      const s = state.current;
      s.touching = false;
      if (s.fired) {
        // The release of a long press is not also a tap.
        e.preventDefault();
        e.stopPropagation();
        s.fired = false;
      }
    },
    onTouchCancel() {
      cancel();
      state.current.touching = false;
    },
    onContextMenu(e) {
      e.preventDefault();
      const s = state.current;
      // A phone raises its own long-press menu while the finger is down: that press counts once.
      if (s.touching) {
        if (s.fired) return;
        cancel();
        fire();
        return;
      }
      latest.current();
    },
  };
}

// ---- Segmented control and filter chip ----------------------------------------------------

export interface SegmentOption {
  key: string;
  label: string;
  icon?: ReactNode;
}

export function SegmentedControl(props: { value: string; options: SegmentOption[]; onChange: (key: string) => void; label: string }) {
  return (
    <div role="radiogroup" aria-label={props.label} className="inline-flex rounded-xl border border-surface-border bg-surface-panel2 p-0.5">
      {props.options.map((o) => {
        const on = o.key === props.value;
        return (
          <button
            key={o.key}
            type="button"
            role="radio"
            aria-checked={on}
            aria-label={o.label}
            title={o.label}
            className={cx(
              'flex min-h-11 min-w-11 items-center justify-center gap-1.5 rounded-[10px] px-3 text-sm font-medium',
              on ? 'bg-prism text-[#0b0e14]' : 'text-surface-muted',
            )}
            onClick={() => props.onChange(o.key)}
          >
            {o.icon ?? o.label}
          </button>
        );
      })}
    </div>
  );
}

export function FilterChip(props: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={props.active}
      className={cx(
        'inline-flex min-h-11 items-center gap-1.5 rounded-full border px-4 text-sm',
        props.active ? 'border-prism/60 bg-prism/15 text-prism' : 'border-surface-border bg-surface-panel2 text-surface-muted',
      )}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

// ---- Load failure -------------------------------------------------------------------------

/** What a phone page shows in place of its list when the list could not be read. */
export function LoadFailed(props: { what: string; error: string; onRetry: () => void; busy?: boolean }) {
  return (
    <div role="alert" className="flex flex-col items-center px-6 py-12 text-center">
      <p className="font-medium text-red-300">Could not load {props.what}.</p>
      <p className="selectable mt-2 max-w-sm break-words text-sm text-surface-muted">{props.error}</p>
      <button type="button" className="btn-ghost mt-5 min-h-11 px-6" disabled={props.busy} onClick={props.onRetry}>
        <RotateCw size={16} className={props.busy ? 'animate-spin' : ''} /> Try again
      </button>
    </div>
  );
}

/** A phone page's title row; it leaves room at the left for the shell's floating menu button. */
export function PhoneHeader(props: { title: ReactNode; sub?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="flex min-h-[52px] shrink-0 items-center gap-2 pl-16 pr-3 pt-2">
      <div className="min-w-0 flex-1">
        <h1 className="truncate font-display text-2xl font-semibold leading-tight">{props.title}</h1>
        {props.sub && <p className="text-xs text-surface-muted">{props.sub}</p>}
      </div>
      {props.actions}
    </header>
  );
}
