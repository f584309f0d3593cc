// A full card record from the few members a caller knows (a card seen on
// another player's board, a storefront listing); the rest are empty.

import type { Card } from '../host/types';

export function cardRecord(known: Pick<Card, 'scryfall_id' | 'name'> & Partial<Card>): Card {
  return {
    oracle_id: '',
    mana_cost: null,
    cmc: 0,
    type_line: null,
    oracle_text: null,
    colors: null,
    color_identity: null,
    keywords: null,
    legalities: null,
    rarity: null,
    set_code: null,
    set_name: null,
    collector_number: null,
    image_small: null,
    image_normal: null,
    finishes: null,
    usd: null,
    usd_foil: null,
    eur: null,
    power: null,
    toughness: null,
    loyalty: null,
    game: null,
    attributes: null,
    ...known,
  };
}
