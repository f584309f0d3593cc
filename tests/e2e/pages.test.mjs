// The pages of the catalogue, the collection and the wishlist in Chromium
// against the real host: a catalogue filled from the Scryfall fake (the real
// sample plus made-up cards, so that more than 300 match), card detail,
// collection edits, CSV import by drop and by dialog, the pasted list, export,
// the wishlist, and the drop import's texts.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { containing, DESKTOP, PHONE, startApp, waitUntil } from './support/harness.mjs';
import { generatedCards } from './support/fakes.mjs';

let app;
let page;

const pagerCards = generatedCards({ count: 120, name: (i) => `Pager Golem ${String(i + 1).padStart(3, '0')}`, salt: 1 });
const droneCards = generatedCards({
  count: 60,
  name: (i) => `Sentry Drone ${String(i + 1).padStart(2, '0')}`,
  set: 'snt',
  setName: 'Sentry Works',
  salt: 2,
});

before(async () => {
  app = await startApp({ name: 'pages', fakes: { scryfall: { extraCards: [...pagerCards, ...droneCards] } } });
  page = app.page;
  await app.open();
  await app.syncMagic();
  await page.reload();
  await page.locator('nav[aria-label=Main]').waitFor();
  toasts = await app.recordTexts('[data-tone]');
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

// Toasts are read from the page's record of them: one lasts a few seconds and, on a crowded
// machine, can come and go between two looks of the test.
let toasts;
const waitForToast = (text) => toasts.take(containing(text));
const subtitle = () => page.locator('header p').first().textContent();
const pagerLabel = () => page.getByTestId('pager-label').textContent();
const collection = () => app.invoke('list_collection', { filter: null });

async function go(name) {
  await page.locator('nav[aria-label=Main]').getByRole('link', { name }).click();
}

async function search(text) {
  await page.locator('#global-card-search').fill(text);
}

/** Drops text or a file onto the window the way a drag from the desktop arrives. */
async function drop({ text, file }) {
  await page.evaluate(({ text, file }) => {
    const data = new DataTransfer();
    if (file) data.items.add(new File([file.content], file.name, { type: 'text/plain' }));
    if (text !== undefined) data.setData('text/plain', text);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      document.body.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
    }
  }, { text, file });
}

test('catalogue: more than 300 matches read "300+" and page without a count; 120 matches page 1 of 2, then 2 of 2', async () => {
  await go('Cards');
  await waitUntil(async () => (await subtitle()) === '300+ cards match your search', { what: 'the capped count' });
  const grid = page.getByTestId('card-grid');
  assert.equal(await grid.getByRole('button').count(), 60);
  assert.equal(await pagerLabel(), 'Page 1');
  const prev = page.getByRole('button', { name: '← Prev' });
  const next = page.getByRole('button', { name: 'Next →' });
  assert.equal(await prev.isDisabled(), true);
  await next.click();
  await waitUntil(async () => (await pagerLabel()) === 'Page 2', { what: 'page 2' });
  assert.equal(await prev.isDisabled(), false);
  assert.equal(await next.isDisabled(), false, 'a full page of a capped count may have a next');
  await page.getByRole('heading', { name: 'Cards' }).waitFor();
  await app.screenshot('cards');

  // Resting on a picture shows it large beside the pointer, from the host's image cache; leaving hides it.
  const preview = page.getByTestId('card-hover-preview');
  const cell = await grid.getByRole('button').nth(2).boundingBox();
  await page.mouse.move(cell.x + cell.width / 2, cell.y + cell.height / 3);
  await page.mouse.move(cell.x + cell.width / 2, cell.y + cell.height / 2);
  await preview.waitFor();
  assert.match(await preview.locator('img').evaluate((img) => new URL(img.src).pathname), /^\/asset\//);
  const shown = await preview.boundingBox();
  assert.equal(Math.round(shown.x), Math.round(cell.x + cell.width / 2 + 24), 'to the right of the pointer');
  await app.screenshot('cards-hover');
  await page.mouse.move(5, 300);
  await preview.waitFor({ state: 'hidden' });

  await search('pager golem');
  await waitUntil(async () => (await subtitle()) === '120 cards match your search', { what: 'exactly 120' });
  assert.equal(await pagerLabel(), 'Page 1 / 2');
  await next.click();
  await waitUntil(async () => (await pagerLabel()) === 'Page 2 / 2', { what: 'page 2 of 2' });
  assert.equal(await next.isDisabled(), true);
  assert.equal(await grid.getByRole('button').count(), 60);

  await page.getByTitle('Toggle grid / list view').click();
  await page.getByTestId('card-table').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('tq_cards_view')), 'list');
  await page.getByRole('button', { name: 'Search syntax help' }).click();
  await page.getByRole('heading', { name: 'Search syntax' }).waitFor();
  await app.screenshot('cards-list');
  await page.getByRole('button', { name: 'Search syntax help' }).click();
  await page.getByTitle('Toggle grid / list view').click();
});

