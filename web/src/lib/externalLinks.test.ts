import { describe, expect, it } from 'vitest';
import { cardmarketSearchUrl, tcgplayerSearchUrl } from './externalLinks';

describe('marketplace links', () => {
  it.each([
    [{ name: 'Sol Ring' }, 'https://www.tcgplayer.com/search/magic/product?q=Sol%20Ring', 'https://www.cardmarket.com/en/Magic/Products/Search?searchString=Sol%20Ring'],
    [{ name: 'Pot of Greed', game: 'yugioh' }, 'https://www.tcgplayer.com/search/yugioh/product?q=Pot%20of%20Greed', 'https://www.cardmarket.com/en/YuGiOh/Products/Search?searchString=Pot%20of%20Greed'],
    [{ name: 'Ham & Eggs', game: 'pokemon' }, 'https://www.tcgplayer.com/search/pokemon/product?q=Ham%20%26%20Eggs', 'https://www.cardmarket.com/en/Pokemon/Products/Search?searchString=Ham%20%26%20Eggs'],
    [{ name: 'X', game: 'chess' }, 'https://www.tcgplayer.com/search/all/product?q=X', 'https://www.cardmarket.com/en/Magic/Products/Search?searchString=X'],
  ])('%o', (card, tcg, cm) => {
    expect([tcgplayerSearchUrl(card), cardmarketSearchUrl(card)]).toEqual([tcg, cm]);
  });
});
