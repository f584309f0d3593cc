// The desktop routes. Each page is its own module, loaded the first time its
// route shows. A page that is not built yet shows its "coming" panel; to add
// a page, point its entry at `lazy(() => import('./pages/YourPage'))`.

import { lazy, type ReactElement } from 'react';

const Settings = lazy(() => import('./pages/SettingsPage'));
const Dashboard = lazy(() => import('./pages/DashboardPage'));
const Prices = lazy(() => import('./pages/PricesPage'));
const Cards = lazy(() => import('./pages/CardsPage'));
const Collection = lazy(() => import('./pages/CollectionPage'));
const Wishlist = lazy(() => import('./pages/WishlistPage'));
const CollectionScan = lazy(() => import('./pages/CollectionScanPage'));
const Friends = lazy(() => import('./pages/FriendsPage'));
const Play = lazy(() => import('./pages/PlayPage'));
const Matches = lazy(() => import('./pages/MatchesPage'));
const Marketplace = lazy(() => import('./pages/MarketplacePage'));
const Decks = lazy(() => import('./pages/DecksPage'));

export interface RouteContext {
  reloadStatus: () => Promise<unknown>;
}

export interface DesktopRoute {
  path: string;
  render: (ctx: RouteContext) => ReactElement;
}

export const DESKTOP_ROUTES: readonly DesktopRoute[] = [
  { path: '/', render: () => <Dashboard /> },
  { path: '/cards', render: () => <Cards /> },
  { path: '/decks', render: () => <Decks /> },
  { path: '/decks/:deckId', render: () => <Decks /> },
  { path: '/collection', render: () => <Collection /> },
  { path: '/wishlist', render: () => <Wishlist /> },
  { path: '/play', render: () => <Play /> },
  { path: '/matches', render: () => <Matches /> },
  { path: '/friends', render: () => <Friends /> },
  { path: '/prices', render: () => <Prices /> },
  { path: '/marketplace', render: () => <Marketplace /> },
  { path: '/settings', render: (ctx) => <Settings onDbChange={ctx.reloadStatus} /> },
  { path: '/collection/scan', render: () => <CollectionScan /> },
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