test('card detail: a search opens the card, and "+ Collection" and "+ Wishlist" add the chosen copies', async () => {
  await search('!"Black Lotus"');
  await waitUntil(async () => (await subtitle()) === '1 card matches your search', { what: 'one match' });
  await page.getByRole('button', { name: 'Black Lotus' }).click();
  const dialog = page.getByRole('dialog', { name: 'Black Lotus' });
  await dialog.getByTestId('card-detail').waitFor();
  await dialog.getByText('Vintage · restricted').waitFor();
  await dialog.getByRole('button', { name: 'Show rulings' }).click();
  await dialog.getByText('No rulings found (or offline).').waitFor();
  assert.equal(await dialog.getByRole('button', { name: '+ Deck' }).isDisabled(), true);
  await app.screenshot('card-detail');

  await dialog.getByLabel('Quantity').fill('2');
  await dialog.getByRole('button', { name: '+ Collection' }).click();
  await dialog.getByText('✓ Added to collection').waitFor();
  await dialog.getByRole('button', { name: '+ Wishlist' }).click();
  await dialog.getByText('✓ Added to wishlist').waitFor();
  await dialog.getByRole('button', { name: 'Close', exact: true }).click();

  const rows = await collection();
  assert.deepEqual(
    rows.map((r) => [r.card.name, r.quantity, r.condition, r.foil]),
    [['Black Lotus', 2, 'NM', false]],
  );
  const wanted = await app.invoke('list_wishlist');
  assert.deepEqual(wanted.map((w) => [w.card.name, w.quantity]), [['Black Lotus', 2]]);
});

