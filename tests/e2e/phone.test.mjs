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

before(async () => {
  if (!canRun()) return;
  app = await startApp({ name: 'phone', viewport: PHONE, contextOptions: PHONE_CONTEXT, fakes: { scryfall: { extraCards: cards } } });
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
