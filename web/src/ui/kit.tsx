// The shared building blocks of the desktop pages: page header and body,
// panels, stat cards, badges, spinners, empty states, the modal, the error
// banner, link buttons, mana symbols, colour dots and the disclaimer.

import { useId, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { useInvites } from '../cloud/invites';
import { errorText } from '../host/bridge';
import { openUrl } from '../host/plugins';
import { useEscapeLayer } from './layers';
import { toast } from './toast';

export const MTG_COLORS: Readonly<Record<string, { hex: string; name: string }>> = {
  W: { hex: '#f5f0d6', name: 'White' },
  U: { hex: '#3b82f6', name: 'Blue' },
  B: { hex: '#4b4b57', name: 'Black' },
  R: { hex: '#ef4444', name: 'Red' },
  G: { hex: '#22c55e', name: 'Green' },
  C: { hex: '#9ca3af', name: 'Colorless' },
};

/** The deck formats offered until the host's game list arrives. */
export const DEFAULT_FORMATS: readonly string[] = [
  'commander',
  'standard',
  'modern',
  'pioneer',
  'legacy',
  'vintage',
  'pauper',
  'casual',
];

export const DISCLAIMER =
  'Corvalunde is unofficial. It is not produced, endorsed, supported or affiliated with Wizards of the Coast, ' +
  'The Pokémon Company, Konami, Disney or Ravensburger. Card names, images and symbols are the property of their ' +
  'respective owners.';

const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(' ');

export function PageHeader(props: { title: ReactNode; subtitle?: ReactNode; actions?: ReactNode }) {
  // The invitation card lies over the window's top right corner: while it shows, the header keeps
  // its actions clear of it, to its left in a wide window and under it in a narrow one.
  const invited = useInvites().fresh.length > 0;
  return (
    // Wraps once the title would get less than its basis, so that in a narrow window the actions move under it
    // instead of squeezing it to a word a line.
    <header
      className={cx(
        'flex shrink-0 flex-wrap items-end justify-between gap-4 border-b border-surface-border/60 px-8 pb-5 pt-7',
        invited && 'max-lg:pt-44 lg:pr-[23rem]',
      )}
    >
      <div className="min-w-0 flex-1 basis-48">
        <h1 className="font-display text-2xl font-semibold tracking-tight">{props.title}</h1>
        {props.subtitle && <p className="mt-1 text-sm text-surface-muted">{props.subtitle}</p>}
      </div>
      {props.actions && <div className="flex flex-wrap items-center gap-2">{props.actions}</div>}
    </header>
  );
}

export function PageBody(props: { children: ReactNode; className?: string }) {
  return (
    <div data-scroll-body className={cx('min-h-0 flex-1 overflow-y-auto px-8 py-6', props.className)}>
      {props.children}
    </div>
  );
}

/** A framed section. `flush` lets lists and tables run to the panel's edges under a padded header. */
export function Panel(props: {
  children?: ReactNode;
  className?: string;
  title?: ReactNode;
  action?: ReactNode;
  flush?: boolean;
}) {
  const { children, className, title, action, flush } = props;
  return (
    <section className={cx('panel', flush ? 'overflow-hidden' : 'p-5', className)}>
      {(title || action) && (
        <div className={cx('flex flex-wrap items-center justify-between gap-3', flush ? 'border-b border-surface-border/60 px-5 py-3.5' : 'mb-4')}>
          {title && (
            <h2 className="text-xs font-semibold uppercase tracking-[0.12em] text-surface-muted">{title}</h2>
          )}
          {action && <div className="flex flex-wrap items-center gap-2">{action}</div>}
        </div>
      )}
      {children}
    </section>
  );
}

export function StatCard(props: { label: ReactNode; value: ReactNode; sub?: ReactNode; accent?: boolean; icon?: ReactNode }) {
  return (
    <div className={cx('panel p-4', props.accent && 'ring-1 ring-prism/50')}>
      <div className="flex items-center justify-between text-xs font-semibold uppercase tracking-[0.12em] text-surface-muted">
        <span>{props.label}</span>
        {props.icon}
      </div>
      <div className={cx('mt-2 font-display text-2xl font-semibold tabular-nums', props.accent && 'text-prism')}>
        {props.value}
      </div>
      {props.sub && <div className="mt-1 text-xs text-surface-muted">{props.sub}</div>}
    </div>
  );
}

export type BadgeTone = 'default' | 'good' | 'bad' | 'warn';

const BADGE_TONES: Record<BadgeTone, string> = {
  default: 'border-surface-border bg-surface-panel2 text-surface-muted',
  good: 'border-emerald-500/40 bg-emerald-500/10 text-emerald-300',
  bad: 'border-red-500/40 bg-red-500/10 text-red-300',
  warn: 'border-amber-400/40 bg-amber-400/10 text-amber-300',
};

export function Badge(props: { children: ReactNode; tone?: BadgeTone }) {
  return (
    <span
      className={cx(
        'inline-flex items-center gap-1 rounded-md border px-1.5 py-0.5 text-2xs font-medium',
        BADGE_TONES[props.tone ?? 'default'],
      )}
    >
      {props.children}
    </span>
  );
}

export function Spinner(props: { label?: ReactNode; className?: string }) {
  return (
    <span className={cx('inline-flex items-center gap-2 text-sm text-surface-muted', props.className)} role="status">
      <span className="h-4 w-4 animate-spin rounded-full border-2 border-surface-border border-t-prism" aria-hidden="true" />
      {props.label}
    </span>
  );
}

export function EmptyState(props: { title: ReactNode; hint?: ReactNode; icon?: ReactNode; action?: ReactNode }) {
  return (
    <div className="flex flex-col items-center justify-center px-6 py-14 text-center">
      <div className="flex h-14 w-14 items-center justify-center rounded-2xl border border-surface-border bg-surface-panel2 text-2xl text-prism shadow-glow">
        {props.icon ?? '◇'}
      </div>
      <h3 className="mt-4 font-display text-lg font-semibold">{props.title}</h3>
      {props.hint && <p className="mt-1 max-w-md text-sm text-surface-muted">{props.hint}</p>}
      {props.action && <div className="mt-5">{props.action}</div>}
    </div>
  );
}

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  children?: ReactNode;
  wide?: boolean;
  xl?: boolean;
}

