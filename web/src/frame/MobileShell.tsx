// The frame of the phone layout: five pages behind a bottom tab bar, a menu
// sliding in from the left that repeats the tabs and opens Friends, Card
// databases and Settings as bottom sheets, and the toast host.

import { lazy, Suspense, useCallback, useEffect, useState, type ComponentType } from 'react';
import { Navigate, NavLink, Route, Routes, useLocation, useNavigate } from 'react-router';
import {
  Check,
  Database,
  Heart,
  Library,
  Layers,
  LogIn,
  LogOut,
  Menu,
  ScanLine,
  Settings,
  Swords,
  Users,
  X,
  type LucideProps,
} from 'lucide-react';
import { listSupportedGames, setActiveGame } from '../host/commands';
import type { GameInfo } from '../host/types';
import { AuthDialog } from '../cloud/AuthDialog';
import { useAuth } from '../cloud/session';
import { applyActiveGame } from '../lib/games';
import { PageSpinner, Spinner } from '../ui/kit';
import { useEscapeLayer, useScrollLock } from '../ui/layers';
import { BottomSheet, PHONE_SEARCH_ID } from '../ui/mobileKit';
import { focusSearchWhenShown } from './searchFocus';
import { phoneShortcutFor } from './shortcuts';
import { ToastHost } from '../ui/toast';
import { InviteToast } from './InviteToast';

const MobileScanPage = lazy(() => import('../pages/MobileScanPage'));
const MobileCollectionPage = lazy(() => import('../pages/MobileCollectionPage'));
const MobileDecksPage = lazy(() => import('../pages/MobileDecksPage'));
const MobileWishlistPage = lazy(() => import('../pages/MobileWishlistPage'));
const LifeCounterPage = lazy(() => import('../pages/LifeCounterPage'));
const SettingsPage = lazy(() => import('../pages/SettingsPage'));
const FriendsPage = lazy(() => import('../pages/FriendsPage'));

export interface PhoneTab {
  path: string;
  label: string;
  icon: ComponentType<LucideProps>;
}

export const PHONE_TABS: readonly PhoneTab[] = [
  { path: '/m/scan', label: 'Scan', icon: ScanLine },
  { path: '/m/collection', label: 'Collection', icon: Library },
  { path: '/m/decks', label: 'Decks', icon: Layers },
  { path: '/m/wishlist', label: 'Wishlist', icon: Heart },
  { path: '/m/life', label: 'Life', icon: Swords },
];

type SheetKey = 'settings' | 'databases' | 'friends';

/** Reloads the interface (after a game switch); a test may watch it instead. */
export const reloadPage = { run: () => window.location.reload() };

export function MobileShell(props: { onDbChange: () => Promise<unknown> }) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [sheet, setSheet] = useState<SheetKey | null>(null);
  const openSettings = useCallback(() => setSheet('settings'), []);
  const closeSheet = useCallback(() => setSheet(null), []);
  const navigate = useNavigate();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const shortcut = phoneShortcutFor(e);
      if (!shortcut) return;
      e.preventDefault();
      setMenuOpen(false);
      if (shortcut.kind === 'sheet') {
        setSheet(shortcut.sheet);
        return;
      }
      setSheet(null);
      if (shortcut.kind === 'go') {
        navigate(shortcut.path);
        return;
      }
      navigate('/m/scan');
      focusSearchWhenShown(PHONE_SEARCH_ID);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [navigate]);

  return (
    <div className="flex h-[100dvh] flex-col" data-shell="phone">
      <ToastHost />
      <div className="relative z-30" style={{ paddingTop: 'env(safe-area-inset-top)' }}>
        <InviteToast />
      </div>
      <button
        type="button"
        aria-label="Open menu"
        className="fixed left-2 z-20 flex h-11 w-11 items-center justify-center rounded-full text-surface-text active:bg-surface-hover"
        style={{ top: 'calc(env(safe-area-inset-top) + 0.5rem)' }}
        onClick={() => setMenuOpen(true)}
      >
        <Menu size={23} />
      </button>
      <main className="min-h-0 flex-1" style={{ paddingTop: 'env(safe-area-inset-top)' }}>
        <Suspense fallback={<PageSpinner />}>
          <Routes>
            <Route path="/m/scan" element={<MobileScanPage />} />
            <Route path="/m/collection" element={<MobileCollectionPage onOpenSettings={openSettings} />} />
            <Route path="/m/decks" element={<MobileDecksPage />} />
            <Route path="/m/wishlist" element={<MobileWishlistPage />} />
            <Route path="/m/life" element={<LifeCounterPage />} />
            <Route path="*" element={<Navigate to="/m/scan" replace />} />
          </Routes>
        </Suspense>
      </main>
      <TabBar />
      <PhoneMenu
        open={menuOpen}
        onClose={() => setMenuOpen(false)}
        onOpenSheet={(key) => {
          setMenuOpen(false);
          setSheet(key);
        }}
      />
      <BottomSheet open={sheet === 'settings'} onClose={closeSheet} title="Settings">
        <div className="phone-sheet-body space-y-6 px-4 pb-4">
          <PhoneAccountSection />
          <PhoneGamePicker open={sheet === 'settings'} />
          <Suspense fallback={<SheetSpinner />}>
            <SettingsPage sections="general" onDbChange={props.onDbChange} />
          </Suspense>
        </div>
      </BottomSheet>
      <BottomSheet open={sheet === 'databases'} onClose={closeSheet} title="Card databases">
        <div className="phone-sheet-body px-4 pb-4">
          <Suspense fallback={<SheetSpinner />}>
            <SettingsPage sections="databases" onDbChange={props.onDbChange} />
          </Suspense>
        </div>
      </BottomSheet>
      <BottomSheet open={sheet === 'friends'} onClose={closeSheet} title="Friends" fullHeight>
        <Suspense fallback={<SheetSpinner />}>
          <FriendsPage embedded />
        </Suspense>
      </BottomSheet>
    </div>
  );
}