test('collection: quantity and price edits, the decimal comma, bulk delete, quick add within the game', async () => {
  for (const name of ['Pager Golem 001', 'Pager Golem 002', 'Pager Golem 003']) {
    const card = (await app.invoke('search_cards', { query: { text: `!"${name}"` } })).cards[0];
    await app.invoke('add_collection_item', { item: { scryfall_id: card.scryfall_id, quantity: 1 } });
  }
  await go('Collection');
  const table = page.getByTestId('collection-table');
  await table.getByRole('button', { name: 'Black Lotus', exact: true }).waitFor();
  assert.equal(await page.getByTestId('collection-row').count(), 4);

  const qty = page.getByLabel('Quantity of Pager Golem 002');
  await qty.fill('12');
  await qty.press('Enter');
  await waitUntil(async () => (await collection()).find((r) => r.card.name === 'Pager Golem 002')?.quantity === 12, {
    what: 'quantity 12 stored',
  });
  await page.getByLabel('Condition of Pager Golem 002').selectOption('LP');
  await waitUntil(async () => (await collection()).find((r) => r.card.name === 'Pager Golem 002')?.condition === 'LP', {
    what: 'condition LP stored',
  });
  await qty.fill('');
  await qty.press('Enter');
  await waitUntil(async () => (await collection()).find((r) => r.card.name === 'Pager Golem 002')?.quantity === 1, {
    what: 'an emptied quantity sends 1',
  });

  const setPrice = async (name, typed) => {
    await page.getByTestId('collection-row').filter({ hasText: name }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: /purchase price…$/ }).click();
    const prompt = page.getByRole('dialog', { name: /purchase price$/ });
    await prompt.locator('input').fill(typed);
    await prompt.getByRole('button', { name: 'OK' }).click();
  };
  await setPrice('Black Lotus', '3,50');
  await waitForToast('Purchase price saved');
  assert.equal((await collection()).find((r) => r.card.name === 'Black Lotus').purchase_price, 3.5);
  await setPrice('Black Lotus', '1,250');
  await waitForToast('Enter a valid price (a number ≥ 0).');
  await setPrice('Pager Golem 001', '$1,250.00');
  await waitUntil(async () => (await collection()).find((r) => r.card.name === 'Pager Golem 001').purchase_price === 1250, {
    what: '$1,250.00 stored as 1250',
  });
  assert.equal((await collection()).find((r) => r.card.name === 'Black Lotus').purchase_price, 3.5, 'the refused price changed nothing');
  await page.getByText('Profit / Loss').waitFor();
  await app.screenshot('collection');

  await page.getByLabel('Select Pager Golem 002').check();
  await page.getByLabel('Select Pager Golem 003').check();
  const bar = page.getByTestId('bulk-bar');
  await bar.getByText('2 selected').waitFor();
  await app.screenshot('collection-bulk');
  await bar.getByRole('button', { name: 'Delete' }).click();
  const ask = page.getByRole('alertdialog', { name: 'Remove 2 item(s)?' });
  await ask.getByText('They will be deleted from your collection. This cannot be undone.').waitFor();
  await ask.getByRole('button', { name: 'Remove' }).click();
  await waitForToast('Removed 2 item(s)');
  assert.deepEqual((await collection()).map((r) => r.card.name).sort(), ['Black Lotus', 'Pager Golem 001']);

  await page.getByRole('button', { name: 'Remove Pager Golem 001' }).click();
  const one = page.getByRole('alertdialog', { name: 'Remove Pager Golem 001?' });
  await one.getByRole('button', { name: 'Cancel' }).click();
  assert.equal((await collection()).length, 2, '✕ asks before it deletes');

  await page.getByRole('button', { name: 'Quick add' }).click();
  const quick = page.getByRole('dialog', { name: 'Quick add to collection' });
  await quick.getByLabel('Set').fill('lea');
  await quick.getByLabel('Collector #').fill('232');
  await quick.getByLabel('Collector #').press('Enter');
  await quick.getByText('✓ added').waitFor();
  await quick.getByText('Added 1 card this session.').waitFor();
  await quick.getByLabel('Collector #').fill('129');
  await quick.getByLabel('Collector #').press('Enter');
  await waitForToast('No card at LEA #129');
  assert.equal(await quick.getByLabel('Set').inputValue(), 'lea');
  await app.screenshot('collection-quick-add');
  await quick.getByRole('button', { name: 'Close dialog' }).click();
  assert.equal((await collection()).filter((r) => r.card.name === 'Black Lotus').length, 2);
});