export function Modal({ open, onClose, title, children, wide, xl }: ModalProps) {
  const titleId = useId();
  useEscapeLayer(open, onClose);
  if (!open) return null;
  const width = xl ? 'max-w-[72rem]' : wide ? 'max-w-[48rem]' : 'max-w-[32rem]';
  // Drawn at the document's root: a blurred or transformed ancestor (the
  // sidebar) would otherwise confine the fixed backdrop to its own box.
  return createPortal(
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/55 p-6 backdrop-blur-sm"
      onMouseDown={onClose}
      data-testid="modal-backdrop"
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className={cx('panel tq-pop flex max-h-[85vh] w-full flex-col overflow-hidden', width)}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="sticky top-0 flex items-center justify-between gap-3 border-b border-surface-border/70 px-5 py-3.5">
          <h2 id={titleId} className="font-display text-base font-semibold">
            {title}
          </h2>
          <button
            type="button"
            className="rounded-md p-1 text-surface-muted hover:bg-surface-hover hover:text-surface-text"
            aria-label="Close dialog"
            title="Close"
            onClick={onClose}
          >
            <X size={16} />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto p-5">{children}</div>
      </div>
    </div>,
    document.body,
  );
}

export function ErrorBanner(props: { error?: unknown }) {
  if (props.error === undefined || props.error === null || props.error === '') return null;
  return (
    <div role="alert" className="panel selectable border-red-500/40 bg-red-500/10 px-4 py-3 text-sm text-red-200">
      {typeof props.error === 'string' ? props.error : errorText(props.error)}
    </div>
  );
}

/** Opens an address in the system browser. */
export function openExternal(url: string): Promise<void> {
  // A link that cannot be opened (no browser, an address the shell refuses) says so rather than doing nothing.
  return openUrl(url).then(
    () => undefined,
    (err) => {
      toast(errorText(err), 'error');
    },
  );
}

export function LinkButton(props: { href: string; children: ReactNode; className?: string }) {
  const onClick = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    openExternal(props.href).catch(() => {});
  };
  return (
    <button type="button" className={cx('text-prism underline-offset-2 hover:underline', props.className)} onClick={onClick}>
      {props.children}
    </button>
  );
}

interface ManaSymbol {
  text: string;
  background: string;
  color: string;
}

/** The symbols of a mana cost such as "{2}{W}{U/B}{G/P}", with their colours. */
export function manaSymbols(cost: string | null | undefined): ManaSymbol[] {
  const out: ManaSymbol[] = [];
  for (const m of (cost ?? '').matchAll(/\{([^}]*)\}/g)) {
    const text = m[1];
    const colors = text.split('/').filter((p) => ['W', 'U', 'B', 'R', 'G'].includes(p));
    if (colors.length === 1) {
      out.push({ text, background: MTG_COLORS[colors[0]].hex, color: colors[0] === 'W' ? '#1a1a1a' : '#0b0e14' });
    } else if (colors.length > 1) {
      out.push({ text, background: '#c9a24b', color: '#0b0e14' });
    } else {
      out.push({ text, background: '#2a3040', color: '#c7cede' });
    }
  }
  return out;
}

/** A mana cost as symbols; `wrap` lets a long cost take more than one line. */
export function ManaCost(props: { cost: string | null | undefined; wrap?: boolean }) {
  const symbols = manaSymbols(props.cost);
  if (symbols.length === 0) return null;
  return (
    <span className={`inline-flex items-center gap-0.5 align-middle ${props.wrap ? 'flex-wrap' : ''}`}>
      {symbols.map((s, i) => (
        <span
          key={i}
          title={s.text}
          className="inline-flex h-4 min-w-4 items-center justify-center rounded-full px-0.5 text-3xs font-bold leading-none"
          style={{ background: s.background, color: s.color }}
        >
          {s.text}
        </span>
      ))}
    </span>
  );
}

export function ColorDots(props: { colors: string[] | null | undefined }) {
  const colors = props.colors ?? [];
  if (colors.length === 0) return <span className="text-xs text-surface-muted">Colorless</span>;
  return (
    <span className="inline-flex items-center gap-1">
      {colors.map((c, i) => {
        const known = MTG_COLORS[c];
        return (
          <span
            key={`${c}${i}`}
            title={known ? known.name : c}
            className="inline-block h-3 w-3 rounded-full ring-1 ring-black/30"
            style={{ background: known ? known.hex : '#888' }}
          />
        );
      })}
    </span>
  );
}

export function Disclaimer(props: { muted?: boolean }) {
  if (props.muted) return <p className="text-2xs leading-relaxed text-surface-faint">{DISCLAIMER}</p>;
  return (
    <p className="rounded-lg border border-surface-border bg-surface-panel2/60 p-3 text-2xs leading-relaxed text-surface-muted">
      {DISCLAIMER}
    </p>
  );
}

/** A centred spinner for a page that is still loading. */
export function PageSpinner() {
  return (
    <div className="flex h-full items-center justify-center">
      <Spinner label="Loading…" />
    </div>
  );
}