function SheetSpinner() {
  return (
    <div className="flex justify-center py-10">
      <Spinner label="Loading…" />
    </div>
  );
}

function TabBar() {
  return (
    <nav
      aria-label="Phone tabs"
      className="flex shrink-0 border-t border-surface-border bg-surface-panel/95 backdrop-blur"
      style={{ paddingBottom: 'max(0.9rem, env(safe-area-inset-bottom))' }}
    >
      {PHONE_TABS.map((tab) => (
        <NavLink
          key={tab.path}
          to={tab.path}
          className={({ isActive }) =>
            `flex min-h-14 flex-1 flex-col items-center justify-center gap-1 pt-1.5 ${isActive ? 'text-prism' : 'text-surface-muted'}`
          }
        >
          {({ isActive }) => (
            <>
              <tab.icon size={22} strokeWidth={isActive ? 2.4 : 1.8} />
              <span className="text-[0.6875rem] font-semibold uppercase tracking-[0.08em]">{tab.label}</span>
            </>
          )}
        </NavLink>
      ))}
    </nav>
  );
}

const MENU_EXTRAS: readonly { key: SheetKey; label: string; icon: ComponentType<LucideProps> }[] = [
  { key: 'friends', label: 'Friends', icon: Users },
  { key: 'databases', label: 'Card databases', icon: Database },
  { key: 'settings', label: 'Settings', icon: Settings },
];

function PhoneMenu(props: { open: boolean; onClose: () => void; onOpenSheet: (key: SheetKey) => void }) {
  const { open, onClose } = props;
  const location = useLocation();
  const navigate = useNavigate();
  useEscapeLayer(open, onClose);
  useScrollLock(open);
  const tab = open ? 0 : -1;
  const row = 'flex min-h-14 w-full items-center gap-3.5 rounded-xl px-3 text-left text-[15px] font-medium';
  return (
    <div
      className={`fixed inset-0 z-30 transition-opacity duration-200 ${open ? 'opacity-100' : 'pointer-events-none opacity-0'}`}
      aria-hidden={!open}
      data-testid="phone-menu"
      data-open={open || undefined}
    >
      <button type="button" tabIndex={tab} aria-label="Close menu" className="absolute inset-0 bg-black/60" onClick={onClose} />
      <nav
        aria-label="Menu"
        className={`absolute inset-y-0 left-0 flex w-72 max-w-[82%] flex-col border-r border-surface-border bg-surface-panel shadow-panel transition-transform duration-200 ${
          open ? 'translate-x-0' : '-translate-x-full'
        }`}
        style={{ paddingTop: 'env(safe-area-inset-top)' }}
      >
        <div className="flex items-center justify-between py-2 pl-5 pr-2">
          <span className="text-holo font-display text-xl font-semibold">Corvalunde</span>
          <button
            type="button"
            tabIndex={tab}
            aria-label="Close menu"
            className="flex h-11 w-11 items-center justify-center rounded-full text-surface-muted active:bg-surface-hover"
            onClick={onClose}
          >
            <X size={21} />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-6">
          {PHONE_TABS.map((t) => {
            const current = location.pathname === t.path;
            return (
              <button
                key={t.path}
                type="button"
                tabIndex={tab}
                aria-current={current ? 'page' : undefined}
                className={`${row} ${current ? 'bg-prism/10 text-prism' : 'text-surface-text'}`}
                onClick={() => {
                  navigate(t.path);
                  onClose();
                }}
              >
                <t.icon size={21} /> {t.label}
              </button>
            );
          })}
          <div className="mx-3 my-2 border-t border-surface-border" />
          {MENU_EXTRAS.map((e) => (
            <button key={e.key} type="button" tabIndex={tab} className={`${row} text-surface-text`} onClick={() => props.onOpenSheet(e.key)}>
              <e.icon size={21} /> {e.label}
            </button>
          ))}
        </div>
      </nav>
    </div>
  );
}