test('collection: CSV import by dialog and by drop, stacks, sealed, and export', async () => {
  const csv = path.join(app.dataDir, 'import.csv');
  await writeFile(
    csv,
    'Name,Set,CollectorNumber,Quantity,Condition,Foil\n' +
      'Sentry Drone 01,snt,1,3,NM,false\nSentry Drone 02,snt,2,1,LP,true\nNo Such Card,xxx,1,1,NM,false\n' +
      '"Sentry Drone 05,snt,5,1,NM,false\n,snt,9,2,NM,false\n',
  );
  await app.queueDialogAnswers([csv]);
  await page.getByRole('button', { name: 'Import CSV' }).click();
  const report = page.getByRole('dialog', { name: 'CSV import complete' });
  await report.getByTestId('csv-report').waitFor();
  assert.match(await report.textContent(), /Imported2Rows read3Unmatched1/);
  await report.getByText('No Such Card').waitFor();
  // A row whose quote never closes, and one that names no card, are left out,
  // and the report names their lines.
  assert.equal(
    await report.getByTestId('csv-unreadable').textContent(),
    '2 rows could not be read and were not imported (lines 5 and 6). The other rows were read: fix those lines and import them on their own.',
  );
  await app.screenshot('collection-csv-report');
  await report.getByRole('button', { name: 'Done' }).click();
  await page.getByRole('button', { name: 'Sentry Drone 02', exact: true }).waitFor();

  await drop({
    file: {
      name: 'More.CSV',
      content: 'Name,Set,CollectorNumber,Quantity\nSentry Drone 03,snt,3,2x\n"Sentry Drone 06,snt,6,1\nSentry Drone 04,snt,4,1\n',
    },
  });
  await waitForToast('Imported 2 of 2 cards into your collection');
  await waitForToast('1 row could not be read and was not imported (line 3).');
  await page.getByRole('button', { name: 'Sentry Drone 04', exact: true }).waitFor();
  assert.equal((await collection()).find((r) => r.card.name === 'Sentry Drone 03').quantity, 2);

  await page.getByRole('button', { name: 'stacks' }).click();
  const stacks = page.getByTestId('collection-stacks');
  await stacks.waitFor();
  await page.getByRole('button', { name: 'Sentry Drone 04', exact: true }).waitFor({ state: 'detached' });
  await stacks.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  await app.screenshot('collection-stacks');
  await page.getByRole('button', { name: 'Sealed' }).click();
  await page.getByText('No sealed products tracked yet.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'Add sealed' }).click();
  const sealed = page.getByRole('dialog', { name: 'Add sealed product' });
  await sealed.getByLabel('Name').fill('Alpha Booster Box');
  await sealed.getByLabel('Paid (each)').fill('1500');
  await sealed.getByRole('button', { name: 'Add', exact: true }).click();
  await waitForToast('Added Alpha Booster Box');
  await page.getByRole('cell', { name: 'Alpha Booster Box' }).waitFor();
  assert.deepEqual(
    (await app.invoke('list_sealed_items')).map((s) => [s.name, s.product_id, s.set_name, s.purchase_price]),
    [['Alpha Booster Box', null, null, 1500]],
  );
  await app.screenshot('collection-sealed');
  await page.getByRole('button', { name: 'Hide sealed' }).click();
  await page.getByRole('button', { name: 'table' }).click();

  const out = path.join(app.dataDir, 'export.csv');
  await app.queueDialogAnswers([out]);
  await page.getByRole('button', { name: 'Export CSV' }).click();
  await waitForToast('Collection exported');
  const text = await readFile(out, 'utf8');
  assert.equal(text.split(/\r?\n/)[0], 'Name,Set,CollectorNumber,Quantity,Condition,Foil,Language,PurchasePrice,EstimatedUSD,Location,Notes');
  assert.match(text, /^Sentry Drone 02,snt,2,1,LP,yes,en,/m);
  const dialogs = (await app.pluginCalls()).filter((c) => c.cmd === 'dialog|save');
  assert.equal(dialogs.at(-1).args.options.defaultPath, 'corvalunde-collection.csv');
});

test('wishlist: a refused target is restored, a decimal comma is read, the currency shows, and → Owned moves the card', async () => {
  await app.invoke('set_setting', { key: 'currency', value: 'eur' });
  await page.reload();
  await go('Wishlist');
  const row = page.getByTestId('wishlist-row').filter({ hasText: 'Black Lotus' });
  await row.waitFor();
  // The euro sign follows the amount, as in every price the page prints.
  assert.equal(await row.getByTitle('Alert when price ≤ target').textContent(), '≤€');
  const target = row.getByLabel('Target price for Black Lotus');

  await target.fill('cheap');
  await target.press('Enter');
  await waitForToast('Enter a valid price (a number ≥ 0).');
  assert.equal(await target.inputValue(), '');
  assert.equal((await app.invoke('list_wishlist'))[0].target_price, null, 'nothing sent');

  await target.fill('3,50');
  await target.press('Enter');
  await waitUntil(async () => (await app.invoke('list_wishlist'))[0].target_price === 3.5, { what: 'target 3.5' });
  await waitUntil(async () => (await target.inputValue()) === '3,50', { what: 'the target written as the page writes euros' });
  await page.getByRole('button', { name: 'Add card' }).click();
  const add = page.getByRole('dialog', { name: 'Add card to wishlist' });
  await add.getByRole('textbox').fill('sentry drone 05');
  await add.getByRole('button', { name: /Sentry Drone 05/ }).click();
  await waitForToast('Added Sentry Drone 05 to your wishlist');
  await add.getByRole('button', { name: 'Close dialog' }).click();
  const drone = page.getByTestId('wishlist-row').filter({ hasText: 'Sentry Drone 05' });
  await drone.getByLabel('Target price for Sentry Drone 05').fill('5');
  await drone.getByLabel('Target price for Sentry Drone 05').press('Enter');
  await drone.getByText('at target').waitFor();
  await page.getByText('price alerts').waitFor();
  await app.screenshot('wishlist');

  await row.getByRole('button', { name: '→ Owned' }).click();
  await row.waitFor({ state: 'detached' });
  assert.equal((await collection()).filter((r) => r.card.name === 'Black Lotus').length, 3);
  assert.deepEqual((await app.invoke('list_wishlist')).map((w) => w.card.name), ['Sentry Drone 05']);
  await app.invoke('set_setting', { key: 'currency', value: 'usd' });
});

test('drop import: its texts for an empty file, a list file, the collection and a deck', async () => {
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'x.txt'));
    document.body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  await page.getByTestId('drop-overlay').getByText('Drop to import').waitFor();
  await app.screenshot('drop-overlay');
  await page.evaluate(() => document.body.dispatchEvent(new DragEvent('dragleave', { bubbles: true })));
  await page.getByTestId('drop-overlay').waitFor({ state: 'detached' });

  await drop({ file: { name: 'empty.txt', content: '  \n' } });
  await waitForToast('That file was empty.');

  await drop({ file: { name: 'Burn.txt', content: '2 Sentry Drone 06\n\n1 Sentry Drone 07\n3 Lightnig Bolt\n' } });
  const dialog = page.getByRole('dialog', { name: 'Import dropped list' });
  await dialog.getByText('Dropped 3 lines. Choose where it goes, then import.').waitFor();
  assert.equal(await dialog.getByLabel('Deck name').inputValue(), 'Burn');
  await app.screenshot('drop-import');

  // A new deck named after the file; the name it could not match stays in view.
  await dialog.getByRole('button', { name: 'Create deck' }).click();
  await toasts.take(/Imported \d+ cards? into a new deck/);
  await dialog.getByTestId('drop-unmatched').getByText('Lightnig Bolt').waitFor();
  assert.ok((await app.invoke('list_decks')).some((d) => d.name === 'Burn'));
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  await drop({ file: { name: 'Burn.txt', content: '2 Sentry Drone 06\n\n1 Sentry Drone 07\n3 Lightnig Bolt\n' } });
  await dialog.getByText('Dropped 3 lines. Choose where it goes, then import.').waitFor();

  await dialog.getByRole('button', { name: 'Add to collection' }).first().click();
  await dialog.getByRole('button', { name: 'Add to collection' }).last().click();
  await waitForToast('Added 2 cards to your collection');
  const unmatched = dialog.getByTestId('drop-unmatched');
  await unmatched.waitFor();
  assert.equal(await unmatched.innerText(), "1 name didn't match your synced cards:\nLightnig Bolt");
  // Only the line to fix stays, so a second press cannot add the matched cards again.
  assert.equal(await dialog.getByLabel('Dropped list').inputValue(), '3 Lightnig Bolt');
  await dialog.getByText('Dropped 1 line. Choose where it goes, then import.').waitFor();
  await app.screenshot('drop-import-unmatched');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  const names = (await collection()).map((r) => r.card.name);
  assert.ok(names.includes('Sentry Drone 06') && names.includes('Sentry Drone 07'));

  await drop({ text: '1 Sentry Drone 08' });
  await dialog.getByText('Dropped 1 line. Choose where it goes, then import.').waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
});

