import { useEffect, useState } from 'react';

export const SLOW_AFTER_MS = 4000;

/** Elapsed whole seconds as the splash prints them: 42s, 1m 05s. */
export function formatElapsed(seconds: number): string {
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, '0')}s`;
}

export function SplashScreen(props: { status?: string }) {
  const [elapsed, setElapsed] = useState<number | null>(null);
  useEffect(() => {
    const started = Date.now();
    let tick: ReturnType<typeof setInterval> | undefined;
    const slow = setTimeout(() => {
      const update = () => setElapsed(Math.floor((Date.now() - started) / 1000));
      update();
      tick = setInterval(update, 1000);
    }, SLOW_AFTER_MS);
    return () => {
      clearTimeout(slow);
      if (tick) clearInterval(tick);
    };
  }, []);
  const status = props.status ?? 'Starting…';
  return (
    <div className="cv-splash px-6 text-center">
      <div className="cv-splash-orb">
        <div className="cv-splash-mark text-holo">✦</div>
      </div>
      <div>
        <h1 className="font-display text-3xl font-semibold tracking-tight">Corvalunde</h1>
        <p className="mt-1 text-sm text-surface-muted">Every card in a new light</p>
      </div>
      <div className="max-w-md">
        <p role="status" aria-live="polite" className="text-sm text-surface-text">
          {elapsed === null ? status : `${status} · ${formatElapsed(elapsed)}`}
        </p>
        {elapsed !== null && (
          <p className="mt-3 text-xs leading-relaxed text-surface-muted">
            Opening your card database. A full catalogue is a few hundred megabytes, so the first launch after a sync
            takes a moment. After an upgrade it also copies your collection before changing it, which is slower still —
            and safe to wait for.
          </p>
        )}
      </div>
    </div>
  );
}
