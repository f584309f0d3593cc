// Card scanning in Chromium: hashing one card picture (three insets), matching
// one hash against an index of 30,000 printings × 3 hashes, the first match
// against a new index (which packs it), and recognising a whole 640×480 frame
// by picture (outline, warp, 12 hashes and their matches; no OCR). Prints wall
// p50/p95 and the renderer's CPU time a run, in milliseconds; not a test.
//
//   node bench/scan_bench.mjs        (after scripts/build: web/ and tests/e2e/ have their packages)

import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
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
// CPU time (ms) of the renderers' main threads, from /proc: the figure that other work on the machine
// disturbs least. Chromium's renderers are the browser's children with --type=renderer; a renderer
// that comes or goes between two readings is left out.
const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
function rendererCpu() {
  const byPid = new Map();
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      byPid.set(pid, (Number(fields[11]) + Number(fields[12])) * TICK_MS);
    } catch {
      // gone meanwhile
    }
  }
  return byPid;
}
function cpuSince(before) {
  let total = 0;
  for (const [pid, ms] of rendererCpu()) if (before.has(pid)) total += ms - before.get(pid);
  return total;
}

try {
  const page = await browser.newPage();
  await page.addScriptTag({ content: hashBundle.output[0].code });
  await page.addScriptTag({ content: bundle.output[0].code });
  await page.evaluate((printings) => {
    const { hashRegion, bestHashMatch } = window.cvHash;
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
    const hashPicture = () =>
      [0, 0.03, 0.06].map((f) => hashRegion(picture, 244 * f, 340 * f, 244 * (1 - 2 * f), 340 * (1 - 2 * f)));

    const index = [];
    for (let p = 0; p < printings; p++) {
      const c = { scryfall_id: `p${p}`, oracle_id: `o${p}`, name: `Card ${p}` };
      for (let k = 0; k < 3; k++) index.push({ card: c, hash: Uint8Array.from({ length: 384 }, () => (rand() < 0.5 ? 1 : 0)) });
    }
    const own = hashPicture();
    own.forEach((hash) => index.push({ card: { scryfall_id: 'held', oracle_id: 'held', name: 'Held' }, hash }));
    bestHashMatch(own[0], index); // packs the index once, as the first frame does

    const frame = document.createElement('canvas');
    frame.width = 640;
    frame.height = 480;
    const ctx = frame.getContext('2d');
    ctx.fillStyle = '#c8c4bc';
    ctx.fillRect(0, 0, 640, 480);
    ctx.drawImage(picture, 180, 43, 281, 394);
    Object.defineProperty(frame, 'videoWidth', { value: 640 });
    Object.defineProperty(frame, 'videoHeight', { value: 480 });
    window.bench = { hashPicture, own, index, frame };
  }, PRINTINGS);

  /** Runs `runs` rounds of one step in the page; wall p50/p95 per round and the mean CPU time per round. */
  const phase = async (name, runs) => {
    const before = rendererCpu();
    const out = await page.evaluate(
      async ({ name, runs }) => {
        const { hashPicture, own, index, frame } = window.bench;
        const { bestHashMatch } = window.cvHash;
        const { recognizeFrame } = window.cvScan;
        const step = {
          hashing: () => hashPicture(),
          matching: () => bestHashMatch(own[0], index),
          // A copy is a new index to the matcher: it is packed again.
          packing: () => bestHashMatch(own[0], index.slice()),
          frame: () => recognizeFrame(frame, { match: async () => [], hashIndex: index }),
        }[name];
        const times = [];
        let last;
        for (let i = 0; i < runs; i++) {
          const t0 = performance.now();
          last = await step();
          times.push(performance.now() - t0);
        }
        times.sort((a, b) => a - b);
        return {
          p50: times[Math.floor(runs * 0.5)],
          p95: times[Math.floor(runs * 0.95)],
          recognised: name === 'frame' ? last.matches[0]?.name ?? null : undefined,
          split: name === 'frame' ? last.diag.ms : undefined,
          entries: index.length,
        };
      },
      { name, runs },
    );
    return { ...out, runs, cpu: cpuSince(before) / runs };
  };
  const hashing = await phase('hashing', 200);
  const matching = await phase('matching', 50);
  const frame = await phase('frame', 30);
  // Last: its garbage (ten packed copies of the index) would otherwise be collected during the frames.
  const packing = await phase('packing', 10);
  const f = (s) => `p50 ${s.p50.toFixed(2)} ms, p95 ${s.p95.toFixed(2)} ms, CPU ${s.cpu.toFixed(2)} ms a run (${s.runs} runs)`;
  console.log(`hash one card picture (3 insets)            ${f(hashing)}`);
  console.log(`match one hash against ${matching.entries} entries  ${f(matching)}`);
  console.log(`first match against a new index (packs it)   ${f(packing)}`);
  console.log(`recognise a 640×480 frame by picture        ${f(frame)}; recognised: ${frame.recognised}`);
  console.log(`  last frame: ${JSON.stringify(frame.split)}`);
} finally {
  await browser.close();
}