test('collection: Import list keeps only the unmatched lines, so a second press adds nothing twice', async () => {
  const owned = async (name) =>
    (await collection()).filter((r) => r.card.name === name).reduce((sum, r) => sum + r.quantity, 0);
  await go('Collection');
  await page.getByRole('button', { name: 'Import list' }).click();
  const dialog = page.getByRole('dialog', { name: 'Import cards to collection' });
  const list = dialog.getByLabel('Card list');
  const importButton = dialog.getByRole('button', { name: 'Import', exact: true });
  await list.fill('2 Sentry Drone 12\n1x Sentry Drone 13\n1 Lightnig Bolt\n');
  await importButton.click();
  await dialog.getByTestId('import-result').getByText('✓ Added 2 cards to your collection.').waitFor();
  await dialog.getByTestId('import-result').getByText('Lightnig Bolt').waitFor();
  assert.equal(await list.inputValue(), '1 Lightnig Bolt');
  await app.screenshot('collection-import-list');

  await importButton.click();
  await dialog.getByTestId('import-result').getByText('✓ Added 0 cards to your collection.').waitFor();
  assert.deepEqual([await owned('Sentry Drone 12'), await owned('Sentry Drone 13')], [2, 1]);

  await list.fill('1 Sentry Drone 14');
  await importButton.click();
  await dialog.getByTestId('import-result').getByText('✓ Added 1 card to your collection.').waitFor();
  assert.equal(await list.inputValue(), '');
  assert.ok(await importButton.isDisabled(), 'nothing left to import');
  assert.deepEqual(
    [await owned('Sentry Drone 12'), await owned('Sentry Drone 13'), await owned('Sentry Drone 14')],
    [2, 1, 1],
  );
  await dialog.getByRole('button', { name: 'Done' }).click();
});

