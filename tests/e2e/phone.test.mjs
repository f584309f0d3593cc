// The phone layout in Chromium's mobile emulation (390×844, touch, a phone's
// user agent) against the real host: every tab, the menu and its sheets, a
// long press, the card sheet, and the layout choice kept across launches.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PHONE, PHONE_CONTEXT, canRun, startApp, waitUntil } from './support/harness.mjs';
import { generatedCards } from './support/fakes.mjs';

let app;
let page;
let cdp;

// usd = 0.25 + i / 100, foil = 1 + i / 50; rarities common, uncommon, rare, mythic in turn.
const cards = generatedCards({ count: 12, name: (i) => `Pocket Wyvern ${String(i + 1).padStart(2, '0')}`, set: 'pkt', setName: 'Pocket Skies', salt: 22 });
const price = (i) => Number((0.25 + i / 100).toFixed(2));
// A deck's cards: two legendary dragons (one may lead, the other is no partner), creatures, an instant and a land.
const deckNames = ['Emberwyrd Queen', 'Emberwyrd King', 'Emberwyrd Scout', 'Emberwyrd Blast', 'Emberwyrd Peak', 'Emberwyrd Whelp'];
const deckCards = generatedCards({ count: 6, name: (i) => deckNames[i], set: 'emb', setName: 'Ember Peaks', salt: 23 });
deckCards[0].type_line = 'Legendary Creature — Dragon';
deckCards[1].type_line = 'Legendary Creature — Dragon';
deckCards[3].type_line = 'Instant';
deckCards[4].type_line = 'Land — Mountain';
const deckCard = (name) => deckCards[deckNames.indexOf(name)];

before(async () => {
  if (!canRun()) return;
  app = await startApp({ name: 'phone', viewport: PHONE, contextOptions: PHONE_CONTEXT, fakes: { scryfall: { extraCards: [...cards, ...deckCards] } } });
  page = app.page;
  cdp = await app.context.newCDPSession(page);
  await app.open();
  await app.syncMagic();
  const add = (i, quantity, foil = false) =>
    app.invoke('add_collection_item', { item: { scryfall_id: cards[i].id, quantity, condition: 'NM', foil, language: 'en' } });
  await add(0, 4);
  await add(3, 1, true);
  await add(7, 2);
  await add(11, 1);
  const wish = async (i, target, foil = false) => {
    const id = await app.invoke('add_wishlist_item', { item: { scryfall_id: cards[i].id, quantity: 1, foil } });
    if (target !== null) await app.invoke('set_wishlist_target', { id, target });
    return id;
  };
  await wish(1, 5); // far over its price: $4.74 under
  await wish(2, price(2)); // exactly at target
  await wish(5, 0.1); // over
  await wish(9, null); // no target
  await app.invoke('create_deck', { deck: { name: 'Sky Tyrants', format: 'commander' } });
});

