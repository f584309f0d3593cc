// The local storefront against the real host: seed the demo seller, list a
// card from the collection, buy from the storefront, check out, see the
// order, message the seller and read the reply. Also the marketplace
// addresses the page opens, as test mode's link log records them.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { sharedData, startApp, waitUntil } from './support/harness.mjs';

const AMPERSAND = 'Fire & Ice';

let app;
let page;
let catalogue;
let banners;

// The real sample plus one printing whose name carries an ampersand.
async function catalogueWithAmpersand() {
  const dir = await mkdtemp(path.join(tmpdir(), 'corvalunde-e2e-market-data-'));
  const cards = JSON.parse(await readFile(path.join(sharedData, 'scryfall/default_cards_sample.json'), 'utf8'));
  const model = cards.find((c) => !c.card_faces && c.image_uris && c.prices?.usd);
  cards.push({
    ...model,
    id: '0e5a6f7b-1c2d-4e3f-8a9b-0c1d2e3f4a5b',
    oracle_id: '9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a',
    name: AMPERSAND,
    collector_number: '999',
  });
  await mkdir(path.join(dir, 'scryfall'));
  await writeFile(path.join(dir, 'scryfall/default_cards_sample.json'), JSON.stringify(cards));
  return dir;
}

before(async () => {
  catalogue = await catalogueWithAmpersand();
  app = await startApp({ name: 'market', fakes: { scryfall: { sharedData: catalogue } } });
  page = app.page;
  // Success banners last 2.5 s: on a crowded machine one can come and go before the test looks.
  banners = await app.recordTexts('[role=status]');
  await app.open();
  await app.syncMagic();
  // Cards for the collection: one whose name carries an ampersand, for the link addresses.
  const owned = await app.invoke('search_cards', { query: { text: 'Black Lotus', limit: 1 } });
  await app.invoke('add_collection_item', { item: { scryfall_id: owned.cards[0].scryfall_id, quantity: 2, condition: 'LP' } });
  await page.reload();
  await page.locator('nav[aria-label=Main]').waitFor({ timeout: 60000 });
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
  await rm(catalogue, { recursive: true, force: true });
});

const tab = (name) => page.getByRole('tab', { name, exact: true });
const banner = () => page.getByRole('status').filter({ hasText: /./ });

