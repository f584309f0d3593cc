// The made-up catalogue and collection of the interface benchmarks: 500
// cards in the Scryfall fake, and a collection of any size imported as CSV.

import { generatedCards } from '../../tests/e2e/support/fakes.mjs';

export const BENCH_CARDS = 500;

const benchName = (n) => `Bench Card ${String(n + 1).padStart(3, '0')}`;

export const benchCards = () => generatedCards({ count: BENCH_CARDS, name: benchName, set: 'bch', setName: 'Bench Set', salt: 9 });

/** Imports `rows` collection rows over the bench cards (quantities 1–4, every condition, every seventh foil). */
export async function importBenchCollection(app, rows) {
  const conditions = ['NM', 'LP', 'MP', 'HP', 'DMG'];
  const lines = ['Name,Set,CollectorNumber,Quantity,Condition,Foil'];
  for (let i = 0; i < rows; i += 1) {
    const n = i % BENCH_CARDS;
    lines.push(`${benchName(n)},bch,${n + 1},${1 + (i % 4)},${conditions[i % 5]},${i % 7 === 0}`);
  }
  const t0 = Date.now();
  const imported = await app.invoke('import_collection_csv_text', { content: lines.join('\n') });
  console.log(`collection: imported ${imported.imported} rows in ${Date.now() - t0} ms (setup, not measured below)`);
}
