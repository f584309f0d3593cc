import { afterEach, describe, expect, it, vi } from 'vitest';

// A stand-in engine: records the page mode each read ran in, and answers from a script.
const engine = vi.hoisted(() => ({
  mode: '7',
  log: [] as string[],
  starts: 0,
  failNextStart: false,
  pages: [] as { text: string; confidence: number; blocks?: unknown }[],
}));
vi.mock('tesseract.js', () => ({
  createWorker: async () => {
    engine.starts++;
    if (engine.failNextStart) {
      engine.failNextStart = false;
      throw { type: 'error' };
    }
    return {
      setParameters: async (p: Record<string, string>) => {
        if (p.tessedit_pageseg_mode) engine.mode = p.tessedit_pageseg_mode;
      },
      recognize: async () => {
        const mode = engine.mode;
        await new Promise((r) => setTimeout(r, 5));
        engine.log.push(mode);
        return { data: engine.pages.shift() ?? { text: '', confidence: 0 } };
      },
      terminate: async () => {
        engine.log.push('terminated');
      },
    };
  },
}));

import {
  describeOcrError,
  getOcrWorker,
  joinNameLines,
  looksLikeName,
  readLine,
  readNameBand,
  readNameFromPhoto,
  readSparse,
  terminateOcr,
  type Reading,
} from './ocr';

const canvas = {} as HTMLCanvasElement;
afterEach(async () => {
  await terminateOcr();
  engine.log = [];
  engine.pages = [];
});

describe('name rules', () => {
  it.each([
    ['Ember Warden', true],
    ['Ab Cd', false],
    ['A1B2C3D', false],
    ['Abc d', true],
    ['Abc', false],
    ['', false],
  ])('looksLikeName(%j) is %s', (text, expected) => {
    expect(looksLikeName(text)).toBe(expected);
  });

  it.each([
    [['Marlow Quill ,', 'Keeper of Lanterns x', 'Storyborn · Hero'], 'Marlow Quill - Keeper of Lanterns'],
    [['Marlow Quill', 'Storyborn · Hero', 'Keeper of Lanterns'], 'Marlow Quill'],
    [['12/204', '  ', 'Ember Warden'], 'Ember Warden'],
    [['Ember Warden 3 .', 'x'], 'Ember Warden'],
    [['A-1 ##', 'Lone Name'], 'Lone Name'],
    [['• Hero'], ''],
    [[], ''],
  ])('joinNameLines(%j) = %j', (lines, expected) => {
    expect(joinNameLines(lines)).toBe(expected);
  });

  it.each([
    [new Error('boom'), /^Error: boom/],
    ['plain text', /^plain text$/],
    [{ message: 'from worker' }, /^from worker$/],
    [{ code: 3 }, /^\{"code":3\}$/],
    [{ type: 'error', message: '' }, /^\{"type":"error","message":""\}$/],
    [Object.create(null, { type: { value: 'error', enumerable: false } }), /^worker error event \(type="error"\) — the OCR worker\/wasm failed to load$/],
    [undefined, /^empty error — the OCR worker or wasm failed to load$/],
  ])('describeOcrError(%o)', (err, expected) => {
    expect(describeOcrError(err)).toMatch(expected);
  });
});

describe('engine', () => {
  it('reads from two callers at once each in its own mode, one after the other', async () => {
    engine.pages = [
      { text: ' Ember   Warden ', confidence: 88 },
      { text: 'Marlow Quill\nKeeper', confidence: 61, blocks: [] },
      { text: 'Again', confidence: 50 },
    ];
    const [line, sparse, again] = await Promise.all([readLine(canvas), readSparse(canvas), readLine(canvas)]);
    expect(line).toEqual({ text: 'Ember Warden', confidence: 88 });
    // No lines from the blocks: the page text is split instead, each line with the page confidence.
    expect(sparse).toEqual([
      { text: 'Marlow Quill', confidence: 61 },
      { text: 'Keeper', confidence: 61 },
    ]);
    expect(again.text).toBe('Again');
    expect(engine.log).toEqual(['7', '11', '7']);
    expect(engine.starts).toBe(1);
  });

  it('lorcana bands are read as sparse lines joined into one name', async () => {
    const line = (text: string, confidence: number) => ({ text, confidence });
    engine.pages = [
      { text: '', confidence: 0, blocks: [{ paragraphs: [{ lines: [line('Marlow Quill', 80), line('Keeper of Lanterns', 70), line('Storyborn', 10)] }] }] },
    ];
    expect(await readNameBand(canvas, 'Lorcana')).toEqual({ text: 'Marlow Quill - Keeper of Lanterns', confidence: 75 });
    expect(engine.log).toEqual(['11']);
  });

  it('a failed start reaches the caller and the next use starts afresh; terminating before use does nothing', async () => {
    await terminateOcr();
    expect(engine.log).toEqual([]);
    engine.failNextStart = true;
    const starts = engine.starts;
    await expect(getOcrWorker()).rejects.toThrow('createWorker failed: {"type":"error"}');
    await expect(getOcrWorker()).resolves.toBeTruthy();
    expect(engine.starts).toBe(starts + 2);
    await terminateOcr();
    expect(engine.log).toEqual(['terminated']);
  });
});

describe('reading a photo', () => {
  const photo = (readings: Reading[]) => {
    const crops: number[][] = [];
    const reader = {
      crop: ((_: unknown, x: number, y: number, w: number, h: number) => {
        crops.push([x, y, w, h].map((v) => Math.round(v * 10) / 10));
        return canvas;
      }) as never,
      read: async () => readings.shift()!,
    };
    return { crops, reader };
  };

  it('stops after the first crop that reads at confidence 70 or more', async () => {
    const { crops, reader } = photo([{ text: 'Ember Warden', confidence: 70 }]);
    expect(await readNameFromPhoto(canvas, 500, 700, 'mtg', reader)).toEqual({ text: 'Ember Warden', confidence: 70 });
    expect(crops).toEqual([[25, 35, 380, 38.5]]);
  });

  it('tries the widened band and the guide band, keeping the best reading of 3 characters or more', async () => {
    const { crops, reader } = photo([
      { text: 'Emb', confidence: 40 },
      { text: 'Em', confidence: 90 },
      { text: 'Ember Ward', confidence: 60 },
    ]);
    expect(await readNameFromPhoto(canvas, 500, 700, 'mtg', reader)).toEqual({ text: 'Ember Ward', confidence: 60 });
    expect(crops).toHaveLength(3);
    expect(crops[1]).toEqual([10, 14, 410, 80.5]);
  });

  it('nothing readable gives empty text at confidence 0', async () => {
    const { reader } = photo([
      { text: '', confidence: 95 },
      { text: 'ab', confidence: 95 },
      { text: '', confidence: 0 },
    ]);
    expect(await readNameFromPhoto(canvas, 500, 700, 'mtg', reader)).toEqual({ text: '', confidence: 0 });
  });
});
