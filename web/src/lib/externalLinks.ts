// Addresses of the two card marketplaces the interface sends the user to, in
// the system browser. The program never fetches them itself.

export const TCGPLAYER_HOST = 'https://www.tcgplayer.com';
export const CARDMARKET_HOST = 'https://www.cardmarket.com';

const TCGPLAYER_LINES: Record<string, string> = { mtg: 'magic', pokemon: 'pokemon', yugioh: 'yugioh', lorcana: 'lorcana' };
const CARDMARKET_LINES: Record<string, string> = { mtg: 'Magic', pokemon: 'Pokemon', yugioh: 'YuGiOh', lorcana: 'Lorcana' };

export interface LinkedCard {
  name: string;
  game?: string | null;
}

const gameOf = (card: LinkedCard) => card.game ?? 'mtg';

export function tcgplayerSearchUrl(card: LinkedCard): string {
  const line = TCGPLAYER_LINES[gameOf(card)] ?? 'all';
  return `${TCGPLAYER_HOST}/search/${line}/product?q=${encodeURIComponent(card.name)}`;
}

export function cardmarketSearchUrl(card: LinkedCard): string {
  const line = CARDMARKET_LINES[gameOf(card)] ?? 'Magic';
  return `${CARDMARKET_HOST}/en/${line}/Products/Search?searchString=${encodeURIComponent(card.name)}`;
}

export interface MassEntryLine {
  card: { name: string };
  quantity: number;
}

/**
 * "5 Lightning Bolt||1 Sol Ring": quantities summed per name over the whole
 * list (printings and boards of one card fold together), in the order each
 * name first appears.
 */
export function massEntryList(entries: readonly MassEntryLine[]): string {
  const totals = new Map<string, number>();
  for (const e of entries) totals.set(e.card.name, (totals.get(e.card.name) ?? 0) + e.quantity);
  return [...totals].map(([name, n]) => `${n} ${name}`).join('||');
}

/** TCGplayer's mass-entry page, which fills a cart with the whole list. */
export function tcgplayerMassEntryUrl(game: string | null | undefined, entries: readonly MassEntryLine[]): string {
  const line = CARDMARKET_LINES[game ?? 'mtg'] ?? 'Magic';
  return `${TCGPLAYER_HOST}/massentry?productline=${encodeURIComponent(line)}&c=${encodeURIComponent(massEntryList(entries))}`;
}
