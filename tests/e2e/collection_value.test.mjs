// The collection's value in euros on the dashboard, the collection and the
// prices page, in Chromium against the real host: one figure on all three,
// though the last price snapshot keeps no euro foil price and no euro price
// borrowed from another printing of the card.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startMagicApp } from './support/decks.mjs';

let app;
let page;

before(async () => {
  app = await startMagicApp('collection-value');
  page = app.page;
  const own = async (setCode, number, quantity, foil = false) => {
    const card = await app.invoke('find_by_set_number', { setCode, number });
    assert.ok(card, `${setCode} ${number} in the catalogue`);
    await app.invoke('add_collection_item', { item: { scryfall_id: card.scryfall_id, quantity, foil } });
  };
  await own('tsr', '52', 2, true); // Ancestral Vision: €2.95, foil €6.00
  await own('woe', '269', 3); // an Island with no euro price of its own; another Island's is €0.28
  await own('ltc', '349', 1); // Cloudstone Curio: €13.25
  await app.invoke('set_setting', { key: 'currency', value: 'eur' });
  await page.evaluate(() => localStorage.setItem('tq_currency', 'eur'));
  await page.reload();
  await page.locator('nav[aria-label=Main]').waitFor();
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

const go = (label) => page.locator('nav[aria-label=Main]').getByRole('link', { name: label, exact: true }).click();
const statValue = (label) =>
  page.locator('.panel', { has: page.getByText(label, { exact: true }) }).locator('.font-display').first();
const shown = async (label) => {
  const value = statValue(label);
  await value.filter({ hasText: '€' }).waitFor();
  return (await value.textContent()).replace(/\s/g, ' ');
};

test('in euros the dashboard, the collection and the prices page show one collection value', async () => {
  // 2 × 6.00 (foil) + 3 × 0.28 + 13.25; the snapshot alone would say 2 × 2.95 + 13.25.
  await go('Dashboard');
  assert.equal(await shown('Collection Value'), '26,09 €');
  await go('Collection');
  assert.equal(await shown('Estimated Value'), '26,09 €');
  await go('Prices');
  assert.equal(await shown('Current Value'), '26,09 €');
  await app.screenshot('prices-euros', { phone: true });
});
