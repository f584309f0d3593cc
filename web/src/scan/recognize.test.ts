import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Card } from '../host/types';
import { card } from '../test/deckRows';
import { emptyBoxReport, emptyOutlineReport, type Box } from './cardDetect';
import type { Hash as PictureHash, HashMatch } from './cardHash';
import type { Reading } from './ocr';
import { locationText, recognizeFrame, type FrameDiagnostics } from './recognize';

// What the camera shows, as the finders, the hasher and the reader see it. The
// pictures are stand-ins that only carry the turn (or the frame's orientation)
// they were made with.
interface Scene {
  outline: boolean;
  box: Box | null;
  contrast: number;
  sharpness: number;
  /** The reading of the name band, by the frame's orientation (0, -90, 90). */
  reads: Record<number, Reading>;
  /** The best index entry for the card picture turned by `turn`. */
  match: (turn: number) => HashMatch | null;
}
let scene: Scene;
const reads: number[] = [];
const boxSearches: number[] = [];
type Picture = { turn: number; orient: number; width: number; height: number; toDataURL: () => string };
const picture = (turn: number, orient = 0) => ({ turn, orient, width: 91, height: 128, toDataURL: () => '' }) as Picture;

vi.mock('./cardDetect', async (original) => ({
  ...(await original<typeof import('./cardDetect')>()),
  findCardOutline: () =>
    scene.outline ? { score: 1, quad: [{ x: 100, y: 50 }, { x: 300, y: 50 }, { x: 300, y: 330 }, { x: 100, y: 330 }] } : null,
  warpCard: () => picture(0),
  turnCanvas: (c: Picture, turn: number) => picture(turn, c.orient),
  turnedFrame: (_video: unknown, orient: number) => ({ orient }),
  findCardBox: (source: { orient?: number }) => {
    boxSearches.push(source.orient ?? 0);
    return scene.box;
  },
  levelCardBox: (_source: unknown, _box: Box, _h: number, turn: number) => picture(turn),
  cropNameBand: (source: { orient?: number }) => picture(0, source.orient ?? 0),
  lastBandContrast: () => scene.contrast,
  bandSharpness: () => scene.sharpness,
  frameOverview: () => '',
}));
vi.mock('./cardHash', async (original) => {
  const real = await original<typeof import('./cardHash')>();
  const turnOf = (h: PictureHash) => (h as unknown as { turn: number }).turn;
  return {
    ...real,
    hashRegion: (p: Picture) => ({ turn: p.turn }) as unknown as PictureHash,
    bestHashMatch: (h: PictureHash) => scene.match(turnOf(h)),
    nearestHashDistances: (hashes: PictureHash[]) => hashes.map((h) => scene.match(turnOf(h))?.distance ?? real.HASH_BITS),
  };
});
vi.mock('./ocr', async (original) => ({
  ...(await original<typeof import('./ocr')>()),
  readNameBand: async (band: Picture) => {
    reads.push(band.orient);
    return scene.reads[band.orient] ?? { text: '', confidence: 0 };
  },
  readSparse: async () => [],
}));

type Hash = NonNullable<FrameDiagnostics['hash']>;
const frame = (outline: boolean, detected: boolean, rejected?: Hash['rejected']): FrameDiagnostics => ({
  contrast: 0,
  sharpness: 0,
  skipped: null,
  detected,
  quad: { ...emptyOutlineReport(), found: outline },
  detect: emptyBoxReport(),
  ...(rejected !== undefined && {
    hash: { distance: 40, margin: 30, rejected, name: 'Mox Jet', orient: 0, fromGuide: !outline && !detected },
  }),
});

describe('where the scanner found the card', () => {
  // outline, box, picture match (undefined: no picture index) → line
  it.each([
    [true, false, null, 'card outline found — matched by picture'],
    [true, false, 'distance', 'card outline found — no picture match'],
    [true, true, undefined, 'card outline found'],
    [true, false, undefined, 'card outline found — name strip taken from the guide'],
    [false, true, null, 'card located in frame — matched by picture'],
    [false, true, undefined, 'card located in frame'],
    [false, false, null, 'no card found — the guide matched by picture'],
    [false, false, 'margin', 'no card found — no picture match in the guide'],
    [false, false, undefined, 'no card found — using the guide'],
  ] as const)('outline %s, box %s, picture %s', (outline, detected, rejected, text) =>
    expect(locationText(frame(outline, detected, rejected))).toBe(text),
  );
});

