import { describe, expect, it } from 'vitest';
import { cardmarketSearchUrl, massEntryList, tcgplayerMassEntryUrl, tcgplayerSearchUrl } from './externalLinks';

describe('marketplace addresses', () => {
  it.each([
    [{ name: 'Fire & Ice' }, 'https://www.tcgplayer.com/search/magic/product?q=Fire%20%26%20Ice', 'https://www.cardmarket.com/en/Magic/Products/Search?searchString=Fire%20%26%20Ice'],
    [{ name: 'Pikachu', game: 'pokemon' }, 'https://www.tcgplayer.com/search/pokemon/product?q=Pikachu', 'https://www.cardmarket.com/en/Pokemon/Products/Search?searchString=Pikachu'],
    [{ name: 'Dark Magician', game: 'yugioh' }, 'https://www.tcgplayer.com/search/yugioh/product?q=Dark%20Magician', 'https://www.cardmarket.com/en/YuGiOh/Products/Search?searchString=Dark%20Magician'],
    [{ name: 'Elsa', game: 'lorcana' }, 'https://www.tcgplayer.com/search/lorcana/product?q=Elsa', 'https://www.cardmarket.com/en/Lorcana/Products/Search?searchString=Elsa'],
    [{ name: 'Odd/Name?', game: 'chess' }, 'https://www.tcgplayer.com/search/all/product?q=Odd%2FName%3F', 'https://www.cardmarket.com/en/Magic/Products/Search?searchString=Odd%2FName%3F'],
  ])('%o', (card, tcg, cm) => {
    expect(tcgplayerSearchUrl(card)).toBe(tcg);
    expect(cardmarketSearchUrl(card)).toBe(cm);
  });

  it('mass entry folds printings and boards of one name, in first-appearance order', () => {
    const entries = [
      { card: { name: 'Lightning Bolt' }, quantity: 4 },
      { card: { name: 'Sol Ring' }, quantity: 1 },
      { card: { name: 'Lightning Bolt' }, quantity: 1 },
    ];
    expect(massEntryList(entries)).toBe('5 Lightning Bolt||1 Sol Ring');
    expect(tcgplayerMassEntryUrl('mtg', entries)).toBe(
      'https://www.tcgplayer.com/massentry?productline=Magic&c=5%20Lightning%20Bolt%7C%7C1%20Sol%20Ring',
    );
    expect(tcgplayerMassEntryUrl('yugioh', [{ card: { name: 'Fire & Ice' }, quantity: 2 }])).toBe(
      'https://www.tcgplayer.com/massentry?productline=YuGiOh&c=2%20Fire%20%26%20Ice',
    );
    expect(tcgplayerMassEntryUrl(null, [])).toBe('https://www.tcgplayer.com/massentry?productline=Magic&c=');
  });
});
