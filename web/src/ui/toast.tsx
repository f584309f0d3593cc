// Toasts, confirmations and prompts that any code can raise without owning a
// dialog. `ToastHost` answers them while it is mounted; without a host they
// do nothing and answer negatively (the splash and setup screens).

import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { CheckCircle2, Info, XCircle } from 'lucide-react';
import { useEscapeLayer } from './layers';

export type ToastTone = 'success' | 'error' | 'info';

export interface ConfirmOptions {
  title: string;
  body?: string;
  confirmLabel?: string;
  danger?: boolean;
}

export interface PromptOptions {
  title: string;
  label?: string;
  placeholder?: string;
  initial?: string;
}

export const TOAST_MS = 3200;

interface Routines {
  toast(message: string, tone: ToastTone): void;
  confirm(options: ConfirmOptions): Promise<boolean>;
  prompt(options: PromptOptions): Promise<string | undefined>;
}

let routines: Routines | null = null;

export function toast(message: string, tone: ToastTone = 'success'): void {
  routines?.toast(message, tone);
}

export function confirmDialog(options: ConfirmOptions): Promise<boolean> {
  return routines ? routines.confirm(options) : Promise.resolve(false);
}

export function promptDialog(options: PromptOptions): Promise<string | undefined> {
  return routines ? routines.prompt(options) : Promise.resolve(undefined);
}

interface ToastItem {
  id: number;
  message: string;
  tone: ToastTone;
}

interface OpenConfirm extends ConfirmOptions {
  answer: (yes: boolean) => void;
}

interface OpenPrompt extends PromptOptions {
  answer: (text: string | undefined) => void;
}

let nextToastId = 1;

const TONE_STYLE: Record<ToastTone, string> = {
  success: 'border-emerald-400/40 bg-emerald-950/90 text-emerald-100',
  error: 'border-red-400/50 bg-red-950/90 text-red-100',
  info: 'border-surface-border bg-surface-panel text-surface-text',
};

const TONE_ICON = {
  success: <CheckCircle2 size={16} className="mt-0.5 shrink-0 text-emerald-300" />,
  error: <XCircle size={16} className="mt-0.5 shrink-0 text-red-300" />,
  info: <Info size={16} className="mt-0.5 shrink-0 text-prism" />,
};

