// The desktop routes. Each page is its own module, loaded the first time its
// route shows. A page that is not built yet shows its "coming" panel; to add
// a page, point its entry at `lazy(() => import('./pages/YourPage'))`.

import { lazy, type ReactElement } from 'react';
import type { ComingPageKey } from './pages/coming';

const Coming = lazy(() => import('./pages/ComingSoon'));
const Settings = lazy(() => import('./pages/SettingsPage'));
const Dashboard = lazy(() => import('./pages/DashboardPage'));
const Prices = lazy(() => import('./pages/PricesPage'));

export interface RouteContext {
  reloadStatus: () => Promise<unknown>;
}

export interface DesktopRoute {
  path: string;
  render: (ctx: RouteContext) => ReactElement;
}

const coming = (page: ComingPageKey) => () => <Coming page={page} />;

export const DESKTOP_ROUTES: readonly DesktopRoute[] = [
  { path: '/', render: () => <Dashboard /> },
  { path: '/cards', render: coming('cards') },
  { path: '/decks', render: coming('decks') },
  { path: '/decks/:deckId', render: coming('decks') },
  { path: '/collection', render: coming('collection') },
  { path: '/wishlist', render: coming('wishlist') },
  { path: '/play', render: coming('play') },
  { path: '/matches', render: coming('matches') },
  { path: '/friends', render: coming('friends') },
  { path: '/prices', render: () => <Prices /> },
  { path: '/marketplace', render: coming('marketplace') },
  { path: '/settings', render: (ctx) => <Settings onDbChange={ctx.reloadStatus} /> },
];

/** Ctrl+1 … Ctrl+9 go to these, in order. */
export const SHORTCUT_TARGETS: readonly string[] = [
  '/',
  '/cards',
  '/decks',
  '/collection',
  '/wishlist',
  '/play',
  '/friends',
  '/prices',
  '/settings',
];

