// How fast the catalogue and collection pages draw, in Chromium against the
// real host (the browser tests' harness and Scryfall fake):
//  - catalogue: the time from the arrival of a 60-card search answer to the
//    grid holding those 60 cards, and to the next painted frame;
//  - collection: loading 20,000 rows, then frame times while the table
//    scrolls at a steady pace and in long jumps.
// Prints its figures; not a test. Run after building:
//   node bench/ui_pages_bench.mjs            (uses build/corvalunde)
// Needs the browser tests' packages: (cd tests/e2e && npm ci).

import { startApp } from '../tests/e2e/support/harness.mjs';
import { benchCards, importBenchCollection } from './support/collection.mjs';
import { printScrollFigures, summary } from './support/frames.mjs';

const CATALOGUE_RUNS = Number(process.env.BENCH_RUNS || 30);
// BENCH_REDUCED_MOTION=1 stops the ambient background animation, which headless Chromium
// (no GPU) repaints in software on every frame: the figures then show the pages' own cost.
const REDUCED_MOTION = process.env.BENCH_REDUCED_MOTION === '1';
const COLLECTION_ROWS = Number(process.env.BENCH_ROWS || 20000);

const cards = benchCards();
const app = await startApp({ name: 'bench', fakes: { scryfall: { extraCards: cards } } });
const { page } = app;

try {
  if (REDUCED_MOTION) await page.emulateMedia({ reducedMotion: 'reduce' });
  console.log(`ambient animation: ${REDUCED_MOTION ? 'stopped (reduced motion)' : 'running'}`);
  await app.open();
  await app.syncMagic();
  await page.reload();
  await page.locator('nav[aria-label=Main]').waitFor();

  // Every search answer is stamped as it arrives, before the page sees it.
  await page.evaluate(() => {
    const bridge = window.__CORVALUNDE__;
    const invoke = bridge.invoke.bind(bridge);
    window.__answers = [];
    bridge.invoke = (cmd, args) => {
      const answer = invoke(cmd, args);
      if (cmd === 'search_cards') {
        answer.then((r) => window.__answers.push({ at: performance.now(), first: r.cards[0]?.name, count: r.cards.length }));
      }
      return answer;
    };
  });

  // ---- Catalogue: answer → 60 cards in the grid → painted --------------------------------
  await page.locator('nav[aria-label=Main]').getByRole('link', { name: 'Cards' }).click();
  await page.getByTestId('card-grid').waitFor();
  const committed = [];
  const painted = [];
  for (let run = 0; run < CATALOGUE_RUNS; run += 1) {
    // Each search differs from the one before, so every answer redraws the grid.
    const text = `bench card ${1 + (run % 9)}`;
    const watch = page.evaluate(
      () =>
        new Promise((resolve) => {
          const seen = window.__answers.length;
          const check = () => {
            const answer = window.__answers[seen];
            if (!answer) return false;
            const grid = document.querySelector('[data-testid=card-grid]');
            const cells = grid ? grid.querySelectorAll(':scope > button') : [];
            if (cells.length !== answer.count || cells[0]?.getAttribute('title') !== answer.first) return false;
            const shown = performance.now();
            requestAnimationFrame(() => {
              const channel = new MessageChannel();
              channel.port1.onmessage = () => resolve({ committed: shown - answer.at, painted: performance.now() - answer.at, count: answer.count });
              channel.port2.postMessage(null);
            });
            return true;
          };
          const observer = new MutationObserver(() => {
            if (check()) observer.disconnect();
          });
          observer.observe(document.body, { childList: true, subtree: true, attributes: true });
        }),
    );
    await page.locator('#global-card-search').fill(text);
    const r = await watch;
    if (r.count !== 60) throw new Error(`query “${text}” gave ${r.count} cards, not 60`);
    committed.push(r.committed);
    painted.push(r.painted);
  }
  console.log(`catalogue, 60-card page, ${CATALOGUE_RUNS} searches:`);
  console.log(`  answer → grid in the document: ${summary(committed)}`);
  console.log(`  answer → next painted frame:   ${summary(painted)}`);

  // ---- Collection: 20,000 rows ------------------------------------------------------------
  await importBenchCollection(app, COLLECTION_ROWS);

  const loadStart = Date.now();
  await page.locator('nav[aria-label=Main]').getByRole('link', { name: 'Collection' }).click();
  await page.getByTestId('collection-row').first().waitFor({ timeout: 120000 });
  const loadMs = Date.now() - loadStart;
  const rowsInDocument = await page.getByTestId('collection-row').count();
  console.log(`  page open → first rows shown (load of ${COLLECTION_ROWS} rows included): ${loadMs} ms; rows in the document: ${rowsInDocument}`);

  await printScrollFigures(page, { scroller: '[data-scroll-body]', rows: '[data-testid=collection-row]' });
} finally {
  await app.stop();
}
