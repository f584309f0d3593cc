// Small deck rows and cards for the deck page tests.

import type { Card, DeckCard } from '../host/types';

let nextId = 1;

export function card(name: string, fields: Partial<Card> = {}): Card {
  const id = name.toLowerCase().replace(/[^a-z0-9]+/g, '-');
  return {
    scryfall_id: id,
    oracle_id: `o-${id}`,
    name,
    mana_cost: null,
    cmc: 0,
    type_line: null,
    oracle_text: null,
    colors: null,
    color_identity: null,
    keywords: null,
    legalities: null,
    rarity: null,
    set_code: 'tst',
    set_name: 'Test Set',
    collector_number: '1',
    image_small: null,
    image_normal: null,
    finishes: null,
    usd: null,
    usd_foil: null,
    eur: null,
    power: null,
    toughness: null,
    loyalty: null,
    game: 'mtg',
    attributes: null,
    ...fields,
  };
}

export function row(name: string, fields: Partial<Card> = {}, entry: Partial<Omit<DeckCard, 'card'>> = {}): DeckCard {
  return { id: nextId++, card: card(name, fields), category: 'mainboard', quantity: 1, custom_category: null, tags: [], ...entry };
}