test('seed, list from the collection, buy, check out, see the order, message the seller and read the reply', async () => {
  await page.keyboard.press('Control+k');
  await page.getByRole('textbox', { name: 'Command' }).fill('marketplace');
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: 'Marketplace (Preview)' }).waitFor();
  await page.getByRole('heading', { name: 'Storefront is empty' }).waitFor();
  await app.screenshot('marketplace-empty');

  await banners.clear();
  await page.getByRole('button', { name: 'Populate demo storefront' }).click();
  await banners.shown('Demo storefront populated');
  const tiles = page.getByTestId('storefront-listing');
  await waitUntil(async () => (await tiles.count()) > 0, { what: 'demo listings' });
  const seeded = await tiles.count();
  assert.ok(seeded >= 1 && seeded <= 12, `demo listings: ${seeded}`);
  await app.screenshot('marketplace-storefront');

  // A draft from the collection: the owned card's condition comes along; published, it joins the storefront.
  await tab('My Listings').click();
  await page.getByRole('button', { name: 'Draft listing' }).click();
  const draft = page.getByRole('dialog', { name: 'Draft listing' });
  await draft.getByRole('button', { name: /^Black Lotus/ }).click();
  assert.equal(await draft.locator('select').inputValue(), 'LP');
  await draft.getByPlaceholder('Price USD').fill('');
  await draft.getByRole('button', { name: 'Create draft listing' }).click();
  await draft.getByText('Enter a price above 0, in US dollars.').waitFor();
  await draft.getByPlaceholder('Price USD').fill('12.5');
  await app.screenshot('marketplace-draft');
  await draft.getByRole('button', { name: 'Create draft listing' }).click();
  await draft.waitFor({ state: 'detached' });
  const mine = page.getByTestId('my-listing').filter({ hasText: 'Black Lotus' });
  await mine.getByText('draft').waitFor();
  await mine.getByRole('button', { name: 'Publish' }).click();
  await mine.getByText('active').waitFor();
  await app.screenshot('marketplace-listings');
  await tab('Storefront').click();
  await tiles.filter({ hasText: 'Local Seller' }).filter({ hasText: 'Black Lotus' }).waitFor();

  // Two copies of a demo listing with stock of at least 2 (or one where there is only one), and one more card.
  const demo = await app.invoke('storefront_listings');
  const fromDemo = demo.filter((l) => l.seller !== 'Local Seller');
  const first = fromDemo.find((l) => l.quantity >= 2) ?? fromDemo[0];
  const second = fromDemo.find((l) => l.id !== first.id);
  const tileOf = (l) => page.locator(`[data-testid=storefront-listing][data-listing-id="${l.id}"]`);
  for (let i = 0; i < Math.min(2, first.quantity); i += 1) {
    await banners.clear();
    await tileOf(first).getByRole('button', { name: 'Add to cart' }).click();
    await tab(`Cart (${i + 1})`).waitFor();
    if (i === 0) await banners.shown('Added to cart');
  }
  await tileOf(second).getByRole('button', { name: 'Add to cart' }).click();
  const cards = Math.min(2, first.quantity) + 1;
  await tab(`Cart (${cards})`).click();
  const line = page.locator(`[data-testid=cart-line][data-listing-id="${first.id}"]`);
  const plus = line.getByRole('button', { name: `One more ${first.card_name}` });
  // "+" goes up to the listing's stock and no further.
  while (!(await plus.isDisabled())) {
    const before = Number(await line.getByTestId('cart-quantity').textContent());
    await plus.click();
    await waitUntil(async () => Number(await line.getByTestId('cart-quantity').textContent()) === before + 1, { what: 'quantity up' });
  }
  assert.equal(Number(await line.getByTestId('cart-quantity').textContent()), first.quantity);
  // "–" at 1 removes the line.
  const other = page.locator(`[data-testid=cart-line][data-listing-id="${second.id}"]`);
  await other.getByRole('button', { name: `One fewer ${second.card_name}` }).click();
  await other.waitFor({ state: 'detached' });
  await tab(`Cart (${first.quantity})`).waitFor();
  // With all its stock in the cart, another "Add to cart" on the listing says so and adds nothing.
  await tab('Storefront').click();
  await tileOf(first).getByRole('button', { name: 'Add to cart' }).click();
  const held = first.quantity === 1 ? 'the last copy' : `all ${first.quantity} copies`;
  await page.getByRole('alert').filter({ hasText: `Your cart already holds ${held} of ${first.card_name}.` }).waitFor();
  await app.screenshot('marketplace-cart-full', { phone: true });
  assert.equal((await app.invoke('get_cart')).item_count, first.quantity);
  await tab(`Cart (${first.quantity})`).click();
  await app.screenshot('marketplace-cart');

  // Mass entry of the cart, as recorded by the link log.
  await page.getByRole('button', { name: 'Compare on TCGplayer' }).click();
  await waitUntil(async () => (await app.pluginCalls()).some((c) => c.cmd === 'opener|open_url'), { what: 'link log' });

  // As the page writes dollars: a total of 1,000 or more carries a thousands comma.
  const total = (first.quantity * first.price).toLocaleString('en-US', { style: 'currency', currency: 'USD' });
  await banners.clear();
  await page.getByRole('button', { name: 'Checkout' }).click();
  await banners.shown(new RegExp(`^Order #\\d+ placed — ${total.replace(/[$.]/g, '\\$&')}$`));
  assert.equal(await tab('Orders').getAttribute('aria-selected'), 'true');
  const order = page.getByTestId('order').first();
  await order.getByText(`${first.quantity}× ${first.card_name}`).waitFor();
  await order.getByText('paid').waitFor();
  await app.screenshot('marketplace-orders');

  // Message the seller of another listing and read the automatic reply.
  await tab('Storefront').click();
  const target = fromDemo.find((l) => l.id !== first.id) ?? fromDemo[0];
  await tileOf(target).getByRole('button', { name: `Message ${target.seller}` }).click();
  const dialog = page.getByRole('dialog', { name: `Message ${target.seller}` });
  await dialog.getByPlaceholder('Hi! Is this still available?').fill('Would you take less for two?');
  await banners.clear();
  await dialog.getByRole('button', { name: 'Send message' }).click();
  await banners.shown('Message sent');
  const thread = page.getByTestId('thread');
  await thread.getByText('Would you take less for two?').waitFor();
  await waitUntil(async () => (await thread.locator('div:not([data-from-me])').count()) >= 1, { what: 'the seller reply' });
  assert.equal(await tab('Messages').count(), 1, 'opening the thread read the reply');
  await app.screenshot('marketplace-messages');

  // A reply in the thread.
  const field = page.getByRole('textbox', { name: 'Message' });
  await field.fill('Thanks, I will check out later.');
  await field.press('Enter');
  await thread.getByText('Thanks, I will check out later.').waitFor();
  assert.equal(await field.inputValue(), '');
});

