// The deck header's standing badge against the deck's validation, for decks of
// every game: a deck that fails on size, copies, colours or inks never reads
// "Legal" in the header while the Legality panel says "Not legal", and a
// card's own mark says what the validation says of it.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createDeckWith } from './support/decks.mjs';
import { startAllGamesApp, switchGame } from './support/games.mjs';

let app;
let page;

before(async () => {
  app = await startAllGamesApp('deck-standing');
  page = app.page;
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

// Fifteen Amber cards of set 10, which the Lorcast sample calls not legal in
// Core; the Core rotation leaves set 10 in.
const CURRENT_AMBER = [
  'Ariel - Ethereal Voice', 'Bagheera - Cautious Explorer', 'Baloo - Friend and Guardian', 'Della Duck - Returning Mother',
  "Della's Moon Lullaby", "Duckburg - Funso's Funzone", 'Eilonwy - Princess of Llyr', 'Flash - Records Specialist',
  'Gaston - Frightful Bully', 'Gazelle - Ballad Singer', 'Goofy - Galumphing Gumshoe', 'Goofy - Ghost Hunter',
  'Gurgi - Apple Lover', 'Headless Manhorse - Manny', 'Higgins - Undercover Officer',
];

const DECKS = [
  {
    name: 'Kaheera off colour',
    game: 'mtg',
    format: 'commander',
    rows: [
      ['Kaheera, the Orphanguard', 1, 'commander'],
      ['Llanowar Elves', 1],
      ['Tithe Taker', 1],
      ['Thallid', 1],
      ['Boseiju, Who Endures', 1],
      ['Forest', 5],
      ['Dark Ritual', 1],
      ['Counterspell', 1],
    ],
    header: 'Not legal',
    shot: 'deck-standing-commander',
  },
  { name: 'Empty commander', game: 'mtg', format: 'commander', rows: [], header: 'Not legal' },
  {
    name: 'Short duel deck',
    game: 'yugioh',
    format: 'advanced',
    rows: [
      ['Blue-Eyes White Dragon', 3],
      ['Dark Magician', 3],
      ['Red-Eyes Black Dragon', 3],
      ['Aleister the Invoker', 3],
      ['Artifact Lancea', 3],
      ['Barrier Statue of the Abyss', 3],
      ['Barrier Statue of the Drought', 3],
      ['Gaia the Dragon Champion', 2],
    ],
    header: 'Not legal',
    shot: 'deck-standing-yugioh',
  },
  { name: 'Empty trainer deck', game: 'pokemon', format: 'standard', rows: [], header: 'Not legal' },
  {
    name: 'Three inks',
    game: 'lorcana',
    format: 'infinity',
    rows: [
      ['Koda - Talkative Cub', 4],
      ['Wreck-It Ralph - Demolition Dude', 4],
      ['King Candy - Sovereign of Sugar', 4],
    ],
    header: 'Not legal',
  },
  {
    name: 'Amber Core',
    game: 'lorcana',
    format: 'core',
    rows: CURRENT_AMBER.map((n) => [n, 4]),
    header: 'Legal',
    marked: [],
    shot: 'deck-standing-lorcana',
  },
  {
    // Set 5 has rotated out of Core, though its card data says legal.
    name: 'Amber Core with a rotated card',
    game: 'lorcana',
    format: 'core',
    rows: [...CURRENT_AMBER.slice(1).map((n) => [n, 4]), ['Koda - Talkative Cub', 4]],
    header: '1 not legal',
    title: 'Koda - Talkative Cub',
    marked: ['Koda - Talkative Cub'],
  },
  { name: 'Kitchen table', game: 'yugioh', format: 'casual', rows: [['Dark Magician', 1]], header: 'Legal' },
];

test('the header badge follows the validation for decks of every game', async () => {
  let game = 'mtg';
  for (const deck of DECKS) {
    if (deck.game !== game) await switchGame(app, (game = deck.game));
    const deckId = await createDeckWith(app, deck);
    const { stats } = await app.invoke('get_deck', { deckId });
    assert.equal(stats.legality.is_legal, deck.header === 'Legal', `${deck.name}: ${stats.legality.messages.join(' ')}`);

    await page.goto(`${app.origin}/decks/${deckId}`);
    await page.getByRole('button', { name: deck.name, exact: true }).waitFor();
    const panel = page.getByTestId('deck-legality');
    await panel.getByText(deck.header === 'Legal' ? 'Legal' : 'Not legal', { exact: true }).waitFor();
    // The badge right after the format select of the header.
    const badge = page.getByRole('combobox', { name: 'Format' }).locator('xpath=following-sibling::span[1]');
    assert.equal((await badge.innerText()).trim(), deck.header, deck.name);
    if (deck.header !== 'Legal') {
      const findings = deck.title ?? stats.legality.messages.join('\n');
      assert.equal(await badge.getAttribute('title'), findings, `${deck.name}: the badge names the findings`);
    }
    if (deck.marked) {
      await page.getByTestId('deck-card').first().waitFor();
      const marks = page.locator(`[title="Not legal in ${deck.format}"]`);
      const marked = await marks.evaluateAll((els) => els.map((el) => el.closest('[data-testid=deck-card]').dataset.name));
      assert.deepEqual(marked, deck.marked, `${deck.name}: the cards marked not legal`);
    }
    if (deck.shot) await app.screenshot(deck.shot, { phone: true });
  }
});
