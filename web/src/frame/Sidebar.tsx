// The desktop layout's left column: brand, game switcher, navigation, the
// account box and the version. It folds to a strip of icons, and always does
// in a window too narrow to give it its full width.

import { useCallback, useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { NavLink } from 'react-router';
import {
  ChartLine,
  ChevronsLeft,
  ChevronsRight,
  Heart,
  History,
  Layers,
  LayoutDashboard,
  Library,
  LogIn,
  Package,
  Settings,
  Swords,
  Users,
} from 'lucide-react';
import { errorText } from '../host/bridge';
import { listSupportedGames, setActiveGame } from '../host/commands';
import { appVersion } from '../host/plugins';
import type { GameInfo } from '../host/types';
import { AuthDialog } from '../cloud/AuthDialog';
import { useAuth, useInvites } from '../cloud/session';
import { formatCount } from '../lib/formatting';
import { applyActiveGame, gameAccentHex, GameIcon, gameLogo } from '../lib/games';
import { toast } from '../ui/toast';

export const COLLAPSED_KEY = 'tq_sidebar_collapsed';

export const NAV_ENTRIES: readonly { path: string; label: string; icon: ReactNode }[] = [
  { path: '/', label: 'Dashboard', icon: <LayoutDashboard size={17} /> },
  { path: '/cards', label: 'Cards', icon: <Library size={17} /> },
  { path: '/decks', label: 'Decks', icon: <Layers size={17} /> },
  { path: '/collection', label: 'Collection', icon: <Package size={17} /> },
  { path: '/wishlist', label: 'Wishlist', icon: <Heart size={17} /> },
  { path: '/play', label: 'Play', icon: <Swords size={17} /> },
  { path: '/matches', label: 'Matches', icon: <History size={17} /> },
  { path: '/friends', label: 'Friends', icon: <Users size={17} /> },
  { path: '/prices', label: 'Prices', icon: <ChartLine size={17} /> },
  { path: '/settings', label: 'Settings', icon: <Settings size={17} /> },
];

function readCollapsed(): boolean {
  try {
    return window.localStorage.getItem(COLLAPSED_KEY) === '1';
  } catch {
    return false;
  }
}

/** Below this the open column would leave the page a strip of its own width. */
export const NARROW_WINDOW = '(max-width: 767px)';

function watchNarrow(onChange: () => void) {
  const query = window.matchMedia?.(NARROW_WINDOW);
  query?.addEventListener('change', onChange);
  return () => query?.removeEventListener('change', onChange);
}
const isNarrow = () => window.matchMedia?.(NARROW_WINDOW).matches ?? false;

export function gameTooltip(game: Pick<GameInfo, 'label' | 'card_count'>): string {
  return game.card_count > 0
    ? `${game.label} — ${formatCount(game.card_count)} cards synced`
    : `${game.label} — not synced yet`;
}

function BrandMark() {
  return (
    <svg width="30" height="30" viewBox="0 0 32 32" aria-hidden="true" className="shrink-0">
      <defs>
        <linearGradient id="tq-brand" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#7cf3e3" />
          <stop offset=".52" stopColor="#8b7bff" />
          <stop offset="1" stopColor="#f77bd8" />
        </linearGradient>
      </defs>
      <circle cx="16" cy="16" r="13" fill="none" stroke="url(#tq-brand)" strokeWidth="2.4" />
      <g stroke="url(#tq-brand)" strokeWidth="1.8" strokeLinecap="round">
        <path d="M16 5v22" />
        <path d="M6.5 10.5 25.5 21.5" />
        <path d="M6.5 21.5 25.5 10.5" />
      </g>
    </svg>
  );
}

export function Sidebar() {
  const [foldedByUser, setFoldedByUser] = useState(readCollapsed);
  const narrow = useSyncExternalStore(watchNarrow, isNarrow);
  const collapsed = foldedByUser || narrow;
  const [games, setGames] = useState<GameInfo[]>([]);
  const [switching, setSwitching] = useState(false);
  const [version, setVersion] = useState('');
  const [accountOpen, setAccountOpen] = useState(false);
  const closeAccount = useCallback(() => setAccountOpen(false), []);
  const { user, profile, signOut } = useAuth();
  const { incoming } = useInvites();

  // The ambient motes stay out from under the column (theme.css): a blur of
  // the window behind it hid them there, and redrawing that blur on every
  // animation frame cost more than the rest of the window together.
  useEffect(() => {
    const root = document.documentElement;
    root.dataset.sidebar = collapsed ? 'collapsed' : 'open';
    return () => {
      delete root.dataset.sidebar;
    };
  }, [collapsed]);

  useEffect(() => {
    listSupportedGames().then(setGames, () => setGames([]));
    appVersion().then(setVersion, () => setVersion(''));
  }, []);

  const toggle = () => {
    const next = !collapsed;
    setFoldedByUser(next);
    try {
      window.localStorage.setItem(COLLAPSED_KEY, next ? '1' : '0');
    } catch {
      // Folding still works for this run.
    }
  };

  const switchTo = (game: GameInfo) => {
    if (switching || game.active) return;
    setSwitching(true);
    setActiveGame(game.id).then(
      () => {
        applyActiveGame(game.id);
        window.location.reload();
      },
      (err) => {
        setSwitching(false);
        toast(errorText(err), 'error');
      },
    );
  };

  const invites = incoming.length;
  const inviteLabel = `${invites} game invitation${invites === 1 ? '' : 's'}`;
  const initial = (profile?.username || user?.email || '?').charAt(0).toUpperCase();

  return (
    <aside
      className={`relative flex h-full shrink-0 flex-col border-r border-surface-border/70 bg-surface-panel/70 transition-[width] duration-200 ${
        collapsed ? 'w-16' : 'w-60'
      }`}
    >
      <div className={`flex items-center gap-2.5 px-3 pb-3 pt-4 ${collapsed ? 'flex-col' : ''}`}>
        {!collapsed && (
          <>
            <BrandMark />
            <div className="min-w-0 flex-1">
              <div className="font-display text-[17px] font-bold leading-tight tracking-tight">
                Corva<span className="text-holo">lunde</span>
              </div>
              <div className="truncate text-3xs text-surface-faint">
                Collection &amp; Deck Workshop
              </div>
            </div>
          </>
        )}
        {!narrow && (
          <button
            type="button"
            className="rounded-md p-1.5 text-surface-muted hover:bg-surface-hover hover:text-surface-text"
            onClick={toggle}
            aria-label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
            title={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          >
            {collapsed ? <ChevronsRight size={16} /> : <ChevronsLeft size={16} />}
          </button>
        )}
      </div>

      {games.length > 1 && (
        <div className="px-3 pb-3">
          {!collapsed && (
            <div className="mb-1.5 px-1 text-3xs font-semibold uppercase tracking-[0.14em] text-surface-faint">Game</div>
          )}
          <div className={collapsed ? 'flex flex-col items-center gap-1.5' : 'grid grid-cols-1 gap-1'}>
            {games.map((game) => {
              const logo = gameLogo(game.id);
              const tip = gameTooltip(game);
              return (
                <button
                  key={game.id}
                  type="button"
                  title={tip}
                  aria-label={tip}
                  aria-pressed={game.active}
                  disabled={switching}
                  onClick={() => switchTo(game)}
                  className={`flex items-center rounded-lg border text-left text-xs transition-colors ${
                    collapsed ? 'h-10 w-10 justify-center p-1' : 'gap-2 px-2.5 py-1.5'
                  } ${
                    game.active
                      ? 'border-prism/40 bg-prism/10 text-surface-text'
                      : 'border-transparent text-surface-muted hover:bg-surface-hover hover:text-surface-text'
                  }`}
                >
                  {collapsed ? (
                    logo ? (
                      <img src={logo} alt="" className="h-7 w-7 rounded-md" />
                    ) : (
                      <GameIcon game={game.id} style={game.active ? undefined : { color: gameAccentHex(game.id) }} />
                    )
                  ) : (
                    <>
                      <GameIcon game={game.id} size={15} style={{ color: gameAccentHex(game.id) }} />
                      <span className="flex-1 truncate font-medium">{game.short}</span>
                      <span className="tabular-nums text-surface-faint">
                        {game.card_count > 0 ? formatCount(game.card_count) : '—'}
                      </span>
                    </>
                  )}
                </button>
              );
            })}
          </div>
        </div>
      )}

      <nav className="flex flex-1 flex-col gap-0.5 overflow-y-auto px-3 py-2" aria-label="Main">
        {NAV_ENTRIES.map((entry) => (
          <NavLink
            key={entry.path}
            to={entry.path}
            end={entry.path === '/'}
            title={collapsed ? entry.label : undefined}
            className={({ isActive }) =>
              `nav-link relative ${isActive ? 'nav-link-active' : ''} ${collapsed ? 'justify-center px-0' : ''}`
            }
          >
            <span className="relative">
              {entry.icon}
              {entry.path === '/friends' && invites > 0 && collapsed && (
                <span aria-label={inviteLabel} className="absolute -right-2 -top-2 rounded-full bg-facet px-1 text-3xs font-bold text-black">
                  {invites}
                </span>
              )}
            </span>
            {!collapsed && <span className="flex-1">{entry.label}</span>}
            {entry.path === '/friends' && invites > 0 && !collapsed && (
              <span aria-label={inviteLabel} className="rounded-full bg-facet px-1.5 text-2xs font-bold text-black">
                {invites}
              </span>
            )}
          </NavLink>
        ))}
      </nav>

      <div className="border-t border-surface-border/70 p-3">
        {user ? (
          collapsed ? (
            <button
              type="button"
              className="mx-auto flex h-9 w-9 items-center justify-center rounded-full bg-holo font-bold text-black"
              title={`${profile?.username || user.email || 'Signed in'} · click to sign out`}
              onClick={() => signOut()}
            >
              {initial}
            </button>
          ) : (
            <div className="flex items-center gap-2.5">
              <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-holo text-sm font-bold text-black">
                {initial}
              </span>
              <span className="min-w-0 flex-1 truncate text-sm">{profile?.username || 'Signed in'}</span>
              <button type="button" className="text-xs text-surface-muted hover:text-surface-text" onClick={() => signOut()}>
                Sign out
              </button>
            </div>
          )
        ) : collapsed ? (
          <button
            type="button"
            className="mx-auto flex rounded-md p-2 text-surface-muted hover:bg-surface-hover hover:text-surface-text"
            title="Sign in / Create account"
            aria-label="Sign in / Create account"
            onClick={() => setAccountOpen(true)}
          >
            <LogIn size={17} />
          </button>
        ) : (
          <button type="button" className="btn-ghost w-full" onClick={() => setAccountOpen(true)}>
            <LogIn size={15} /> Sign in / Create account
          </button>
        )}
        {!collapsed && (
          <div className="mt-3 px-1 text-3xs text-surface-faint">
            Local-first · Offline{version ? ` · v${version}` : ''}
          </div>
        )}
      </div>
      <AuthDialog open={accountOpen} onClose={closeAccount} />
    </aside>
  );
}
