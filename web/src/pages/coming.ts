// What each not-yet-built page will offer, for its "coming" panel.

import type { LucideIcon } from 'lucide-react';
import { ChartLine, Heart, History, Layers, LayoutDashboard, Library, Package, Store, Swords, Users } from 'lucide-react';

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
  cards: {
    title: 'Cards',
    subtitle: 'Search the card catalogue',
    icon: Library,
    promise: 'Search every card of the active game with the search language, filters, sorts and saved searches.',
    points: ['Searches like t:instant cmc<=3 c:wu', 'Filters by colour, rarity, set and format', 'Printings, prices and rulings of every card'],
  },
  decks: {
    title: 'Decks',
    subtitle: 'Build, analyse and share decks',
    icon: Layers,
    promise: 'Build decks by board and category, check them against a format, playtest them and share them as codes.',
    points: ['Boards, categories and tags', 'Legality, mana curve and buildability from your collection', 'Versions, comparisons and exports'],
  },
  collection: {
    title: 'Collection',
    subtitle: 'Every copy you own',
    icon: Package,
    promise: 'Keep every copy with its condition, finish, language and purchase price, and see what it is worth.',
    points: ['Quick add by name or by set and number', 'CSV and card-list import and export', 'Bulk edits, trade binder and profit and loss'],
  },
  wishlist: {
    title: 'Wishlist',
    subtitle: 'Cards you want, with price targets',
    icon: Heart,
    promise: 'Collect the cards you are after and set a target price; the list tells you when one drops below it.',
    points: ['Target prices and alerts', 'Move bought cards straight into the collection', 'Paste a list to add many at once'],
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
  friends: {
    title: 'Friends',
    subtitle: 'Friends, messages and invitations',
    icon: Users,
    promise: 'Add friends, chat and invite them to a game once cloud accounts arrive.',
    points: ['Friend requests and blocks', 'Conversations', 'Game invitations'],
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
