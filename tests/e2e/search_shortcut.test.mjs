// "/" on another page goes to the catalogue and its search box, and keeps what
// is typed after it even while the catalogue page is still loading.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startMagicApp } from './support/decks.mjs';

let app;
let page;

before(async () => {
  app = await startMagicApp('search-shortcut');
  page = app.page;
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

test('"/" on the decks page: the catalogue’s box gets the focus and the text typed while it loaded', async () => {
  await page.locator('nav[aria-label=Main]').getByRole('link', { name: 'Decks', exact: true }).click();
  await page.getByRole('heading', { name: 'No decks yet' }).waitFor();
  // The catalogue page's module is held back until the typing is done.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let asked = false;
  await page.route(/\/assets\/CardsPage-[^/]*\.js$/, async (route) => {
    asked = true;
    await held;
    await route.continue();
  });
  await page.keyboard.press('/');
  await page.keyboard.type('llanowar');
  release();

  const box = page.locator('#global-card-search');
  await box.waitFor();
  assert.ok(asked, 'the catalogue page was still loading while the text was typed');
  await page.waitForFunction(() => document.activeElement?.id === 'global-card-search');
  assert.equal(await box.inputValue(), 'llanowar');
  await page.getByTestId('card-grid').getByTitle('Llanowar Elves', { exact: true }).first().waitFor();
  // Typing goes on in the box.
  await page.keyboard.type(' elves');
  assert.equal(await box.inputValue(), 'llanowar elves');
  await app.screenshot('search-shortcut');
});
