// The root: picks the layout, runs the start-up sequence against the host,
// shows the splash, an error or the setup screen until the database is
// ready, then mounts the frame, the global overlays and the routed pages.

import { Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { Navigate, Route, Routes, useNavigate } from 'react-router';
import { RotateCw, TriangleAlert } from 'lucide-react';
import { errorText, inShell } from './host/bridge';
import { autoSyncDue, dbStatus, getActiveGame, getSetting, syncGame } from './host/commands';
import type { DbStatus } from './host/types';
import { CardHoverPreview } from './ui/CardHoverPreview';
import { PageSpinner } from './ui/kit';
import { toast, ToastHost } from './ui/toast';
import { CommandPalette } from './frame/CommandPalette';
import { DesktopFrame } from './frame/DesktopFrame';
import { DropImport } from './frame/DropImport';
import { InviteToast } from './frame/InviteToast';
import { isMobileUi } from './frame/layout';
import { MobileShell } from './frame/MobileShell';
import { OnboardingTour } from './frame/OnboardingTour';
import { focusSearchWhenShown } from './frame/searchFocus';
import { shortcutFor } from './frame/shortcuts';
import { SplashScreen } from './frame/SplashScreen';
import { StagingBanner } from './frame/StagingBanner';
import { checkForUpdates, QUIET_CHECK_DELAY_MS } from './frame/updates';
import { rememberCurrency, setCurrency } from './lib/formatting';
import { applyActiveGame, isDarkSetting, setDarkTheme, storedActiveGame } from './lib/games';
import SetupScreen from './pages/SetupScreen';
import { DESKTOP_ROUTES } from './routes';

// Decided once at load: the bridge script runs before the bundle or not at all.
const IN_SHELL = inShell();
const MOBILE = IN_SHELL && isMobileUi();
if (MOBILE) document.documentElement.setAttribute('data-ui', 'mobile');

export default function App() {
  if (!IN_SHELL) return <NotInShell />;
  return <ShellApp />;
}

function NotInShell() {
  return (
    <div className="flex h-full items-center justify-center p-6">
      <div className="panel max-w-md p-8 text-center">
        <div className="text-holo font-display text-4xl leading-none">✦</div>
        <h1 className="mt-4 font-display text-2xl font-semibold">Corvalunde</h1>
        <p className="mt-3 text-sm text-surface-muted">
          This is a desktop application. Start it through the Corvalunde program rather than opening the web build
          directly.
        </p>
      </div>
    </div>
  );
}

function ShellApp() {
  const navigate = useNavigate();
  const [status, setStatus] = useState<DbStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [startError, setStartError] = useState<string | null>(null);
  const [splashText, setSplashText] = useState('Starting Corvalunde…');
  const [paletteOpen, setPaletteOpen] = useState(false);
  const statusRef = useRef<DbStatus | null>(null);

  // Reads the database status again. Once the interface runs, a failure is
  // reported as a toast and the working screen stays; only a status that was
  // never read replaces everything with the start error.
  const reloadStatus = useCallback(async (): Promise<string | null> => {
    setSplashText('Opening your collection…');
    try {
      const next = await dbStatus();
      statusRef.current = next;
      setStatus(next);
      setStartError(null);
      return null;
    } catch (err) {
      const text = errorText(err);
      if (statusRef.current) toast(text, 'error');
      else setStartError(text);
      return text;
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    getSetting('dark_mode').then((v) => setDarkTheme(isDarkSetting(v)), () => {});
    applyActiveGame(storedActiveGame());
    getActiveGame().then((g) => applyActiveGame(g), () => {});
    getSetting('currency').then(
      (v) => {
        const currency = v || 'usd';
        setCurrency(currency);
        rememberCurrency(currency);
      },
      () => {},
    );
    reloadStatus();
    const quiet = MOBILE ? undefined : setTimeout(() => checkForUpdates({ silent: true }), QUIET_CHECK_DELAY_MS);
    return () => clearTimeout(quiet);
  }, [reloadStatus]);

  // The automatic card sync, asked again only when `needs_setup` changes.
  const needsSetup = status ? status.needs_setup : null;
  useEffect(() => {
    if (needsSetup !== false) return;
    let current = true;
    (async () => {
      try {
        if (!(await autoSyncDue()) || !current) return;
        toast('Auto-syncing card data…', 'info');
        await syncGame(statusRef.current?.game ?? storedActiveGame());
        if (!current) return;
        toast('Card data updated');
        reloadStatus();
      } catch {
        // An automatic sync fails quietly; the user can sync from Settings.
      }
    })();
    return () => {
      current = false;
    };
  }, [needsSetup, reloadStatus]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // The phone shell answers the same keys with its own pages.
      if (MOBILE) return;
      const shortcut = shortcutFor(e);
      if (!shortcut) return;
      e.preventDefault();
      if (shortcut.kind === 'palette') setPaletteOpen((open) => !open);
      else if (shortcut.kind === 'go') navigate(shortcut.path);
      else {
        navigate('/cards');
        focusSearchWhenShown('global-card-search');
      }
    };
    const noMenu = (e: MouseEvent) => e.preventDefault();
    window.addEventListener('keydown', onKey);
    document.addEventListener('contextmenu', noMenu);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('contextmenu', noMenu);
    };
  }, [navigate]);

  const closePalette = useCallback(() => setPaletteOpen(false), []);

  if (loading) return <SplashScreen status={splashText} />;
  if (startError !== null || !status) {
    return <StartError text={startError ?? ''} onRetry={reloadStatus} />;
  }
  if (status.needs_setup) {
    return (
      <div className="flex h-full flex-col">
        <StagingBanner staging={status.staging} dataDir={status.data_dir} />
        <SetupScreen game={status.game} gameLabel={status.game_label} onComplete={reloadStatus} />
      </div>
    );
  }
  if (MOBILE) return <MobileShell onDbChange={reloadStatus} />;
  return (
    <DesktopFrame>
      <StagingBanner staging={status.staging} dataDir={status.data_dir} />
      <ToastHost />
      <CardHoverPreview />
      <CommandPalette open={paletteOpen} onClose={closePalette} />
      <OnboardingTour />
      <DropImport />
      <InviteToast />
      <div className="min-h-0 flex-1">
        <Suspense fallback={<PageSpinner />}>
          <Routes>
            {DESKTOP_ROUTES.map((route) => (
              <Route key={route.path} path={route.path} element={route.render({ reloadStatus })} />
            ))}
            <Route path="*" element={<Navigate to="/" replace />} />
          </Routes>
        </Suspense>
      </div>
    </DesktopFrame>
  );
}

function StartError(props: { text: string; onRetry: () => Promise<unknown> }) {
  const [retrying, setRetrying] = useState(false);
  const retry = () => {
    setRetrying(true);
    props.onRetry().finally(() => setRetrying(false));
  };
  return (
    <div className="flex h-full items-center justify-center p-6">
      <div role="alert" className="panel tq-pop w-full max-w-lg p-8">
        <div className="flex items-center gap-3 text-red-300">
          <TriangleAlert size={22} />
          <h1 className="font-display text-xl font-semibold text-surface-text">Corvalunde could not start</h1>
        </div>
        <p className="selectable mt-4 rounded-lg border border-red-500/30 bg-red-500/10 px-4 py-3 font-mono text-xs leading-relaxed text-red-200">
          Failed to start: {props.text}
        </p>
        <div className="mt-6 flex justify-end">
          <button type="button" className="btn-primary" disabled={retrying} onClick={retry}>
            <RotateCw size={15} className={retrying ? 'animate-spin' : ''} /> Retry
          </button>
        </div>
      </div>
    </div>
  );
}
