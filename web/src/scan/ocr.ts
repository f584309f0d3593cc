// The one OCR engine of the interface (Tesseract, English, LSTM only) in a web
// worker loaded from the interface's own /tesseract/ files, and the rules that
// turn what it read into a card name worth looking up.

import type { Worker as OcrWorker } from 'tesseract.js';
import { cropNameBand, guideRect, nameBand, pictureBand } from './cardDetect';

export interface Reading {
  text: string;
  confidence: number;
}

export type OcrMode = 'line' | 'block';

export const OCR_BASE = '/tesseract';
export const NAME_WHITELIST = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz ',-";
const PAGE_MODE: Record<OcrMode, string> = { line: '7', block: '11' };
export const PHOTO_MIN_TEXT = 3;
export const PHOTO_GOOD_CONFIDENCE = 70;
const SPARSE_GAMES = new Set(['lorcana']);
const NAME_BREAKERS = ['\u2022', '\u00ab', '\u00b7', '\u2027'];

let workerPromise: Promise<OcrWorker> | null = null;
let currentMode: OcrMode = 'line';
// Reads run one at a time: the page mode is the worker's, so two callers
// reading at once (the live loop and a photo) would otherwise read in each
// other's mode.
let queue: Promise<unknown> = Promise.resolve();

const fold = (text: string) => text.replace(/\s+/g, ' ').trim();

export function describeOcrError(err: unknown): string {
  if (err instanceof Error) return err.stack || err.message || err.name;
  if (typeof err === 'string') return err;
  if (err && typeof err === 'object') {
    const o = err as { message?: unknown; type?: unknown };
    if (typeof o.message === 'string' && o.message !== '') return o.message;
    let json: string | undefined;
    try {
      json = JSON.stringify(err);
    } catch {
      json = undefined;
    }
    if (json && json !== '{}') return json;
    if (typeof o.type === 'string')
      return `worker error event (type=${JSON.stringify(o.type)}) — the OCR worker/wasm failed to load`;
  }
  return 'empty error — the OCR worker or wasm failed to load';
}

async function startWorker(): Promise<OcrWorker> {
  let worker: OcrWorker;
  try {
    const { createWorker } = await import('tesseract.js');
    worker = await createWorker('eng', 1, {
      workerPath: `${OCR_BASE}/worker.min.js`,
      corePath: OCR_BASE,
      langPath: OCR_BASE,
      cacheMethod: 'none',
      gzip: true,
      workerBlobURL: false,
      errorHandler: (e: unknown) => console.error('[tesseract]', describeOcrError(e)),
    });
  } catch (err) {
    throw new Error(`createWorker failed: ${describeOcrError(err)}`);
  }
  try {
    await worker.setParameters({
      tessedit_pageseg_mode: PAGE_MODE.line as never,
      tessedit_char_whitelist: NAME_WHITELIST,
    });
  } catch (err) {
    void worker.terminate().catch(() => {});
    throw new Error(`setParameters failed: ${describeOcrError(err)}`);
  }
  currentMode = 'line';
  return worker;
}

export function getOcrWorker(): Promise<OcrWorker> {
  if (!workerPromise) {
    const starting = startWorker();
    workerPromise = starting;
    starting.catch(() => {
      if (workerPromise === starting) workerPromise = null;
    });
  }
  return workerPromise;
}

export async function preloadOcr(): Promise<void> {
  await getOcrWorker();
}

export async function terminateOcr(): Promise<void> {
  const pending = workerPromise;
  if (!pending) return;
  workerPromise = null;
  const worker = await pending.catch(() => null);
  if (worker) await worker.terminate();
}

/** Runs one read at a time, in the order asked. */
function queued<T>(job: () => Promise<T>): Promise<T> {
  const run = queue.then(job, job);
  queue = run.catch(() => {});
  return run;
}

