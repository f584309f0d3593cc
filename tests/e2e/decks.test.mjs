// The deck pages in Chromium against the real host, with the catalogue from
// the Scryfall fake: a deck built from nothing (new deck, cards added,
// quantities, boards, categories and tags, commander, validation), its
// grouping and sort orders, export and import of its list, its share code, and the
// same deck seen again after a reload.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { waitUntil } from './support/harness.mjs';
import { encodePng } from './support/fakes.mjs';
import { hostRows as deckRows, startMagicApp, waitForToast as toastOn } from './support/decks.mjs';

let app;
let page;
let deckId;

before(async () => {
  app = await startMagicApp('decks');
  page = app.page;
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

const waitForToast = (text) => toastOn(page, text);
const deck = () => app.invoke('get_deck', { deckId });
const hostRows = () => deckRows(app, deckId);
const section = (label) => page.getByRole('region', { name: label, exact: true });
const groupLabels = (label) =>
  section(label).getByTestId('deck-group').evaluateAll((els) => els.map((e) => e.dataset.label));
const rowNames = (locator) => locator.evaluateAll((els) => els.map((e) => e.dataset.name));

async function addCard(dialog, query, name) {
  await dialog.getByLabel('Search cards').fill(query);
  const hit = dialog.getByRole('button', { name: new RegExp(`^${name}`) }).first();
  await hit.waitFor();
  await hit.click();
}

async function menuOn(name, ...path) {
  await section('Main deck').locator(`[data-testid=deck-row][data-name="${name}"]`).click({ button: 'right' });
  const menu = page.getByRole('menu').first();
  for (const [i, entry] of path.entries()) {
    // A submenu's entry ends in its arrow.
    const item = page.getByRole('menuitem', { name: new RegExp(`^${entry.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}( ›)?$`) });
    if (i < path.length - 1) await item.hover();
    else await item.click();
  }
  await menu.waitFor({ state: 'detached' });
}

test('a new deck: add cards, quantities, boards, category and tag, commander and its refusal, validation', async () => {
  await page.locator('nav[aria-label=Main]').getByRole('link', { name: 'Decks' }).click();
  await page.getByRole('heading', { name: 'No decks yet' }).waitFor();
  await app.screenshot('decks-empty');

  await page.getByRole('button', { name: '+ New deck' }).first().click();
  const create = page.getByRole('dialog', { name: 'New deck' });
  await create.getByPlaceholder('Deck name').fill('Omnath Piles');
  await create.getByRole('combobox', { name: 'Format' }).selectOption('commander');
  await create.getByRole('button', { name: 'Create deck' }).click();
  await page.getByRole('button', { name: 'Omnath Piles' }).waitFor();
  deckId = Number(new URL(page.url()).pathname.split('/').pop());
  assert.ok(deckId > 0);
  await page.getByRole('heading', { name: 'This deck is empty' }).waitFor();
  await section('Command zone').getByText('Drag a legendary creature here').waitFor();

  await page.getByRole('toolbar', { name: 'Deck view' }).getByRole('combobox').first().selectOption('text');
  await page.getByRole('button', { name: '+ Add cards' }).click();
  const add = page.getByRole('dialog', { name: 'Add to mainboard' });
  await add.getByText('commander-legal only').waitFor();
  for (const [query, name] of [
    ['llanowar elves', 'Llanowar Elves'],
    ['lightning bolt', 'Lightning Bolt'],
    ['counterspell', 'Counterspell'],
    ['omnath, locus of creation', 'Omnath, Locus of Creation'],
    ['gisela, the broken', 'Gisela, the Broken Blade'],
  ]) {
    await addCard(add, query, name);
  }
  await addCard(add, '!forest', 'Forest');
  await addCard(add, '!forest', 'Forest');
  await app.screenshot('deck-add-cards');
  await add.getByRole('button', { name: 'Close dialog' }).click();
  await waitUntil(async () => (await hostRows()).length === 6 && (await hostRows()).includes('mainboard Forest ×2'), {
    what: 'six rows with two forests',
  });

  // Three quick presses on the tile's "+" become one write; the host ends at 5.
  await page.getByRole('toolbar', { name: 'Deck view' }).getByRole('combobox').first().selectOption('grid');
  const forest = section('Main deck').locator('[data-testid=deck-card][data-name="Forest"]');
  await forest.hover();
  for (let i = 0; i < 3; i++) await forest.getByRole('button', { name: 'Add one Forest' }).click();
  await forest.getByText('5×').waitFor();
  await waitUntil(async () => (await hostRows()).includes('mainboard Forest ×5'), { what: 'five forests stored' });
  await forest.getByRole('button', { name: 'Remove one Forest' }).click();
  await waitUntil(async () => (await hostRows()).includes('mainboard Forest ×4'), { what: 'four forests stored' });
  await page.getByRole('toolbar', { name: 'Deck view' }).getByRole('combobox').first().selectOption('text');

  await menuOn('Counterspell', 'Move to', 'Sideboard');
  await section('Sideboard').locator('[data-name="Counterspell"]').waitFor();

  await menuOn('Lightning Bolt', 'Set category', 'New category…');
  const prompt = page.getByRole('dialog', { name: 'New category' });
  await prompt.getByRole('textbox').fill('  Removal ');
  await prompt.getByRole('button', { name: 'OK' }).click();
  await menuOn('Lightning Bolt', 'Tags', 'New tag…');
  await page.getByRole('dialog', { name: 'Add tag' }).getByRole('textbox').fill('burn');
  await page.getByRole('dialog', { name: 'Add tag' }).getByRole('button', { name: 'OK' }).click();
  await section('Main deck').locator('[data-name="Lightning Bolt"]').getByText('burn').waitFor();
  const bolt = (await deck()).entries.find((e) => e.card.name === 'Lightning Bolt');
  assert.equal(bolt.custom_category, 'Removal');
  assert.deepEqual(bolt.tags, ['burn']);

  // A plain creature dragged to the command zone is refused; the legend goes there. Both ends
  // are in view first: a drag that has to scroll the page loses its drop in Chromium.
  await section('Command zone').scrollIntoViewIfNeeded();
  await section('Main deck').locator('[data-testid=deck-row][data-name="Llanowar Elves"]').dragTo(section('Command zone'));
  await waitForToast('Only legendary creatures (or “can be your commander” cards) can go in the command zone.');
  assert.ok((await hostRows()).includes('mainboard Llanowar Elves ×1'));
  await section('Main deck').locator('[data-testid=deck-row][data-name="Omnath, Locus of Creation"]').dragTo(section('Command zone'));
  await section('Command zone').getByTestId('commander').waitFor();
  await menuOn('Gisela, the Broken Blade', 'Set as commander');
  await waitForToast('aren’t a legal commander pair');
  assert.deepEqual(
    (await deck()).entries.filter((e) => e.category === 'commander').map((e) => e.card.name),
    ['Omnath, Locus of Creation'],
  );

  // Undo puts the last change back (the commander move) without losing Bolt's category and tag.
  await page.getByRole('button', { name: 'Undo' }).click();
  await waitUntil(async () => (await hostRows()).includes('mainboard Omnath, Locus of Creation ×1'), { what: 'the move undone' });
  const undone = (await deck()).entries.find((e) => e.card.name === 'Lightning Bolt');
  assert.equal(undone.custom_category, 'Removal');
  assert.deepEqual(undone.tags, ['burn']);
  await page.getByRole('button', { name: 'Redo' }).click();
  await waitUntil(async () => (await hostRows()).includes('commander Omnath, Locus of Creation ×1'), { what: 'the move redone' });

  // The host's validation is shown as it says it.
  const stats = (await deck()).stats;
  assert.equal(stats.legality.is_legal, false);
  const legality = page.getByTestId('deck-legality');
  await legality.getByText('Not legal').waitFor();
  for (const message of stats.legality.messages) await page.getByTestId('deck-messages').getByText(message, { exact: true }).waitFor();
  assert.equal(await page.getByTestId('deck-size').textContent(), `${stats.total_cards} cards`);
  await app.screenshot('deck-editor-text');
  await page.getByRole('toolbar', { name: 'Deck view' }).getByRole('combobox').first().selectOption('stacks');
  await app.screenshot('deck-editor-stacks');
});

test('grouping and sort orders follow the table', async () => {
  const toolbar = page.getByRole('toolbar', { name: 'Deck view' });
  await toolbar.getByRole('combobox').first().selectOption('text');
  const group = (label) => toolbar.getByRole('group', { name: 'Group by' }).getByRole('button', { name: label, exact: true });
  for (const [mode, labels] of [
    ['Type', ['Creatures', 'Instants', 'Lands']],
    ['Mana Value', ['MV 1', 'MV 4', 'Lands']],
    ['Color', ['White', 'Red', 'Green', 'Lands']],
    ['Category', ['Removal', 'Uncategorized']],
  ]) {
    await group(mode).click();
    await waitUntil(async () => JSON.stringify(await groupLabels('Main deck')) === JSON.stringify(labels), {
      what: `${mode} groups ${labels.join(', ')}`,
    });
  }
  assert.equal(await page.evaluate(() => localStorage.getItem('tq_deck_group')), 'category');

  const uncategorized = section('Main deck').locator('[data-testid=deck-group][data-label="Uncategorized"] [data-testid=deck-row]');
  const sortBy = toolbar.getByRole('combobox').nth(1);
  await sortBy.selectOption('name');
  assert.deepEqual(await rowNames(uncategorized), ['Forest', 'Gisela, the Broken Blade', 'Llanowar Elves']);
  await sortBy.selectOption('mv');
  assert.deepEqual(await rowNames(uncategorized), ['Forest', 'Llanowar Elves', 'Gisela, the Broken Blade']);
  await sortBy.selectOption('price');
  const main = (await deck()).entries.filter((e) => e.category === 'mainboard' && !e.custom_category);
  const byPrice = [...main]
    .sort((a, b) => (b.card.usd ?? 0) - (a.card.usd ?? 0) || a.card.name.localeCompare(b.card.name))
    .map((e) => e.card.name);
  assert.deepEqual(await rowNames(uncategorized), byPrice);
  await sortBy.selectOption('type');
  assert.deepEqual(await rowNames(uncategorized), ['Gisela, the Broken Blade', 'Llanowar Elves', 'Forest']);

  // A filter hides boards it empties; clearing it brings them back.
  await page.getByPlaceholder('Filter deck…').fill('bolt');
  await section('Sideboard').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Clear', exact: true }).click();
  await section('Sideboard').waitFor();
  await group('Type').click();
  await sortBy.selectOption('mv');
});

test('export and import bring the same deck back, the share code is made, and a reload shows the same deck', async () => {
  const listFile = path.join(app.dataDir, 'omnath.txt');
  await app.queueDialogAnswers([listFile]);
  await page.getByRole('button', { name: 'Export ▾' }).click();
  await page.getByRole('menuitem', { name: 'Plain text (.txt)' }).click();
  await waitForToast('Deck exported');
  const listText = await readFile(listFile, 'utf8');
  assert.match(listText, /^4 Forest/m);
  assert.match(listText, /Counterspell/);

  await page.getByRole('button', { name: 'Share' }).click();
  const share = page.getByRole('dialog', { name: 'Share this deck' });
  const codeBox = share.getByRole('textbox', { name: 'Deck code' });
  await codeBox.waitFor();
  const code = await codeBox.inputValue();
  assert.match(code, /^TQDECK1:/);
  await share.getByRole('button', { name: 'Close dialog' }).click();

  const before = await hostRows();
  await page.reload();
  await page.getByRole('button', { name: 'Omnath Piles' }).waitFor();
  await section('Command zone').getByTestId('commander').waitFor();
  await section('Main deck').locator('[data-name="Lightning Bolt"]').getByText('burn').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('tq_deck_view')), 'text');
  assert.deepEqual(await hostRows(), before);

  // The list goes back in with one unknown line: the deck is made once, and "Open deck" opens it.
  await page.getByRole('button', { name: '← Decks' }).click();
  await page.getByTestId('deck-tile').first().waitFor();
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Import decklist' });
  await dialog.getByRole('textbox', { name: 'Deck name' }).fill('Omnath Again');
  await dialog.getByRole('combobox', { name: 'Format' }).selectOption('commander');
  await dialog.getByRole('textbox', { name: 'Decklist' }).fill(`${listText}\n1 Card That Does Not Exist\n`);
  await dialog.getByRole('button', { name: 'Import', exact: true }).click();
  await dialog.getByText('Unmatched (1): Card That Does Not Exist').waitFor();
  await app.screenshot('decks-import-partial');
  await dialog.getByRole('button', { name: 'Open deck' }).click();
  await page.getByRole('button', { name: 'Omnath Again' }).waitFor();
  const decks = await app.invoke('list_decks');
  assert.deepEqual(decks.map((d) => d.name).sort(), ['Omnath Again', 'Omnath Piles']);
  const again = await app.invoke('get_deck', { deckId: decks.find((d) => d.name === 'Omnath Again').id });
  const count = (d) => d.entries.reduce((n, e) => n + e.quantity, 0);
  assert.equal(count(again), count(await deck()));
  // The imported deck carries its cards' colours, not "Colorless".
  assert.notEqual(again.deck.color_identity, '[]');
  assert.equal(again.deck.color_identity, (await deck()).deck.color_identity);

  await page.getByRole('button', { name: '← Decks' }).click();
  await page.getByTestId('deck-tile').nth(1).waitFor();

  // A cover from a picture file; a file of another kind is refused with the host's text.
  const tile = page.getByTestId('deck-tile').filter({ hasText: 'Omnath Piles' });
  const notAPicture = path.join(app.dataDir, 'cover.txt');
  await writeFile(notAPicture, 'not a picture');
  await app.queueDialogAnswers([notAPicture]);
  await tile.hover();
  await tile.getByRole('button', { name: 'Set a cover photo' }).click();
  await waitForToast('Choose a PNG, JPG, WEBP or GIF image.');
  const picture = path.join(app.dataDir, 'cover.png');
  await writeFile(picture, encodePng(64, 64, (x, y) => [40 + x * 3, 90, 160 + y, 255]));
  await app.queueDialogAnswers([picture]);
  await tile.hover();
  await tile.getByRole('button', { name: 'Set a cover photo' }).click();
  await waitForToast('Cover photo updated');
  await tile.locator('img').waitFor();
  assert.equal(await tile.locator('img').evaluate((img) => img.naturalWidth), 64);
  assert.equal(new URL(page.url()).pathname, '/decks', 'the buttons do not follow the tile');
  await app.screenshot('decks-list');
});
