// Card records for the scanning tests: only the ids and the name matter.

import type { Card } from '../host/types';

export function testCard(scryfallId: string, oracleId = `o-${scryfallId}`, name = `Card ${scryfallId}`): Card {
  return {
    scryfall_id: scryfallId,
    oracle_id: oracleId,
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
    game: 'mtg',
    attributes: null,
  };
}