test('a phone-wide window: tiles, rows and their buttons stay inside the page on the collection, wishlist and settings', async () => {
  // Elements that run past their own box (clipped text) or past the box given (pushed out).
  const spilled = (selector, within) =>
    page.evaluate(
      ([sel, box]) =>
        [...document.querySelectorAll(sel)]
          .filter((el) => {
            const outer = box ? el.closest(box) : null;
            return el.scrollWidth > el.clientWidth + 1 || (outer && el.getBoundingClientRect().right > outer.getBoundingClientRect().right + 1);
          })
          .map((el) => (el.textContent ?? '').trim().slice(0, 40)),
      [selector, within],
    );
  await page.setViewportSize(PHONE);
  try {
    for (const [name, checks] of [
      ['Collection', [['[data-testid=collection-stats] > *'], ['input[aria-label="Filter by name"]', 'section']]],
      ['Wishlist', [['[data-testid=wishlist-stats] > *'], ['[data-testid=wishlist-row] .font-medium', '[data-testid=wishlist-row]']]],
      ['Settings', [['[data-game-row] button', '[data-game-row]'], ['[data-game-row] .font-medium']]],
    ]) {
      await go(name);
      await page.locator(checks[0][0]).first().waitFor();
      await app.screenshot(`narrow-${name.toLowerCase()}`, { desktop: false, phone: true });
      for (const [sel, within] of checks) assert.deepEqual(await spilled(sel, within), [], `${name}: ${sel}`);
    }
  } finally {
    await page.setViewportSize(DESKTOP);
  }
});
