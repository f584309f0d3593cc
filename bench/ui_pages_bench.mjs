// How fast the catalogue and collection pages draw, in Chromium against the
// real host (the browser tests' harness and Scryfall fake):
//  - catalogue: the time from the arrival of a 60-card search answer to the
//    grid holding those 60 cards, and to the next painted frame;
//  - collection: loading 20,000 rows (first rows on screen, every row in, and
//    each host call's size, time to the page and JSON.parse), then frame times
//    while the table scrolls at a steady pace and in long jumps; the openings
//    again in a Chromium that no DevTools client watches over the network
//    (bare_browser.mjs), and which targets are met (by the Playwright figures,
//    the pessimistic ones).
// Prints its figures; not a test. Run after building:
//   node bench/ui_pages_bench.mjs            (uses build/corvalunde)
// Needs the browser tests' packages: (cd tests/e2e && npm ci).

import { DESKTOP, startApp } from '../tests/e2e/support/harness.mjs';
import { benchCards, importBenchCollection } from './support/collection.mjs';
import { ms, printListTargets, printScrollFigures, summary } from './support/frames.mjs';
import { openBarePage } from './support/bare_browser.mjs';
import { firstSeen, installIpcTiming, ipcCalls, ipcTimingScript, printIpcCalls, watchRows } from './support/ipc_timing.mjs';

const CATALOGUE_RUNS = Number(process.env.BENCH_RUNS || 30);
// BENCH_REDUCED_MOTION=1 stops the ambient background animation, which headless Chromium
// (no GPU) repaints in software on every frame: the figures then show the pages' own cost.
const REDUCED_MOTION = process.env.BENCH_REDUCED_MOTION === '1';
const COLLECTION_ROWS = Number(process.env.BENCH_ROWS || 20000);
// How many times the collection page is opened (from another page) and timed.
const OPENS = Number(process.env.BENCH_OPENS || 3);
// BENCH_ONLY=collection skips the catalogue searches.
const ONLY = process.env.BENCH_ONLY || '';

const cards = benchCards();
const app = await startApp({ name: 'bench', fakes: { scryfall: { extraCards: cards } } });
const { page } = app;

try {
  if (REDUCED_MOTION) await page.emulateMedia({ reducedMotion: 'reduce' });
  await installIpcTiming(page);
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
  for (let run = 0; run < (ONLY === 'collection' ? 0 : CATALOGUE_RUNS); run += 1) {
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
  if (committed.length > 0) {
    console.log(`catalogue, 60-card page, ${CATALOGUE_RUNS} searches:`);
    console.log(`  answer → grid in the document: ${summary(committed)}`);
    console.log(`  answer → next painted frame:   ${summary(painted)}`);
  }

  // ---- Collection: 20,000 rows ------------------------------------------------------------
  await importBenchCollection(app, COLLECTION_ROWS);

  const nav = page.locator('nav[aria-label=Main]');
  const ROW = '[data-testid=collection-row]';
  // Every row is in once the table counts them all (the header row besides) and loads no more.
  const watchAllRows = (page) =>
    page.evaluate((rows) => {
      const table = () => document.querySelector('[data-testid=collection-table]');
      window.__watchFor('every row', () => table()?.getAttribute('aria-rowcount') === String(rows + 1) && !document.querySelector('[data-testid=collection-more]'));
    }, COLLECTION_ROWS);
  // Opens the collection from the dashboard `OPENS` times; answers the first rows' times.
  const openCollection = async (page, click) => {
    const firstRows = [];
    for (let run = 0; run < OPENS; run += 1) {
      await click(page, '/');
      await page.waitForFunction(() => !document.querySelector('[data-page=collection]') && document.querySelector('[data-page]'), null, { timeout: 60000 });
      const origin = await watchRows(page, ROW);
      await watchAllRows(page);
      await click(page, '/collection');
      const seen = await firstSeen(page, ROW);
      const whole = (await firstSeen(page, 'every row', 300000)).inDocument;
      firstRows.push(seen.painted - origin);
      console.log(
        `  open ${run + 1}: first rows in the document at +${ms(seen.inDocument - origin)}, painted at +${ms(seen.painted - origin)}; ` +
          `every row in by +${ms(whole - origin)}`,
      );
      printIpcCalls(await ipcCalls(page, null, origin), origin);
    }
    console.log(`  page open → first rows painted: ${summary(firstRows)}`);
    return firstRows;
  };
  console.log(`collection, ${COLLECTION_ROWS} rows, opened ${OPENS} times from the dashboard:`);
  const firstRows = await openCollection(page, (_, path) => nav.locator(`a[href="${path}"]`).click());
  const scroll = await printScrollFigures(page, { scroller: '[data-scroll-body]', rows: ROW });

  // The same openings in a Chromium that no DevTools client watches over the network, as a user's.
  const bare = await openBarePage({ cookies: await app.context.cookies(), script: ipcTimingScript(), viewport: DESKTOP, reducedMotion: REDUCED_MOTION });
  try {
    await bare.goto(`${app.origin}/`);
    await bare.waitForFunction(() => document.querySelector('nav[aria-label=Main]'), null, { timeout: 60000 });
    console.log(`the same openings without DevTools watching the socket:`);
    await openCollection(bare, (page, path) => page.evaluate((p) => document.querySelector(`nav[aria-label=Main] a[href="${p}"]`).click(), path));
  } finally {
    await bare.close();
  }
  printListTargets(firstRows, scroll);
} finally {
  await app.stop();
}