export function ToastHost(props: { lifetimeMs?: number }) {
  const lifetime = props.lifetimeMs ?? TOAST_MS;
  const [toasts, setToasts] = useState<ToastItem[]>([]);
  const [confirmState, setConfirm] = useState<OpenConfirm | null>(null);
  const [promptState, setPrompt] = useState<OpenPrompt | null>(null);
  const [promptText, setPromptText] = useState('');
  // The open requests, read synchronously when a newer one displaces them.
  const confirmRef = useRef<OpenConfirm | null>(null);
  const promptRef = useRef<OpenPrompt | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const closeConfirm = useCallback((yes: boolean) => {
    const open = confirmRef.current;
    confirmRef.current = null;
    setConfirm(null);
    open?.answer(yes);
  }, []);

  const closePrompt = useCallback((text: string | undefined) => {
    const open = promptRef.current;
    promptRef.current = null;
    setPrompt(null);
    open?.answer(text);
  }, []);

  useEffect(() => {
    const live = timers.current;
    routines = {
      toast(message, tone) {
        const id = nextToastId++;
        setToasts((list) => [...list, { id, message, tone }]);
        const timer = setTimeout(() => {
          live.delete(timer);
          setToasts((list) => list.filter((t) => t.id !== id));
        }, lifetime);
        live.add(timer);
      },
      confirm(options) {
        return new Promise<boolean>((resolve) => {
          // A newer question replaces an open one, which counts as declined.
          confirmRef.current?.answer(false);
          const open = { ...options, answer: resolve };
          confirmRef.current = open;
          setConfirm(open);
        });
      },
      prompt(options) {
        return new Promise<string | undefined>((resolve) => {
          promptRef.current?.answer(undefined);
          const open = { ...options, answer: resolve };
          promptRef.current = open;
          setPromptText(options.initial ?? '');
          setPrompt(open);
        });
      },
    };
    return () => {
      routines = null;
      for (const t of live) clearTimeout(t);
      live.clear();
      confirmRef.current?.answer(false);
      promptRef.current?.answer(undefined);
      confirmRef.current = null;
      promptRef.current = null;
    };
  }, [lifetime]);

  // A prompt answers Escape before a confirmation, whichever opened first.
  useEscapeLayer(!!confirmState || !!promptState, () => {
    if (promptRef.current) closePrompt(undefined);
    else if (confirmRef.current) closeConfirm(false);
  });

  // Drawn on the page body, as modals and sheets are: the root's own layer
  // would put questions and toasts under them.
  return createPortal(
    <>
      {confirmState && (
        <div
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/55 p-6 backdrop-blur-sm"
          onMouseDown={() => closeConfirm(false)}
        >
          <div
            role="alertdialog"
            aria-modal="true"
            aria-label={confirmState.title}
            className="panel tq-pop w-full max-w-md p-6"
            onMouseDown={(e) => e.stopPropagation()}
          >
            <h2 className="font-display text-lg font-semibold">{confirmState.title}</h2>
            {confirmState.body && (
              <p className="selectable mt-2 whitespace-pre-line text-sm leading-relaxed text-surface-muted">
                {confirmState.body}
              </p>
            )}
            <div className="mt-6 flex justify-end gap-2">
              <button type="button" className="btn-ghost" onClick={() => closeConfirm(false)}>
                Cancel
              </button>
              <button
                type="button"
                autoFocus
                className={confirmState.danger ? 'btn-danger' : 'btn-primary'}
                onClick={() => closeConfirm(true)}
              >
                {confirmState.confirmLabel ?? 'Confirm'}
              </button>
            </div>
          </div>
        </div>
      )}
      {promptState && (
        <div
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/55 p-6 backdrop-blur-sm"
          onMouseDown={() => closePrompt(undefined)}
        >
          <form
            role="dialog"
            aria-modal="true"
            aria-label={promptState.title}
            className="panel tq-pop w-full max-w-md p-6"
            onMouseDown={(e) => e.stopPropagation()}
            onSubmit={(e) => {
              e.preventDefault();
              closePrompt(promptText);
            }}
          >
            <h2 className="font-display text-lg font-semibold">{promptState.title}</h2>
            {promptState.label && (
              <label htmlFor="tq-prompt-field" className="mt-3 block text-sm text-surface-muted">
                {promptState.label}
              </label>
            )}
            <input
              id="tq-prompt-field"
              autoFocus
              className="input mt-2"
              value={promptText}
              placeholder={promptState.placeholder}
              onChange={(e) => setPromptText(e.target.value)}
            />
            <div className="mt-6 flex justify-end gap-2">
              <button type="button" className="btn-ghost" onClick={() => closePrompt(undefined)}>
                Cancel
              </button>
              <button type="submit" className="btn-primary">
                OK
              </button>
            </div>
          </form>
        </div>
      )}
      <div className="tq-toasts pointer-events-none fixed bottom-5 right-5 z-[60] flex flex-col items-end gap-2" aria-live="polite">
        {toasts.map((t) => (
          <div
            key={t.id}
            role={t.tone === 'error' ? 'alert' : 'status'}
            data-tone={t.tone}
            className={`tq-pop pointer-events-auto flex max-w-[24rem] items-start gap-2.5 rounded-lg border px-3.5 py-2.5 text-sm shadow-panel backdrop-blur ${TONE_STYLE[t.tone]}`}
          >
            {TONE_ICON[t.tone]}
            <span className="selectable">{t.message}</span>
          </div>
        ))}
      </div>
    </>,
    document.body,
  );
}