async function recognizeIn(mode: OcrMode, picture: HTMLCanvasElement, blocks: boolean) {
  const worker = await getOcrWorker();
  try {
    if (mode !== currentMode) {
      await worker.setParameters({ tessedit_pageseg_mode: PAGE_MODE[mode] as never });
      currentMode = mode;
    }
    return (await worker.recognize(picture, {}, { text: true, blocks })).data;
  } catch (err) {
    throw new Error(`recognize failed: ${describeOcrError(err)}`);
  }
}

export function readLine(picture: HTMLCanvasElement): Promise<Reading> {
  return queued(async () => {
    const page = await recognizeIn('line', picture, false);
    return { text: fold(page.text ?? ''), confidence: page.confidence ?? 0 };
  });
}

export function readSparse(picture: HTMLCanvasElement): Promise<Reading[]> {
  return queued(async () => {
    const page = await recognizeIn('block', picture, true);
    const lines: Reading[] = [];
    for (const block of page.blocks ?? [])
      for (const para of block.paragraphs ?? [])
        for (const line of para.lines ?? []) {
          const text = fold(line.text ?? '');
          if (text) lines.push({ text, confidence: line.confidence ?? 0 });
        }
    if (lines.length === 0 && fold(page.text ?? '')) {
      for (const piece of (page.text ?? '').split(/\r?\n/)) {
        const text = fold(piece);
        if (text) lines.push({ text, confidence: page.confidence ?? 0 });
      }
    }
    return lines;
  });
}

const asciiLetters = (text: string) => (text.match(/[A-Za-z]/g) ?? []).length;

export function looksLikeName(text: string): boolean {
  const runs = text.match(/[A-Za-z]+/g) ?? [];
  return asciiLetters(text) >= 4 && runs.some((r) => r.length >= 3);
}

export function joinNameLines(lines: readonly string[]): string {
  const kept: string[] = [];
  for (const raw of lines) {
    const line = raw.trim();
    if (!line) continue;
    if (NAME_BREAKERS.some((b) => line.includes(b))) break;
    const letters = asciiLetters(line);
    const chars = line.replace(/\s/g, '').length;
    if (letters < 2 || letters / Math.max(1, chars) < 0.6) continue;
    let clean = line;
    for (;;) {
      const next = clean
        .replace(/[^A-Za-z]+$/, '')
        .replace(/\s[A-Za-z]$/, '')
        .trim();
      if (next === clean) break;
      clean = next;
    }
    if (clean) kept.push(clean);
    if (kept.length === 2) break;
  }
  return kept.join(' - ');
}

export async function readNameBand(band: HTMLCanvasElement, game: string | null | undefined): Promise<Reading> {
  if (!SPARSE_GAMES.has((game ?? '').toLowerCase())) return readLine(band);
  const lines = await readSparse(band);
  const text = joinNameLines(lines.map((l) => l.text));
  const parts = Math.max(1, text ? text.split(' - ').length : 1);
  const used = lines.slice(0, parts);
  const confidence = used.length ? Math.round(used.reduce((s, l) => s + l.confidence, 0) / used.length) : 0;
  return { text, confidence };
}

export interface PhotoReader {
  crop: typeof cropNameBand;
  read: (band: HTMLCanvasElement) => Promise<Reading>;
}

export async function readNameFromPhoto(
  picture: CanvasImageSource,
  W: number,
  H: number,
  game: string | null | undefined,
  reader: PhotoReader = { crop: cropNameBand, read: readLine },
): Promise<Reading> {
  const bands = [pictureBand(W, H, game), pictureBand(W, H, game, 0.03), nameBand(guideRect(W, H), game)];
  let best: Reading = { text: '', confidence: -1 };
  for (const b of bands) {
    const reading = await reader.read(reader.crop(picture, b.x, b.y, b.w, b.h));
    if (reading.text.length >= PHOTO_MIN_TEXT && reading.confidence > best.confidence) best = reading;
    if (best.confidence >= PHOTO_GOOD_CONFIDENCE) break;
  }
  return best.confidence < 0 ? { text: '', confidence: 0 } : best;
}
