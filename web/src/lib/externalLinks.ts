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
