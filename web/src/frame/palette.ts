// The command palette's entries and its filtering, apart from the drawing.

export type PaletteAction =
  | { kind: 'go'; path: string }
  | { kind: 'sync' }
  | { kind: 'theme' }
  | { kind: 'search'; path: string };

export interface PaletteEntry {
  label: string;
  words?: string;
  hint?: string;
  action: PaletteAction;
}

const go = (label: string, path: string, words?: string): PaletteEntry => ({ label, words, action: { kind: 'go', path } });

export const PALETTE_ENTRIES: readonly PaletteEntry[] = [
  go('Go to Dashboard', '/', 'home'),
  go('Go to Cards', '/cards', 'search database'),
  go('Go to Decks', '/decks', 'deckbuilder'),
  go('Go to Collection', '/collection', 'owned'),
  go('Go to Wishlist', '/wishlist'),
  go('Go to Play', '/play', 'games log win rate life counter stats'),
  go('Go to Prices', '/prices', 'value portfolio'),
  go('Go to Marketplace (preview)', '/marketplace', 'cart store simulation preview'),
  go('Go to Settings', '/settings', 'sync backup theme'),
  { label: 'Sync card database', hint: 'download latest', action: { kind: 'sync' } },
  { label: 'Toggle dark / light theme', action: { kind: 'theme' } },
];

/** The entries for a query: all of them when it is blank, else the matches and a card search. */
export function paletteEntries(query: string): PaletteEntry[] {
  const trimmed = query.trim();
  const q = trimmed.toLowerCase();
  if (!q) return [...PALETTE_ENTRIES];
  const matches = PALETTE_ENTRIES.filter(
    (e) => e.label.toLowerCase().includes(q) || (e.words ?? '').toLowerCase().includes(q),
  );
  return [
    ...matches,
    {
      label: `Search cards for “${trimmed}”`,
      action: { kind: 'search', path: `/cards?q=${encodeURIComponent(trimmed)}` },
    },
  ];
}

/** The theme the toggle turns to: dark only when the stored setting is exactly "false". */
export function toggledDark(stored: string | null | undefined): boolean {
  return stored === 'false';
}
