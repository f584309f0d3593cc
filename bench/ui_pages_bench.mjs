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
import { generatedCards } from '../tests/e2e/support/fakes.mjs';

const CATALOGUE_RUNS = Number(process.env.BENCH_RUNS || 30);
// BENCH_REDUCED_MOTION=1 stops the ambient background animation, which headless Chromium
// (no GPU) repaints in software on every frame: the figures then show the pages' own cost.
const REDUCED_MOTION = process.env.BENCH_REDUCED_MOTION === '1';
const COLLECTION_ROWS = Number(process.env.BENCH_ROWS || 20000);
const BENCH_CARDS = 500;

const quantile = (list, q) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const ms = (v) => `${v.toFixed(1)} ms`;
const summary = (list) => `p50 ${ms(quantile(list, 0.5))}, p95 ${ms(quantile(list, 0.95))}, max ${ms(Math.max(...list))}`;

const cards = generatedCards({ count: BENCH_CARDS, name: (i) => `Bench Card ${String(i + 1).padStart(3, '0')}`, set: 'bch', setName: 'Bench Set', salt: 9 });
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
  const conditions = ['NM', 'LP', 'MP', 'HP', 'DMG'];
  const lines = ['Name,Set,CollectorNumber,Quantity,Condition,Foil'];
  for (let i = 0; i < COLLECTION_ROWS; i += 1) {
    const n = i % BENCH_CARDS;
    lines.push(`Bench Card ${String(n + 1).padStart(3, '0')},bch,${n + 1},${1 + (i % 4)},${conditions[i % 5]},${i % 7 === 0}`);
  }
  const t0 = Date.now();
  const imported = await app.invoke('import_collection_csv_text', { content: lines.join('\n') });
  console.log(`collection: imported ${imported.imported} rows in ${Date.now() - t0} ms (setup, not measured below)`);

  const loadStart = Date.now();
  await page.locator('nav[aria-label=Main]').getByRole('link', { name: 'Collection' }).click();
  await page.getByTestId('collection-row').first().waitFor({ timeout: 120000 });
  const loadMs = Date.now() - loadStart;
  const rowsInDocument = await page.getByTestId('collection-row').count();
  console.log(`  page open → first rows shown (load of ${COLLECTION_ROWS} rows included): ${loadMs} ms; rows in the document: ${rowsInDocument}`);

  const scroll = (step, frames) =>
    page.evaluate(
      ({ step, frames }) =>
        new Promise((resolve) => {
          const body = document.querySelector('[data-scroll-body]');
          const times = [];
          let last = null;
          let left = frames;
          const longTasks = [];
          const observer = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration)));
          try {
            observer.observe({ type: 'longtask', buffered: false });
          } catch {
            // Not every build reports long tasks.
          }
          const frame = (now) => {
            if (last !== null) times.push(now - last);
            last = now;
            if (left-- <= 0) {
              observer.disconnect();
              resolve({ times, longTasks, rows: document.querySelectorAll('[data-testid=collection-row]').length, top: body.scrollTop });
              return;
            }
            body.scrollTop += step;
            if (body.scrollTop + body.clientHeight >= body.scrollHeight - 1) body.scrollTop = 0;
            requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        }),
      { step, frames },
    );
  for (const [label, step, frames] of [
    ['steady scroll, 40 px a frame', 40, 300],
    ['fast scroll, 400 px a frame', 400, 300],
    ['jumps, 20,000 px a frame', 20000, 120],
  ]) {
    const r = await scroll(step, frames);
    const slow = r.times.filter((t) => t > 1000 / 30).length;
    console.log(`  ${label}: frame ${summary(r.times)}; frames over 33 ms: ${slow} of ${r.times.length}; long tasks: ${r.longTasks.length}; rows in the document: ${r.rows}`);
  }
} finally {
  await app.stop();
}
