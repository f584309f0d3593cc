// What the phone's deck pages show, worked out apart from the screen: the
// sections of a deck, the header line, the stacks' columns and the writes a
// quantity change needs. Pure: no host calls, no state.

import type { DeckCard, DeckDetail } from '../../host/types';
import { hasCommandZone } from '../../lib/commanderRules';
import { formatPrice } from '../../lib/formatting';
import { boardLabels, deckBoards } from '../../lib/games';

export const DECK_VIEW_KEY = 'tq_m_deck_view';
export const DECK_GROUP_KEY = 'tq_m_deck_group';
export const DECK_SORT_KEY = 'tq_m_deck_sort';

export const PHONE_DECK_VIEWS = ['text', 'grid', 'stacks'] as const;
export type PhoneDeckView = (typeof PHONE_DECK_VIEWS)[number];

export const MAX_ROW_QUANTITY = 99;

/** The board a row belongs to: lower-cased, with "" meaning the main deck. */
export function boardOf(entry: Pick<DeckCard, 'category'>): string {
  const board = entry.category.toLowerCase();
  return board === '' ? 'mainboard' : board;
}

export const boardLabel = (board: string) => boardLabels[board] ?? board;

export interface PhoneSection {
  board: string;
  label: string;
  entries: DeckCard[];
  quantity: number;
}

export interface PhoneDeckLayout {
  /** Whether the deck has a command-zone box (a commander format). */
  commandZone: boolean;
  commanders: DeckCard[];
  main: DeckCard[];
  /** The other non-empty boards: the game's in its order, then any others by name. */
  others: PhoneSection[];
}

export const summedQuantity = (entries: readonly DeckCard[]) => entries.reduce((n, e) => n + e.quantity, 0);

export function phoneDeckLayout(entries: readonly DeckCard[], game: string | null | undefined, format: string): PhoneDeckLayout {
  const commandZone = hasCommandZone(format);
  const byBoard = new Map<string, DeckCard[]>();
  for (const entry of entries) {
    const board = boardOf(entry);
    const list = byBoard.get(board);
    if (list) list.push(entry);
    else byBoard.set(board, [entry]);
  }
  const elsewhere = (b: string) => b !== 'mainboard' && !(commandZone && b === 'commander');
  const known = deckBoards(game || null).filter(elsewhere);
  const unknown = [...byBoard.keys()].filter((b) => elsewhere(b) && !known.includes(b)).sort((a, b) => a.localeCompare(b));
  const others = [...known, ...unknown]
    .filter((b) => byBoard.has(b))
    .map((board) => {
      const rows = byBoard.get(board)!;
      return { board, label: boardLabel(board), entries: rows, quantity: summedQuantity(rows) };
    });
  return {
    commandZone,
    commanders: commandZone ? (byBoard.get('commander') ?? []) : [],
    main: byBoard.get('mainboard') ?? [],
    others,
  };
}

/** "commander · 100 cards · $412.00 · incl. 15 sideboard, 2 tokens" */
export function deckSummary(detail: DeckDetail, others: readonly PhoneSection[]): string {
  const head = `${detail.deck.format} · ${detail.stats.total_cards} cards · ${formatPrice(detail.stats.estimated_value_usd)}`;
  if (others.length === 0) return head;
  return `${head} · incl. ${others.map((s) => `${s.quantity} ${s.label.toLowerCase()}`).join(', ')}`;
}

/** The host call a menu's quantity item needs: the difference to add, or null when nothing changes. */
export function quantityDelta(current: number, wanted: number): number | null {
  const delta = Math.max(0, wanted) - current;
  return delta === 0 ? null : delta;
}

export const clampQuantity = (n: number) => Math.min(MAX_ROW_QUANTITY, Math.max(0, n));

/** The two stacks: the first holds the first ⌈n ÷ 2⌉ rows, the second the rest. */
export function stackColumns<T>(rows: readonly T[]): [T[], T[]] {
  const half = Math.ceil(rows.length / 2);
  return [rows.slice(0, half), rows.slice(half)];
}

/** A row's value: its price times its quantity, a missing price counting 0. */
export const rowValue = (entry: DeckCard) => (entry.card.usd ?? 0) * entry.quantity;

/** The deck's distinct non-empty custom categories and tags, each sorted. */
export function deckLabels(entries: readonly DeckCard[]): { categories: string[]; tags: string[] } {
  const categories = new Set<string>();
  const tags = new Set<string>();
  for (const e of entries) {
    const c = e.custom_category?.trim();
    if (c) categories.add(c);
    for (const t of e.tags) if (t.trim()) tags.add(t);
  }
  const byName = (a: string, b: string) => a.localeCompare(b);
  return { categories: [...categories].sort(byName), tags: [...tags].sort(byName) };
}

/** A stored choice, or the fallback when the stored text is not one of the choices. */
export function storedChoice<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  try {
    const v = window.localStorage.getItem(key);
    return allowed.includes(v as T) ? (v as T) : fallback;
  } catch {
    return fallback;
  }
}

export function storeChoice(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A full or refused storage only loses the remembered choice.
  }
}