test('the addresses of the marketplaces, as the link log records them', async () => {
  const found = await app.invoke('search_cards', { query: { text: AMPERSAND, limit: 5 } });
  const card = found.cards.find((c) => c.name === AMPERSAND);
  assert.ok(card, 'the ampersand card is in the catalogue');
  await app.invoke('add_collection_item', { item: { scryfall_id: card.scryfall_id, quantity: 1 } });
  await tab('My Listings').click();
  await page.getByRole('button', { name: 'Draft listing' }).click();
  const draft = page.getByRole('dialog', { name: 'Draft listing' });
  await draft.getByRole('textbox', { name: 'Filter your collection' }).fill('fire &');
  await draft.getByRole('button', { name: /^Fire & Ice/ }).click();
  await draft.getByRole('button', { name: 'TCGplayer ↗' }).click();
  await draft.getByRole('button', { name: 'Cardmarket ↗' }).click();
  await page.keyboard.press('Escape');

  const opened = await waitUntil(
    async () => {
      const urls = (await app.pluginCalls()).filter((c) => c.cmd === 'opener|open_url').map((c) => c.args.url);
      return urls.length >= 3 ? urls : null;
    },
    { what: 'three opened addresses' },
  );
  const [order] = await app.invoke('list_orders');
  const bought = order.lines[0];
  assert.equal(
    opened[0],
    `https://www.tcgplayer.com/massentry?productline=Magic&c=${encodeURIComponent(`${bought.quantity} ${bought.card_name}`)}`,
  );
  assert.equal(opened[1], 'https://www.tcgplayer.com/search/magic/product?q=Fire%20%26%20Ice');
  assert.equal(opened[2], 'https://www.cardmarket.com/en/Magic/Products/Search?searchString=Fire%20%26%20Ice');
  assert.equal(new URL(opened[1]).searchParams.get('q'), AMPERSAND);
});

test('a big storefront loads a page at a time, as the buyer scrolls or asks for more', async () => {
  const printings = [...new Set((await app.invoke('storefront_listings')).map((l) => l.scryfall_id))];
  for (let i = 0; i < 130; i += 1) {
    const id = await app.invoke('create_listing', { listing: { scryfall_id: printings[i % printings.length], price: 1 + i / 100, quantity: 1 } });
    await app.invoke('publish_listing', { id, active: true });
  }
  const whole = (await app.invoke('storefront_listings')).map((l) => l.id);
  assert.ok(whole.length > 130 && whole.length <= 180, `listings: ${whole.length}`);

  // The page reads the storefront when it opens.
  await page.reload();
  await page.locator('nav[aria-label=Main]').waitFor({ timeout: 60000 });
  await page.keyboard.press('Control+k');
  await page.getByRole('textbox', { name: 'Command' }).fill('marketplace');
  await page.keyboard.press('Enter');
  const tiles = page.getByTestId('storefront-listing');
  const shown = async () => (await tiles.evaluateAll((ts) => ts.map((t) => Number(t.dataset.listingId))));
  await waitUntil(async () => (await tiles.count()) === 60, { what: 'the first page' });
  const more = page.getByRole('button', { name: 'Show more' });

  // The end of the grid in view loads the next page by itself.
  await more.scrollIntoViewIfNeeded();
  await app.screenshot('marketplace-storefront-more');
  await waitUntil(async () => (await tiles.count()) === 120, { what: 'the second page, on scrolling' });
  assert.deepEqual(await shown(), whole.slice(0, 120));
  // Pressed where it is: a click that scrolled it into view would also let the
  // end of the grid load the last page by itself, racing the press.
  assert.ok(await more.isVisible());
  await more.evaluate((button) => button.click());
  await waitUntil(async () => (await tiles.count()) === whole.length, { what: 'the last page' });
  assert.deepEqual(await shown(), whole);
  assert.equal(await more.count(), 0);
});
