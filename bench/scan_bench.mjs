// Card scanning in Chromium: hashing one card picture (three insets), matching
// one hash against an index of 30,000 printings × 3 hashes, and recognising a
// whole 640×480 frame by picture (outline, warp, 12 hashes and 12 matches; no
// OCR). Prints p50/p95 in milliseconds; not a test.
//
//   node bench/scan_bench.mjs        (after scripts/build: web/ and tests/e2e/ have their packages)

import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const requireWeb = createRequire(path.join(root, 'web/package.json'));
const requireE2e = createRequire(path.join(root, 'tests/e2e/package.json'));
const { build } = await import(requireWeb.resolve('rolldown'));
const { chromium } = requireE2e('playwright-core');

const PRINTINGS = Number(process.env.SCAN_BENCH_PRINTINGS || 30000);

// The scanning modules as one script that puts them on window.cvScan.
const bundle = await build({
  input: path.join(root, 'web/src/scan/recognize.ts'),
  external: ['tesseract.js'],
  output: { format: 'iife', name: 'cvScan', globals: { 'tesseract.js': 'undefined' } },
  write: false,
  logLevel: 'silent',
});
const hashBundle = await build({
  input: path.join(root, 'web/src/scan/cardHash.ts'),
  output: { format: 'iife', name: 'cvHash' },
  write: false,
  logLevel: 'silent',
});

const browser = await chromium.launch({
  executablePath: process.env.CORVALUNDE_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
});
try {
  const page = await browser.newPage();
  await page.addScriptTag({ content: hashBundle.output[0].code });
  await page.addScriptTag({ content: bundle.output[0].code });
  const figures = await page.evaluate(async (printings) => {
    const { hashRegion, bestHashMatch } = window.cvHash;
    const { recognizeFrame } = window.cvScan;
    let seed = 1;
    const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / 16777216;
    const card = (c, w, h) => {
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#121218';
      ctx.fillRect(0, 0, w, h);
      ctx.fillStyle = '#d9d2bf';
      ctx.fillRect(w * 0.04, h * 0.03, w * 0.92, h * 0.94);
      for (let i = 0; i < 20; i++) {
        ctx.fillStyle = `rgb(${(rand() * 255) | 0},${(rand() * 255) | 0},${(rand() * 255) | 0})`;
        ctx.fillRect(w * (0.08 + (i % 5) * 0.17), h * (0.13 + Math.floor(i / 5) * 0.11), w * 0.17, h * 0.11);
      }
    };
    const picture = document.createElement('canvas');
    picture.width = 244;
    picture.height = 340;
    card(picture, 244, 340);
    const stats = (times) => {
      const s = [...times].sort((a, b) => a - b);
      return { p50: s[Math.floor(s.length * 0.5)], p95: s[Math.floor(s.length * 0.95)], runs: s.length };
    };
    const time = (runs, f) => {
      const out = [];
      for (let i = 0; i < runs; i++) {
        const t0 = performance.now();
        f();
        out.push(performance.now() - t0);
      }
      return stats(out);
    };
    const hashPicture = () =>
      [0, 0.03, 0.06].map((f) => hashRegion(picture, 244 * f, 340 * f, 244 * (1 - 2 * f), 340 * (1 - 2 * f)));
    const hashing = time(200, hashPicture);

    const index = [];
    for (let p = 0; p < printings; p++) {
      const c = { scryfall_id: `p${p}`, oracle_id: `o${p}`, name: `Card ${p}` };
      for (let k = 0; k < 3; k++) index.push({ card: c, hash: Uint8Array.from({ length: 384 }, () => (rand() < 0.5 ? 1 : 0)) });
    }
    const own = hashPicture();
    own.forEach((hash) => index.push({ card: { scryfall_id: 'held', oracle_id: 'held', name: 'Held' }, hash }));
    bestHashMatch(own[0], index); // packs the index once, as the first frame does
    const matching = time(50, () => bestHashMatch(own[0], index));

    const frame = document.createElement('canvas');
    frame.width = 640;
    frame.height = 480;
    const ctx = frame.getContext('2d');
    ctx.fillStyle = '#c8c4bc';
    ctx.fillRect(0, 0, 640, 480);
    ctx.drawImage(picture, 180, 43, 281, 394);
    Object.defineProperty(frame, 'videoWidth', { value: 640 });
    Object.defineProperty(frame, 'videoHeight', { value: 480 });
    const frames = [];
    let last;
    for (let i = 0; i < 30; i++) {
      const t0 = performance.now();
      last = await recognizeFrame(frame, { match: async () => [], hashIndex: index });
      frames.push(performance.now() - t0);
    }
    return {
      hashing,
      matching,
      frame: stats(frames),
      entries: index.length,
      recognised: last.matches[0]?.name ?? null,
      split: last.diag.ms,
    };
  }, PRINTINGS);
  const f = (s) => `p50 ${s.p50.toFixed(2)} ms, p95 ${s.p95.toFixed(2)} ms (${s.runs} runs)`;
  console.log(`hash one card picture (3 insets)            ${f(figures.hashing)}`);
  console.log(`match one hash against ${figures.entries} entries  ${f(figures.matching)}`);
  console.log(`recognise a 640×480 frame by picture        ${f(figures.frame)}; recognised: ${figures.recognised}`);
  console.log(`  last frame: ${JSON.stringify(figures.split)}`);
} finally {
  await browser.close();
}