describe('recognising a frame', () => {
  const warden = card('Ember Warden');
  const index = [{ card: warden, hashes: [] }] as never;
  const box: Box = { x: 100, y: 50, w: 200, h: 280, tilt: 0 };
  const video = { videoWidth: 640, videoHeight: 480 } as HTMLVideoElement;
  const hit = (distance: number, margin: number, rejected: HashMatch['rejected'] = null): HashMatch => ({
    card: warden,
    distance,
    margin,
    rejected,
    printingAmbiguous: false,
  });
  const lookups: string[] = [];
  const match = async (text: string): Promise<Card[]> => {
    lookups.push(text);
    return text === 'Ember Warden' ? [warden] : [];
  };

  beforeEach(() => {
    reads.length = 0;
    boxSearches.length = 0;
    lookups.length = 0;
    scene = { outline: false, box, contrast: 80, sharpness: 10, reads: {}, match: () => null };
  });

  // case, options, scene, expected result, the frames whose band was read, names looked up
  it.each([
    [
      'a reading below the confidence floor is not looked up',
      {},
      { reads: { 0: { text: 'Ember Warden', confidence: 54 } } },
      { text: 'Ember Warden', matches: [], tapped: false, confidence: 54 },
      [0],
      [],
    ],
    [
      'a reading at the floor is',
      {},
      { reads: { 0: { text: 'Ember Warden', confidence: 55 } } },
      { text: 'Ember Warden', matches: ['Ember Warden'], tapped: false, confidence: 55 },
      [0],
      ['Ember Warden'],
    ],
    [
      'a flat name band is skipped unread',
      {},
      { contrast: 30, reads: { 0: { text: 'Ember Warden', confidence: 90 } } },
      { text: '', matches: [], tapped: false, confidence: 0 },
      [],
      [],
    ],
    [
      'a clean outline of a card outside the index is refused unread',
      { hashIndex: index },
      { outline: true, match: () => hit(150, 40, 'distance'), reads: { 0: { text: 'Ember Warden', confidence: 90 } } },
      { text: '', matches: [], tapped: false, confidence: 0 },
      [],
      [],
    ],
    [
      'a card upside down matches through the half turn and is not tapped',
      { hashIndex: index },
      { outline: true, match: (turn: number) => (turn === 180 ? hit(100, 30) : hit(140, 5, 'margin')) },
      { text: 'Ember Warden', matches: ['Ember Warden'], tapped: false, confidence: 74 },
      [],
      [],
    ],
    [
      'a card held sideways matches through a quarter turn and is tapped',
      { hashIndex: index },
      { outline: true, match: (turn: number) => (turn === 90 ? hit(60, 30) : hit(140, 5, 'margin')) },
      { text: 'Ember Warden', matches: ['Ember Warden'], tapped: true, confidence: 84 },
      [],
      [],
    ],
    [
      'with tapped cards looked for, a name read only in the frame turned back is tapped',
      { detectTap: true },
      { reads: { 0: { text: 'xx', confidence: 30 }, [-90]: { text: 'Ember Warden', confidence: 80 } } },
      { text: 'Ember Warden', matches: ['Ember Warden'], tapped: true, confidence: 80 },
      [0, -90],
      ['Ember Warden'],
    ],
  ] as const)('%s', async (_, options, over, expected, bandsRead, lookedUp) => {
    Object.assign(scene, over);
    const result = await recognizeFrame(video, { match, game: 'mtg', ...options });
    expect({ ...result, matches: result.matches.map((c) => c.name), diag: undefined, printingAmbiguous: undefined }).toEqual({
      ...expected,
      diag: undefined,
      printingAmbiguous: undefined,
    });
    expect(reads).toEqual(bandsRead);
    expect(lookups).toEqual(lookedUp);
  });

  it('refusing a clean outline, it never looks for the card box, and tells which card came closest', async () => {
    Object.assign(scene, { outline: true, match: () => hit(150, 40, 'distance') });
    const result = await recognizeFrame(video, { match, hashIndex: index, detectTap: true });
    expect(boxSearches).toEqual([]);
    expect(result.diag.hash).toMatchObject({ name: 'Ember Warden', distance: 150, rejected: 'distance', orient: 0 });
  });
});
