// What each not-yet-built page will offer, for its "coming" panel.

import type { LucideIcon } from 'lucide-react';
import { ChartLine, History, Layers, LayoutDashboard, Store, Swords } from 'lucide-react';

export interface ComingPage {
  title: string;
  subtitle: string;
  icon: LucideIcon;
  promise: string;
  points: string[];
}

export const COMING_PAGES = {
  dashboard: {
    title: 'Dashboard',
    subtitle: 'The state of your active game on one screen',
    icon: LayoutDashboard,
    promise: 'Your collection’s value and counts, your latest decks, the value trend and wishlist price alerts.',
    points: ['Collection value and card counts', 'Recently edited decks', 'Wishlist alerts and card-data age'],
  },

  decks: {
    title: 'Decks',
    subtitle: 'Build, analyse and share decks',
    icon: Layers,
    promise: 'Build decks by board and category, check them against a format, playtest them and share them as codes.',
    points: ['Boards, categories and tags', 'Legality, mana curve and buildability from your collection', 'Versions, comparisons and exports'],
  },


  play: {
    title: 'Play',
    subtitle: 'Games, life counter and remote play',
    icon: Swords,
    promise: 'Log games, keep life totals, and play friends over the local network or the internet.',
    points: ['Game log and win rates', 'Life counter for two to six players', 'Shared table with camera link'],
  },
  matches: {
    title: 'Matches',
    subtitle: 'Your match history',
    icon: History,
    promise: 'Record matches by deck and opponent and see how each deck fares, with honest win-rate ranges.',
    points: ['Matches by deck, version and matchup', 'Win rates with confidence ranges'],
  },
  prices: {
    title: 'Prices',
    subtitle: 'Value history and top movers',
    icon: ChartLine,
    promise: 'Follow your collection’s value over time and see which cards moved the most.',
    points: ['Portfolio value over time', 'Top movers', 'Price history of any card'],
  },
  marketplace: {
    title: 'Marketplace',
    subtitle: 'A local storefront simulation',
    icon: Store,
    promise: 'Buy and sell cards against a local mock storefront. Nothing leaves this machine.',
    points: ['Listings and a cart', 'Orders and messages', 'A demo storefront to try it with'],
  },
} satisfies Record<string, ComingPage>;

export type ComingPageKey = keyof typeof COMING_PAGES;
