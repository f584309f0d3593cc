// One grouping and sorting of deck rows, shared by every view of a deck so
// that a deck reads the same everywhere. Pure: no host calls, no state.

import type { DeckCard } from '../host/types';
import { parseJsonList } from './formatting';

export const deckGroupModes = [
  { key: 'category', label: 'Category' },
  { key: 'type', label: 'Type' },
  { key: 'mv', label: 'Mana Value' },
  { key: 'color', label: 'Color' },
  { key: 'rarity', label: 'Rarity' },
  { key: 'price', label: 'Price' },
  { key: 'none', label: 'None' },
] as const;

export const deckSortModes = [
  { key: 'mv', label: 'Mana value' },
  { key: 'name', label: 'Name' },
  { key: 'price', label: 'Price' },
  { key: 'rarity', label: 'Rarity' },
  { key: 'type', label: 'Type' },
] as const;

export type DeckGroupMode = (typeof deckGroupModes)[number]['key'];
export type DeckSortMode = (typeof deckSortModes)[number]['key'];

export interface DeckGroup {
  label: string;
  entries: DeckCard[];
}

const UNCATEGORIZED = 'Uncategorized';
const TYPE_ORDER = ['Creatures', 'Planeswalkers', 'Instants', 'Sorceries', 'Artifacts', 'Enchantments', 'Battles', 'Other', 'Lands'];
// Creature comes before Artifact: an artifact creature is a creature first.
const TYPE_WORDS: [string, string][] = [
  ['Creature', 'Creatures'],
  ['Planeswalker', 'Planeswalkers'],
  ['Instant', 'Instants'],
  ['Sorcery', 'Sorceries'],
  ['Artifact', 'Artifacts'],
  ['Enchantment', 'Enchantments'],
  ['Battle', 'Battles'],
];
const COLOR_NAMES: Record<string, string> = { W: 'White', U: 'Blue', B: 'Black', R: 'Red', G: 'Green' };
const RARITY_RANK: Record<string, number> = { mythic: 0, rare: 1, uncommon: 2, common: 3 };

const FIXED_ORDER: Record<DeckGroupMode, readonly string[]> = {
  category: [],
  type: TYPE_ORDER,
  mv: ['MV 0', 'MV 1', 'MV 2', 'MV 3', 'MV 4', 'MV 5', 'MV 6', 'MV 7+', 'Lands'],
  color: ['White', 'Blue', 'Black', 'Red', 'Green', 'Multicolor', 'Colorless', 'Lands'],
  rarity: ['Mythic', 'Rare', 'Uncommon', 'Common', 'Special', 'Bonus', 'Other'],
  price: ['$10+', '$5 – 10', '$1 – 5', '$0.25 – 1', '< $0.25', 'No price'],
  none: [],
};

const compareNames = (a: string, b: string) => a.localeCompare(b);

/** The whole word "Land", case-sensitive: "Island" or "landfall" text is no land. */
export function isLand(entry: DeckCard): boolean {
  return /\bLand\b/.test(entry.card.type_line ?? '');
}

export function typeGroup(entry: DeckCard): string {
  if (isLand(entry)) return 'Lands';
  const line = entry.card.type_line ?? '';
  for (const [word, label] of TYPE_WORDS) if (line.includes(word)) return label;
  return 'Other';
}

function rarityRank(entry: DeckCard): number {
  return RARITY_RANK[(entry.card.rarity ?? '').toLowerCase()] ?? 9;
}

function primaryOrder(a: DeckCard, b: DeckCard, sort: string): number {
  switch (sort) {
    case 'name':
      return 0;
    case 'price':
      return (b.card.usd ?? 0) - (a.card.usd ?? 0);
    case 'rarity':
      return rarityRank(a) - rarityRank(b);
    case 'type':
      return TYPE_ORDER.indexOf(typeGroup(a)) - TYPE_ORDER.indexOf(typeGroup(b));
    default:
      return (a.card.cmc ?? 0) - (b.card.cmc ?? 0);
  }
}

export function sortDeckEntries(entries: readonly DeckCard[], sort: string): DeckCard[] {
  return [...entries].sort((a, b) => primaryOrder(a, b, sort) || compareNames(a.card.name, b.card.name));
}

export function groupLabel(entry: DeckCard, mode: string): string {
  const card = entry.card;
  switch (mode) {
    case 'category':
      return entry.custom_category?.trim() || UNCATEGORIZED;
    case 'type':
      return typeGroup(entry);
    case 'mv': {
      if (isLand(entry)) return 'Lands';
      const whole = Math.floor(card.cmc ?? 0);
      return whole >= 7 ? 'MV 7+' : `MV ${Math.max(0, whole)}`;
    }
    case 'color': {
      if (isLand(entry)) return 'Lands';
      const colors = parseJsonList(card.colors);
      if (colors.length >= 2) return 'Multicolor';
      return (colors.length === 1 && COLOR_NAMES[colors[0]]) || 'Colorless';
    }
    case 'rarity': {
      const r = card.rarity ?? '';
      return r ? r.charAt(0).toUpperCase() + r.slice(1) : 'Other';
    }
    case 'price': {
      const usd = card.usd;
      if (usd == null) return 'No price';
      if (usd >= 10) return '$10+';
      if (usd >= 5) return '$5 – 10';
      if (usd >= 1) return '$1 – 5';
      if (usd >= 0.25) return '$0.25 – 1';
      return '< $0.25';
    }
    default:
      return '';
  }
}

export function groupDeckEntries(entries: readonly DeckCard[], mode: string, sort: string = 'mv'): DeckGroup[] {
  if (mode === 'none') return [{ label: '', entries: sortDeckEntries(entries, sort) }];
  const byLabel = new Map<string, DeckCard[]>();
  for (const entry of entries) {
    const label = groupLabel(entry, mode);
    const list = byLabel.get(label);
    if (list) list.push(entry);
    else byLabel.set(label, [entry]);
  }
  const fixed = FIXED_ORDER[mode as DeckGroupMode] ?? [];
  const rest = [...byLabel.keys()]
    .filter((label) => !fixed.includes(label))
    .sort((a, b) => {
      if (a === UNCATEGORIZED || b === UNCATEGORIZED) return a === b ? 0 : a === UNCATEGORIZED ? 1 : -1;
      return compareNames(a, b);
    });
  return [...fixed.filter((label) => byLabel.has(label)), ...rest].map((label) => ({
    label,
    entries: sortDeckEntries(byLabel.get(label)!, sort),
  }));
}