function PhoneAccountSection() {
  const { user, loading, signOut } = useAuth();
  const [leaving, setLeaving] = useState(false);
  const [signingIn, setSigningIn] = useState(false);
  const name = user?.user_metadata?.username || user?.email || 'Signed in';
  return (
    <section aria-label="Account">
      <h3 className="mb-2 text-2xs font-semibold uppercase tracking-[0.12em] text-surface-muted">Account</h3>
      {loading ? (
        <p className="text-sm text-surface-muted">Checking…</p>
      ) : user ? (
        <div className="flex items-center gap-3">
          <span className="min-w-0 flex-1 truncate font-medium">{name}</span>
          <button
            type="button"
            className="btn-ghost min-h-11"
            disabled={leaving}
            onClick={() => {
              setLeaving(true);
              signOut().finally(() => setLeaving(false));
            }}
          >
            <LogOut size={16} /> Sign out
          </button>
        </div>
      ) : (
        <>
          <p className="text-sm leading-relaxed text-surface-muted">
            Not signed in. An account syncs your collection between devices and is what friends and messages are attached to.
          </p>
          <button type="button" className="btn-primary mt-3 min-h-11 w-full" onClick={() => setSigningIn(true)}>
            <LogIn size={16} /> Sign in or create an account
          </button>
        </>
      )}
      <AuthDialog open={signingIn} onClose={() => setSigningIn(false)} />
    </section>
  );
}

const grouped = new Intl.NumberFormat();

function PhoneGamePicker(props: { open: boolean }) {
  const [games, setGames] = useState<GameInfo[] | null>(null);
  const [active, setActive] = useState<string | null>(null);
  const [switching, setSwitching] = useState(false);
  useEffect(() => {
    if (!props.open) return;
    let gone = false;
    listSupportedGames().then(
      (list) => !gone && setGames(list),
      () => !gone && setGames([]),
    );
    return () => {
      gone = true;
    };
  }, [props.open]);
  useEffect(() => {
    setActive(document.documentElement.getAttribute('data-game'));
  }, []);
  if (!games || games.length === 0) return null;

  const pick = async (game: GameInfo) => {
    if (switching || game.id === active) return;
    setSwitching(true);
    try {
      await setActiveGame(game.id);
      applyActiveGame(game.id);
      reloadPage.run();
    } catch {
      setSwitching(false);
    }
  };

  return (
    <section aria-label="Game">
      <h3 className="mb-1 text-2xs font-semibold uppercase tracking-[0.12em] text-surface-muted">Game</h3>
      {games.map((g) => (
        <button
          key={g.id}
          type="button"
          disabled={switching}
          aria-pressed={g.id === active}
          className="flex min-h-12 w-full items-center gap-3 border-b border-surface-border/50 text-left disabled:opacity-50"
          onClick={() => pick(g)}
        >
          <span className="min-w-0 flex-1 truncate font-medium">{g.label}</span>
          <span className="text-sm tabular-nums text-surface-muted">{grouped.format(g.card_count)}</span>
          <span className="flex w-5 justify-center text-prism">{g.id === active ? <Check size={18} /> : null}</span>
        </button>
      ))}
    </section>
  );
}
