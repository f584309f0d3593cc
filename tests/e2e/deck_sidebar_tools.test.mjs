// The deck editor's own tools in Chromium against the real host: the sidebar
// (statistics, heuristics, buildability against owned cards, the quantity
// chart's focus), the playtest table and the draw-odds calculator.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitUntil } from './support/harness.mjs';
import { collect, createDeckWith, startMagicApp } from './support/decks.mjs';

let app;
let page;
let deckId;

const SPELLS = ['Llanowar Elves', 'Counterspell', 'Mystic Snake', 'Hexdrinker', 'Spell Pierce', 'Anaconda', "Nissa's Chosen", 'Veil of Summer', 'Flusterstorm'];

before(async () => {
  app = await startMagicApp('deck-tools');
  page = app.page;
  // 60 cards: 24 basic lands and 36 green and blue spells.
  deckId = await createDeckWith(app, {
    name: 'Simic Sixty',
    format: 'modern',
    rows: [['Forest', 12], ['Island', 12], ...SPELLS.map((n) => [n, 4]), ['Veil of Summer', 2, 'sideboard']],
  });
  // Another deck holds the owned Counterspells.
  await createDeckWith(app, { name: 'Blue Control', format: 'modern', rows: [['Counterspell', 4]] });
  await collect(app, [
    ['Forest', 12],
    ['Counterspell', 4],
  ]);
  await page.goto(new URL(`/decks/${deckId}`, app.origin).href);
  await page.getByRole('button', { name: 'Simic Sixty' }).waitFor();
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

const sidebar = () => page.getByRole('complementary', { name: 'Deck statistics' });
const panel = (title) => sidebar().locator('section.panel', { has: page.getByRole('heading', { name: title, exact: true }) });
const mainDeckNames = () =>
  page.getByRole('region', { name: 'Main deck', exact: true }).locator('[data-name]').evaluateAll((els) => [...new Set(els.map((e) => e.dataset.name))].sort());

test('sidebar: statistics, heuristics, buildability of owned cards and the quantity focus', async () => {
  const overview = await panel('Overview').innerText();
  assert.match(overview, /Total\s+62/i);
  assert.match(overview, /Mainboard\s+60/i);
  assert.match(overview, /Lands\s+24/i);

  // Buildability shows the host's measure, with the contested Counterspells.
  const measured = await app.invoke('deck_buildability', { deckId });
  assert.equal(measured.owned_cards, 16);
  const build = panel('From Your Collection');
  await build.getByTestId('buildable-pct').getByText(`${measured.buildable_pct}%`, { exact: true }).waitFor();
  await build.getByText('16 / 60 owned').waitFor();
  await build.getByText(`${measured.missing_count} missing · $`).waitFor();
  const contested = await build.getByTestId('buildability-contested').innerText();
  assert.match(contested, new RegExp(`${measured.available_pct}% ready to sleeve — 1 card is in another deck\\.`));
  assert.match(contested, /Counterspell \(4 in 1 other deck: Blue Control\)/);
  await build.getByRole('button', { name: 'Show missing cards' }).click();
  const missing = await build.getByTestId('buildability-missing-list').innerText();
  assert.match(missing, /12× Island/);
  assert.doesNotMatch(missing, /Forest/);
  await build.getByRole('button', { name: 'Hide missing cards' }).waitFor();

  await panel('Color Cost & Production').getByText('Colored pips your spells demand vs. sources that produce each color.').waitFor();
  const legality = panel('Format Legality');
  assert.equal(await legality.locator('[data-format]').count(), 10);
  await panel('Mana Curve by Color').getByText('Green spells').waitFor();
  await panel('Color Cost & Production').scrollIntoViewIfNeeded();
  await app.screenshot('deck-sidebar-heuristics');

  // A click on a quantity bar focuses the deck on that group; a second click clears it.
  const chart = panel('Quantity of Category');
  await chart.getByRole('combobox', { name: 'Quantity by' }).selectOption('type');
  await panel('Quantity of Type').getByText('62 cards').waitFor();
  const lands = panel('Quantity of Type').locator('[data-label="Lands"]');
  assert.match(await lands.innerText(), /24 · 39%/);
  await lands.click();
  await page.getByText('Focused: Lands').waitFor();
  await waitUntil(async () => (await mainDeckNames()).join() === 'Forest,Island', { what: 'only lands in the main deck' });
  await page.getByRole('region', { name: 'Sideboard', exact: true }).waitFor({ state: 'detached' });
  await sidebar().evaluate((el) => el.scrollIntoView());
  await app.screenshot('deck-sidebar-focused');
  await lands.click();
  await page.getByText('Focused: Lands').waitFor({ state: 'detached' });
  assert.equal((await mainDeckNames()).length, 11);
  await page.getByRole('region', { name: 'Sideboard', exact: true }).waitFor();
});

test('playtest: opening hand, draw, moves between zones, mulligan and a new game', async () => {
  await page.getByRole('button', { name: 'Playtest', exact: true }).click();
  const table = page.getByTestId('playtest');
  const zone = (name) => table.getByRole('region', { name, exact: true });
  const libraryChip = table.getByRole('button', { name: /^Library: \d+$/ });
  const hand = () => table.locator('section[data-zone=hand]');
  const counts = async () => ({
    hand: await hand().getByTestId('playtest-card').count(),
    library: Number((await libraryChip.innerText()).split(': ')[1]),
  });

  await hand().getByText('Hand (7)').waitFor();
  assert.deepEqual(await counts(), { hand: 7, library: 53 });
  await table.getByRole('heading', { name: 'Simic Sixty' }).waitFor();
  assert.equal(await table.getByLabel('Life total').inputValue(), '20');
  // A modern deck has no command zone panel until a card is moved there.
  assert.equal(await zone('Command zone').count(), 0);

  await table.getByRole('button', { name: 'Draw', exact: true }).click();
  assert.deepEqual(await counts(), { hand: 8, library: 52 });

  // A click plays a card from the hand; a click on the battlefield taps it.
  const first = hand().getByTestId('playtest-card').first();
  const played = await first.getAttribute('data-uid');
  await first.click();
  const onTable = table.locator(`[data-uid="${played}"]`);
  await onTable.click();
  await waitUntil(async () => (await onTable.getAttribute('data-tapped')) === 'true', { what: 'the played card tapped' });

  // Right-click menus: discard one, send one to the command zone.
  await hand().getByTestId('playtest-card').first().click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Discard' }).click();
  await zone('Graveyard (1)').waitFor();
  await hand().getByTestId('playtest-card').first().click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Move to command' }).click();
  assert.equal(await zone('Command zone').getByTestId('playtest-card').count(), 1);
  assert.deepEqual(await counts(), { hand: 5, library: 52 });

  // A dragged card lands in the panel it is dropped on.
  const dragged = hand().getByTestId('playtest-card').first();
  const draggedUid = await dragged.getAttribute('data-uid');
  await dragged.dragTo(zone('Exile (0)'));
  await zone('Exile (1)').locator(`[data-uid="${draggedUid}"]`).waitFor();

  // Life: typed and stepped; a cleared field leaves life as it was.
  const life = table.getByLabel('Life total');
  await life.fill('17');
  await table.getByRole('button', { name: 'Increase life' }).click();
  assert.equal(await life.inputValue(), '18');
  await life.fill('');
  await table.getByRole('button', { name: 'Draw', exact: true }).focus();
  assert.equal(await life.inputValue(), '18');

  // A mulligan deals 7 again from hand and library; the table keeps its cards.
  await table.getByRole('button', { name: 'Mulligan' }).click();
  await table.getByText('Mull ×1').waitFor();
  assert.deepEqual(await counts(), { hand: 7, library: 49 });
  await table.locator(`[data-uid="${played}"]`).waitFor();
  await zone('Graveyard (1)').waitFor();

  await table.getByRole('button', { name: 'Next turn' }).click();
  await table.getByText('Turn 2').waitFor();
  assert.equal(await table.locator(`[data-uid="${played}"]`).getAttribute('data-tapped'), null);
  await app.screenshot('deck-playtest');

  // The library dialog: search and draw a named card.
  await libraryChip.click();
  const library = page.getByRole('dialog', { name: 'Library' });
  const shown = library.locator('button[title^="Draw "]');
  // Next turn drew one: 8 in hand, 48 in the library.
  assert.deepEqual(await counts(), { hand: 8, library: 48 });
  assert.equal(await shown.count(), 48);
  const wanted = (await shown.first().getAttribute('title')).replace(/^Draw (.*) to hand$/, '$1');
  await library.getByPlaceholder('Search library…').fill(wanted.slice(1, 5).toUpperCase());
  await waitUntil(async () => (await shown.count()) < 48, { what: 'the library filtered' });
  for (const title of await shown.evaluateAll((els) => els.map((e) => e.title))) assert.ok(title.includes(wanted.slice(1, 5)), title);
  await app.screenshot('deck-playtest-library');
  await shown.first().click();
  assert.deepEqual(await counts(), { hand: 9, library: 47 });
  await library.getByPlaceholder('Search library…').fill('no such card');
  await library.getByText('No matches.').waitFor();
  await library.getByRole('button', { name: 'Close dialog' }).click();

  await table.getByRole('button', { name: 'New game' }).click();
  await table.getByText('Turn 1').waitFor();
  assert.deepEqual(await counts(), { hand: 7, library: 53 });
  assert.equal(await table.getByText('Mull ×1').count(), 0);
  assert.equal(await zone('Command zone').count(), 0);
  assert.equal(await life.inputValue(), '20');
  await table.getByRole('button', { name: 'Close' }).click();
  await table.waitFor({ state: 'detached' });
});

test('draw odds: 24 lands in 60 cards, a chosen card, and the series as cards are seen', async () => {
  await page.getByRole('button', { name: 'Draw odds' }).click();
  const dialog = page.getByRole('dialog', { name: 'Draw odds' });
  const result = dialog.getByTestId('odds-result');
  await result.getByText('97.8%', { exact: true }).waitFor();
  await dialog.getByText('24 copies in the deck · at least 1 in 7 cards').waitFor();
  await dialog.getByLabel('At least').fill('3');
  await result.getByText('58.8%', { exact: true }).waitFor();
  const series = await dialog.getByTestId('odds-series').innerText();
  assert.deepEqual(series.split('\n').filter((l) => l.endsWith('%')), ['58.8%', '70.0%', '78.9%', '85.6%', '90.5%', '93.9%']);
  await app.screenshot('deck-draw-odds');

  // Typing 0 counts as 1; one card of four copies, at least 1 in 7 of 60.
  await dialog.getByLabel('At least').fill('0');
  await dialog.getByRole('combobox').selectOption({ label: 'Hexdrinker (4)' });
  await result.getByText('39.9%', { exact: true }).waitFor();
  await dialog.getByText('Odds of drawing at least 1 of your target in the first 7 cards of a 60-card deck.').waitFor();
  await dialog.getByRole('button', { name: 'Close dialog' }).click();
});

test('deck analysis: mana base, combos and cut candidates', async () => {
  await page.getByRole('button', { name: 'Analyze' }).click();
  const dialog = page.getByRole('dialog', { name: 'Deck analysis' });
  // Llanowar Elves make green too: 24 lands and 4 elves.
  await dialog.getByText(/^24 lands · 28 color sources vs \d+ colored pips of demand\.$/).waitFor();
  await dialog.getByText('Combos detected (0)').waitFor();
  await dialog.getByText('Highest mana-value cards (cut candidates):').waitFor();
  await dialog.getByText('Anaconda · 4').waitFor();
  await app.screenshot('deck-analysis');
  await dialog.getByRole('button', { name: 'Close dialog' }).click();
});

test('playtest of a commander deck: 40 life, the commander in its zone and back again by the menu', async () => {
  const id = await createDeckWith(app, {
    name: 'Omnath Lands',
    format: 'commander',
    rows: [['Omnath, Locus of Creation', 1, 'commander'], ['Forest', 10]],
  });
  await page.goto(new URL(`/decks/${id}`, app.origin).href);
  await page.getByRole('button', { name: 'Playtest', exact: true }).click();
  const table = page.getByTestId('playtest');
  const command = table.getByRole('region', { name: 'Command zone', exact: true });
  const omnath = table.locator('[data-testid=playtest-card][data-name="Omnath, Locus of Creation"]');
  await command.locator('[data-name="Omnath, Locus of Creation"]').waitFor();
  assert.equal(await table.getByLabel('Life total').inputValue(), '40');
  await table.getByRole('button', { name: 'Library: 3' }).waitFor();

  await omnath.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'To hand' }).click();
  await command.getByText('Your commander goes here — right-click a card → Move to command').waitFor();
  await app.screenshot('deck-playtest-commander');
  await table.locator('section[data-zone=hand]').locator('[data-name="Omnath, Locus of Creation"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Move to command' }).click();
  await command.locator('[data-name="Omnath, Locus of Creation"]').waitFor();
  await table.getByRole('button', { name: 'Close' }).click();
});