after(async () => {
  if (!app) return;
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

const shot = (name) => app.screenshot(`phone-${name}`, { phone: true, desktop: false });
const tab = (name) => page.getByRole('navigation', { name: 'Phone tabs' }).getByRole('link', { name });
const toast = (text) => page.locator('[data-tone]').filter({ hasText: text }).first().waitFor();
const sheet = (name) => page.getByRole('dialog', { name });

/** Holds a finger on the element's middle for `ms`, as a phone's long press. */
async function longPress(locator, ms = 700) {
  const box = await locator.boundingBox();
  const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
  await page.waitForTimeout(ms);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

const rowNames = () => page.getByTestId('row-name').allTextContents();

test('the phone layout opens on Scan; a typed search opens the card sheet', { skip: !canRun() }, async () => {
  await page.goto(`${app.origin}/collection?mobile=1`);
  await page.getByRole('heading', { name: 'Scan' }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/m/scan');
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-ui')), 'mobile');
  assert.equal(await page.locator('nav[aria-label=Main]').count(), 0, 'no desktop sidebar');
  await shot('scan');

  await page.getByRole('textbox', { name: 'Card name' }).fill('pocket wyv');
  await page.getByRole('button', { name: /Pocket Wyvern 01/ }).tap();
  await page.getByTestId('quick-owned').filter({ hasText: '4' }).waitFor();
  await page.getByText('1 deck').waitFor();
  await shot('scan-card');
  await page.getByRole('button', { name: 'Show the decks it fits' }).tap();
  await sheet('Fits 1 deck').getByText('Sky Tyrants').waitFor();
  await sheet('Fits 1 deck').getByRole('button', { name: 'Close' }).last().tap();
  await page.getByRole('button', { name: 'Back to search' }).tap();
  await page.getByRole('button', { name: /Pocket Wyvern 12/ }).waitFor();
});

test('collection: search, sort, a long-press edit and a purchase price; the card sheet adds a copy', { skip: !canRun() }, async () => {
  await tab('Collection').tap();
  await page.getByTestId('phone-collection-count').filter({ hasText: '4 of 4' }).waitFor();
  assert.deepEqual(await rowNames(), ['Pocket Wyvern 01', 'Pocket Wyvern 04', 'Pocket Wyvern 08', 'Pocket Wyvern 12']);
  await shot('collection');

  await page.getByRole('searchbox', { name: 'Search your collection' }).fill('0');
  await page.getByTestId('phone-collection-count').filter({ hasText: '3 of 4' }).waitFor();
  await page.getByRole('searchbox', { name: 'Search your collection' }).fill('');

  await page.getByRole('button', { name: 'Filters' }).tap();
  await sheet('Filters').getByRole('button', { name: 'value' }).tap();
  await shot('collection-filters');
  await sheet('Filters').getByRole('button', { name: 'Close' }).last().tap();
  await page.getByRole('button', { name: 'Filters, 1 set' }).waitFor();
  assert.deepEqual(await rowNames(), ['Pocket Wyvern 12', 'Pocket Wyvern 08', 'Pocket Wyvern 04', 'Pocket Wyvern 01']);

  // A long press opens the item's menu; its release does not also open the card sheet.
  await longPress(page.getByTestId('phone-collection-row').filter({ hasText: 'Pocket Wyvern 08' }));
  const menu = sheet('Pocket Wyvern 08');
  await menu.getByRole('menuitem', { name: 'Add one' }).waitFor();
  assert.equal(await page.getByTestId('card-quick-view').count(), 0);
  await shot('collection-menu');
  await menu.getByRole('menuitem', { name: 'Condition' }).tap();
  await sheet('Condition').getByRole('menuitem', { name: 'Back' }).waitFor();
  await sheet('Condition').getByRole('menuitem', { name: 'Back' }).tap();
  await menu.getByRole('menuitem', { name: 'Add one' }).tap();
  await page.getByTestId('phone-collection-row').filter({ hasText: 'qty 3' }).waitFor();

  await longPress(page.getByTestId('phone-collection-row').filter({ hasText: 'Pocket Wyvern 08' }));
  await sheet('Pocket Wyvern 08').getByRole('menuitem', { name: 'Set purchase price…' }).tap();
  await page.getByRole('textbox', { name: /What did you pay/ }).fill('$3.50');
  await page.getByRole('button', { name: 'OK' }).tap();
  await toast('Purchase price saved');
  const items = await app.invoke('list_collection', {});
  const eight = items.find((i) => i.card.name === 'Pocket Wyvern 08');
  assert.equal(eight.purchase_price, 3.5);
  assert.equal(eight.quantity, 3);

  await page.getByTestId('phone-collection-row').filter({ hasText: 'Pocket Wyvern 12' }).tap();
  const quick = sheet('Pocket Wyvern 12');
  await quick.getByTestId('quick-owned').filter({ hasText: /^1$/ }).waitFor();
  await shot('collection-card');
  await quick.getByRole('button', { name: '+ Add to collection' }).tap();
  await quick.getByRole('button', { name: 'Added ✓' }).waitFor();
  await quick.getByTestId('quick-owned').filter({ hasText: /^2$/ }).waitFor();
  // The sheet closes on Escape, and the list shows the new copy (a stack of its own).
  await page.keyboard.press('Escape');
  await page.getByTestId('phone-collection-count').filter({ hasText: '5 of 5' }).waitFor();

  await page.getByRole('radio', { name: 'Stacks' }).tap();
  await page.getByTestId('phone-collection-cell').first().waitFor();
  await waitUntil(() => page.evaluate(() => [...document.querySelectorAll('[data-testid=phone-collection-cell] img')].every((i) => i.complete && i.naturalWidth > 0) && document.querySelectorAll('[data-testid=phone-collection-cell] img').length === 5), { what: 'the five pictures' });
  await shot('collection-stacks');
  assert.equal(await page.evaluate(() => localStorage.getItem('tq_m_collection_view')), 'stacks');
  await page.getByRole('radio', { name: 'Table' }).tap();
});

test('wishlist: closest to target first, a move, and the bin asks first', { skip: !canRun() }, async () => {
  await tab('Wishlist').tap();
  await page.getByText('Closest to target first').waitFor();
  const rows = page.getByTestId('phone-wish-row');
  await rows.first().waitFor();
  const texts = await rows.allTextContents();
  assert.match(texts[0], /Pocket Wyvern 02.*\$4\.74 under/);
  assert.match(texts[1], /Pocket Wyvern 03.*\$0\.00 under/);
  assert.match(texts[2], /Pocket Wyvern 06.*\$0\.20 over/);
  assert.match(texts[3], /Pocket Wyvern 10.*no target/);
  await shot('wishlist');

  await page.getByRole('button', { name: 'Remove Pocket Wyvern 10' }).tap();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Cancel' }).tap();
  assert.equal(await rows.count(), 4);
  await page.getByRole('button', { name: 'Remove Pocket Wyvern 10' }).tap();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Remove' }).tap();
  await waitUntil(async () => (await rows.count()) === 3, { what: 'the removed row' });

  await page.getByRole('button', { name: 'Move Pocket Wyvern 03 to collection' }).tap();
  await waitUntil(async () => (await rows.count()) === 2, { what: 'the moved row' });
  const owned = await app.invoke('list_collection', {});
  assert.ok(owned.some((i) => i.card.name === 'Pocket Wyvern 03'));
});

test('decks list the decks; the life counter counts and remembers its table', { skip: !canRun() }, async () => {
  await tab('Decks').tap();
  await page.getByTestId('phone-deck-row').filter({ hasText: 'Sky Tyrants' }).waitFor();
  await shot('decks');

  await tab('Life').tap();
  await page.getByRole('button', { name: '2 players' }).tap();
  await page.getByRole('button', { name: 'Start at 20' }).tap();
  await page.getByRole('button', { name: 'Player 1 lose 5 life' }).tap();
  await page.getByRole('button', { name: 'Player 2 gain one life' }).tap();
  await page.getByRole('button', { name: 'Player 1, 15 life' }).waitFor();
  await page.getByRole('button', { name: 'Player 2, 21 life' }).waitFor();
  await shot('life');
  await page.getByRole('button', { name: '4 players' }).tap();
  await page.getByRole('button', { name: 'Commander damage to player 1, worst single source 0' }).tap();
  await shot('life-commander');
  await page.reload();
  await page.getByRole('button', { name: 'Player 4, 20 life' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Start at 20' }).getAttribute('aria-pressed'), 'true');
});

test('a deck: create, views, folding, the add and edit sheets, the menu, a commander, delete', { skip: !canRun() }, async () => {
  await tab('Decks').tap();
  await page.getByRole('button', { name: 'New deck' }).tap();
  await page.getByRole('textbox', { name: 'Name' }).fill('Ember Court');
  await page.getByRole('button', { name: 'OK' }).tap();
  // A blank format makes a commander deck.
  await page.getByRole('dialog', { name: 'Format' }).getByRole('button', { name: 'OK' }).tap();
  await page.getByRole('heading', { name: 'Ember Court' }).waitFor();
  const summary = page.getByTestId('phone-deck-summary');
  await summary.filter({ hasText: 'commander · 0 cards' }).waitFor();
  await page.getByText('No commander set.').waitFor();
  await shot('deck-empty');
  const deckId = Number(new URL(page.url()).searchParams.get('deck'));
  const stored = async () => (await app.invoke('get_deck', { deckId })).entries;
  const quantityOf = async (name, board) => (await stored()).find((e) => e.card.name === name && e.category === board)?.quantity ?? 0;

  for (const [name, board, n] of [['Emberwyrd Queen', 'mainboard', 1], ['Emberwyrd King', 'mainboard', 1], ['Emberwyrd Blast', 'mainboard', 4], ['Emberwyrd Peak', 'mainboard', 10], ['Emberwyrd Whelp', 'sideboard', 2]]) {
    await app.invoke('increment_deck_card', { deckId, scryfallId: deckCard(name).id, category: board, delta: n });
  }
  // Back to the list and into the deck again reads it afresh.
  await page.getByRole('button', { name: 'Back to decks' }).tap();
  await page.getByTestId('phone-deck-row').filter({ hasText: 'Ember Court' }).tap();
  // The phone's back gesture closes the deck as the button does.
  await page.goBack();
  await page.getByTestId('phone-deck-row').filter({ hasText: 'Ember Court' }).tap();
  await summary.filter({ hasText: /commander · 18 cards · \$[\d.]+ · incl\. 2 sideboard$/ }).waitFor();
  const line = (name) => page.getByTestId('phone-deck-line').filter({ hasText: name });

  // The add sheet: a search, one copy added, the sheet stays open.
  await page.getByRole('button', { name: 'Add cards' }).tap();
  const adder = sheet('Add to deck');
  await adder.getByText('Type a card name.').waitFor();
  await adder.getByRole('searchbox', { name: 'Card name' }).fill('emberwyrd sc');
  await adder.getByRole('button', { name: 'Add Emberwyrd Scout' }).tap();
  await toast('Added Emberwyrd Scout');
  const toastOnTop = await page.locator('[data-tone]').first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
  });
  assert.ok(toastOnTop, 'the toast shows above the sheet');
  await adder.getByText('EMB · #3').waitFor();
  await shot('deck-add-search');
  await adder.getByRole('tab', { name: 'Suggestions' }).tap();
  await waitUntil(async () => (await adder.getByText('Loading…').count()) === 0, { what: 'the suggestions' });
  await shot('deck-add-suggestions');
  await adder.getByRole('button', { name: 'Close' }).last().tap();
  await line('Emberwyrd Scout').waitFor();
  assert.equal(await quantityOf('Emberwyrd Scout', 'mainboard'), 1);
  await shot('deck-text');

  // Groups fold; the type groups come in their fixed order.
  const folds = page.getByTestId('phone-deck-fold');
  assert.deepEqual((await folds.allTextContents()).map((t) => t.replace(/\d+$/, '')), ['Main deck', 'Creatures', 'Instants', 'Lands', 'Sideboard']);
  await folds.filter({ hasText: 'Creatures' }).tap();
  await waitUntil(async () => (await line('Emberwyrd Scout').count()) === 0, { what: 'the folded group' });
  await line('Emberwyrd Blast').waitFor();
  await shot('deck-folded');
  await folds.filter({ hasText: 'Creatures' }).tap();
  await line('Emberwyrd Scout').waitFor();

  // The group-and-sort sheet stores its choice at once.
  await page.getByRole('button', { name: 'Type' }).tap();
  await sheet('Group and sort').getByRole('button', { name: 'None' }).tap();
  await shot('deck-group-sheet');
  await page.keyboard.press('Escape');
  assert.deepEqual((await folds.allTextContents()).map((t) => t.replace(/\d+$/, '')), ['Main deck', 'Sideboard']);
  assert.equal(await page.evaluate(() => localStorage.getItem('tq_m_deck_group')), 'none');
  await page.getByRole('button', { name: 'None' }).tap();
  await sheet('Group and sort').getByRole('group', { name: 'Group by' }).getByRole('button', { name: 'Type' }).tap();
  await page.keyboard.press('Escape');

  const pictures = () => page.evaluate(() => [...document.querySelectorAll('[data-page=phone-deck] img')].every((i) => i.complete && i.naturalWidth > 0));
  await page.getByRole('radio', { name: 'Grid' }).tap();
  await page.getByRole('button', { name: 'Emberwyrd Peak, 10 in deck' }).waitFor();
  await waitUntil(pictures, { what: 'the grid pictures' });
  await shot('deck-grid');
  await page.getByRole('radio', { name: 'Stacks' }).tap();
  await page.getByTestId('phone-deck-stack').first().waitFor();
  await waitUntil(pictures, { what: 'the stack pictures' });
  await shot('deck-stacks');
  await page.getByTestId('phone-deck-stack').first().tap();
  await page.getByTestId('phone-deck-stack-open').getByRole('button', { name: 'Close' }).waitFor();
  await waitUntil(pictures, { what: 'the open stack' });
  await shot('deck-stack-open');
  assert.equal(await page.evaluate(() => localStorage.getItem('tq_m_deck_view')), 'stacks');
  await page.getByRole('radio', { name: 'Text' }).tap();

  // A tap on a name opens the card sheet.
  await line('Emberwyrd Blast').getByTestId('deck-row-name').tap();
  await sheet('Emberwyrd Blast').getByTestId('card-quick-view').waitFor();
  await shot('deck-card');
  await page.keyboard.press('Escape');

  // The edit sheet: one more, then to the sideboard.
  await page.getByRole('button', { name: 'Edit Emberwyrd Blast' }).tap();
  const editor = sheet('Emberwyrd Blast');
  await editor.getByRole('button', { name: 'One more' }).tap();
  await editor.getByTestId('phone-edit-quantity').filter({ hasText: /^5$/ }).waitFor();
  await waitUntil(async () => (await quantityOf('Emberwyrd Blast', 'mainboard')) === 5, { what: 'five copies stored' });
  await editor.getByRole('button', { name: /EMB · #4/ }).tap();
  await editor.getByText('No other printings.').waitFor();
  await shot('deck-edit');
  await editor.getByRole('group', { name: 'Section' }).getByRole('button', { name: 'Sideboard' }).tap();
  await waitUntil(async () => (await editor.count()) === 0, { what: 'the edit sheet to close' });
  await page.getByRole('region', { name: 'Sideboard' }).getByText('Emberwyrd Blast').waitFor();
  assert.equal(await quantityOf('Emberwyrd Blast', 'sideboard'), 5);

  // The long-press menu: its quantity items add the difference.
  await longPress(line('Emberwyrd Peak').getByTestId('deck-row-name'));
  const menu = sheet('Emberwyrd Peak');
  await menu.getByRole('menuitem', { name: 'Add one' }).waitFor();
  assert.equal(await page.getByTestId('card-quick-view').count(), 0, 'the release is no tap');
  await shot('deck-menu');
  await menu.getByRole('menuitem', { name: 'Add one' }).tap();
  await line('Emberwyrd Peak').getByRole('button', { name: 'Edit Emberwyrd Peak' }).filter({ hasText: '11×' }).waitFor();
  assert.equal(await quantityOf('Emberwyrd Peak', 'mainboard'), 11);

  // A commander, then a card that may not join her.
  await longPress(line('Emberwyrd Queen').getByTestId('deck-row-name'));
  await sheet('Emberwyrd Queen').getByRole('menuitem', { name: 'Set as commander' }).tap();
  await page.getByTestId('phone-commander').filter({ hasText: 'Emberwyrd Queen' }).waitFor();
  await page.getByRole('region', { name: 'Command zone' }).getByRole('button', { name: '+ Add' }).tap();
  const zoneAdder = sheet('Add to command zone');
  await zoneAdder.getByRole('searchbox', { name: 'Card name' }).fill('emberwyrd sc');
  await zoneAdder.getByRole('button', { name: 'Add Emberwyrd Scout' }).tap();
  await toast('Only legendary creatures');
  await shot('deck-commander-refused');
  await zoneAdder.getByRole('button', { name: 'Close' }).last().tap();
  await longPress(line('Emberwyrd King').getByTestId('deck-row-name'));
  await sheet('Emberwyrd King').getByRole('menuitem', { name: 'Set as commander' }).tap();
  await toast('aren’t a legal commander pair');
  const zone = (await stored()).filter((e) => e.category === 'commander').map((e) => e.card.name);
  assert.deepEqual(zone, ['Emberwyrd Queen']);
  await shot('deck-commander');

  await page.getByRole('button', { name: 'Delete deck' }).tap();
  const confirm = page.getByRole('alertdialog', { name: 'Delete Ember Court?' });
  await confirm.getByText('21 cards will be removed from this deck. Your collection is not affected.').waitFor();
  await shot('deck-delete');
  await confirm.getByRole('button', { name: 'Delete deck' }).tap();
  await page.getByRole('heading', { name: 'Decks' }).waitFor();
  await page.getByTestId('phone-deck-row').filter({ hasText: 'Sky Tyrants' }).waitFor();
  assert.equal(await page.getByTestId('phone-deck-row').filter({ hasText: 'Ember Court' }).count(), 0);
  assert.ok(!(await app.invoke('list_decks', {})).some((d) => d.id === deckId));
});

test('"/" and Ctrl+1–9 go to the phone pages and sheets', { skip: !canRun() }, async () => {
  await tab('Wishlist').tap();
  await page.keyboard.press('Control+3');
  await page.waitForURL((url) => url.pathname === '/m/decks');
  await page.keyboard.press('Control+6');
  await page.waitForURL((url) => url.pathname === '/m/life');
  await page.keyboard.press('Control+9');
  await sheet('Settings').waitFor();
  await page.keyboard.press('Escape');
  await page.keyboard.press('/');
  await page.waitForURL((url) => url.pathname === '/m/scan');
  await waitUntil(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label') === 'Card name'), { what: 'the search field focused' });
  // In the field, "/" is typed.
  await page.keyboard.press('/');
  assert.equal(await page.getByRole('textbox', { name: 'Card name' }).inputValue(), '/');
  await page.getByRole('textbox', { name: 'Card name' }).fill('');
});

test('the menu opens Friends, Card databases and Settings as sheets; Escape closes the top one', { skip: !canRun() }, async () => {
  await page.getByRole('button', { name: 'Open menu' }).tap();
  await page.getByRole('navigation', { name: 'Menu' }).getByRole('button', { name: 'Card databases' }).waitFor();
  await shot('menu');
  await page.getByRole('navigation', { name: 'Menu' }).getByRole('button', { name: 'Card databases' }).tap();
  const databases = sheet('Card databases');
  await databases.getByText('Magic: The Gathering').first().waitFor();
  assert.equal(await databases.getByText('Account', { exact: true }).count(), 0, 'no account section among the databases');
  await shot('databases');
  await page.keyboard.press('Escape');
  assert.equal(await databases.count(), 0);

  await page.getByRole('button', { name: 'Open menu' }).tap();
  await page.getByRole('navigation', { name: 'Menu' }).getByRole('button', { name: 'Settings' }).tap();
  const settings = sheet('Settings');
  await settings.getByText('Not signed in.', { exact: false }).waitFor();
  await settings.getByRole('button', { name: /Magic: The Gathering/ }).waitFor();
  await shot('settings');
  await page.keyboard.press('Escape');

  await page.getByRole('button', { name: 'Open menu' }).tap();
  await page.getByRole('navigation', { name: 'Menu' }).getByRole('button', { name: 'Friends' }).tap();
  await sheet('Friends').getByText('Sign in to use friends').waitFor();
  await shot('friends');
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('dialog').count(), 0);
  // The page scrolls again once every sheet has closed.
  assert.equal(await page.evaluate(() => document.body.style.overflow), '');
});

test('?mobile=0 gives the desktop layout with a phone user agent, and the choice sticks until ?mobile=1', { skip: !canRun() }, async () => {
  await page.goto(`${app.origin}/wishlist?mobile=0`);
  await page.locator('nav[aria-label=Main]').waitFor();
  await page.goto(`${app.origin}/collection`);
  await page.locator('nav[aria-label=Main]').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-ui')), false);
  await page.goto(`${app.origin}/?mobile=1`);
  await page.getByRole('navigation', { name: 'Phone tabs' }).waitFor();
  await page.goto(`${app.origin}/m/wishlist`);
  await page.getByText('Closest to target first').waitFor();
});
