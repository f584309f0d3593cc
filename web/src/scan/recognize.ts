// One video frame → which card is held up: by picture against a hash index
// when one is given, else by reading the name band and asking the host. Every
// call fills a diagnostics record that the scanning screens show.

import type { Card } from '../host/types';
import {
  bestHashMatch,
  hashConfidence,
  hashRegion,
  isHashMatchAccepted,
  nearestHashDistances,
  type Hash,
  type HashIndexEntry,
  type HashMatch,
} from './cardHash';
import {
  CARD_OUT_H,
  bandSharpness,
  cropNameBand,
  emptyBoxReport,
  emptyOutlineReport,
  findCardBox,
  findCardOutline,
  frameOverview,
  guideRect,
  lastBandContrast,
  levelCardBox,
  nameBand,
  topEdgeAngle,
  turnCanvas,
  turnedFrame,
  warpCard,
  type Box,
  type BoxReport,
  type OutlineReport,
} from './cardDetect';
import { looksLikeName, readNameBand, readSparse, type Reading } from './ocr';

export const FRAME_HASH_INSETS = [0, 0.035, 0.07];
export const FRAME_TURNS = [0, 180, 90, -90];
export const MIN_READ_CONFIDENCE = 55;
export const MIN_BAND_CONTRAST = 42;
export const MIN_BAND_SHARPNESS = 2;
export const WHOLE_CARD_MAX_LINE = 48;

export type Matcher = (text: string, limit: number) => Promise<Card[]>;

export interface FrameDiagnostics {
  contrast: number;
  sharpness: number;
  skipped: 'contrast' | 'sharpness' | null;
  detected: boolean;
  quad: OutlineReport | null;
  detect: BoxReport;
  cardPx?: string;
  tilt?: number;
  bandPx?: string;
  overview?: string;
  hash?: {
    distance: number;
    margin: number;
    rejected: HashMatch['rejected'];
    name: string;
    orient: number;
    fromGuide: boolean;
  };
  hashCrop?: string;
  /** The name strip was cropped and measured; a picture match can decide a frame before that. */
  stripRead?: boolean;
  crop?: string;
  wholeCard?: boolean;
  ms?: { detect: number; hash: number; ocr: number; total: number };
}

export interface FrameResult {
  text: string;
  matches: Card[];
  printingAmbiguous?: boolean;
  tapped: boolean;
  confidence: number;
  diag: FrameDiagnostics;
}

export interface RecognizeOptions {
  limit?: number;
  detectTap?: boolean;
  match: Matcher;
  game?: string | null;
  withCrop?: boolean;
  wholeCard?: boolean;
  hashIndex?: readonly HashIndexEntry[] | null;
}

/** Where the card was found in the frame and what the recognizer made of it, for the diagnostics. */
export function locationText(diag: FrameDiagnostics): string {
  const h = diag.hash;
  const picture = h ? (h.rejected ? 'no picture match' : 'matched by picture') : null;
  if (diag.quad?.found) {
    if (picture) return `card outline found — ${picture}`;
    // Without a picture index the name strip comes from the box search, which may miss a card the outline caught.
    return diag.detected ? 'card outline found' : 'card outline found — name strip taken from the guide';
  }
  if (diag.detected) return picture ? `card located in frame — ${picture}` : 'card located in frame';
  if (!picture) return 'no card found — using the guide';
  return h!.rejected ? 'no card found — no picture match in the guide' : 'no card found — the guide matched by picture';
}

const size = (b: { w: number; h: number }) => `${Math.round(b.w)}\u00d7${Math.round(b.h)}`;
const round1 = (v: number) => Math.round(v * 10) / 10;

export async function recognizeFrame(video: HTMLVideoElement, options: RecognizeOptions): Promise<FrameResult> {
  const { limit = 6, detectTap = false, match, game, withCrop = false, wholeCard = false } = options;
  const index = options.hashIndex && options.hashIndex.length > 0 ? options.hashIndex : null;
  const started = performance.now();
  const ms = { detect: 0, hash: 0, ocr: 0, total: 0 };
  const diag: FrameDiagnostics = {
    contrast: 0,
    sharpness: 0,
    skipped: null,
    detected: false,
    quad: null,
    detect: emptyBoxReport(),
  };
  const finish = (result: Omit<FrameResult, 'diag'>, withMs = true): FrameResult => {
    ms.total = Math.round(performance.now() - started);
    if (withMs) diag.ms = { detect: Math.round(ms.detect), hash: Math.round(ms.hash), ocr: Math.round(ms.ocr), total: ms.total };
    return { ...result, diag };
  };
  const empty = () => finish({ text: '', matches: [], tapped: false, confidence: 0 });
  let best: Reading = { text: '', confidence: 0 };
  const orientations = detectTap ? [0, -90, 90] : [0];

  for (const orient of orientations) {
    const upright = orient === 0;
    const source: CanvasImageSource | null = upright ? video : turnedFrame(video, orient);
    if (!source) continue;
    const W = upright ? video.videoWidth : video.videoHeight;
    const H = upright ? video.videoHeight : video.videoWidth;

    let warped: HTMLCanvasElement | null = null;
    if (upright) {
      const report = emptyOutlineReport();
      const outline = findCardOutline(source, W, H, report);
      diag.quad = { ...report, found: !!outline };
      if (outline) {
        diag.quad.tilt = round1(topEdgeAngle(outline.quad));
        diag.quad.corners = outline.quad.map((p) => ({ x: Math.round(p.x), y: Math.round(p.y) }));
        warped = warpCard(source, outline.quad, W, H, CARD_OUT_H);
      }
    }

    let box: Box | null = null;
    if (!(warped && index)) {
      const t0 = performance.now();
      const report = upright ? emptyBoxReport() : null;
      box = findCardBox(source, W, H, report);
      if (upright) {
        ms.detect += performance.now() - t0;
        diag.detect = report!;
      }
    }
    const foundBand = box ? nameBand(box, game) : null;
    const guide = guideRect(W, H);
    const band = foundBand ?? nameBand(guide, game);
    if (upright) {
      diag.detected = !!foundBand;
      if (box) {
        diag.cardPx = size(box);
        diag.tilt = round1(box.tilt ?? 0);
      }
      diag.bandPx = size(band);
      if (withCrop) diag.overview = frameOverview(source, W, H, box, band);
    }
    const area: Box | null = box ?? (upright ? { ...guide, tilt: 0 } : null);

    if (upright && index) {
      const t0 = performance.now();
      // Every turn and inset of the card picture, in order.
      const probes: { hash: Hash; turn: number; picture: HTMLCanvasElement }[] = [];
      for (const turn of FRAME_TURNS) {
        const picture = warped ? turnCanvas(warped, turn) : area ? levelCardBox(source, area, CARD_OUT_H, turn) : null;
        if (!picture) continue;
        for (const e of FRAME_HASH_INSETS) {
          const pw = picture.width;
          const ph = picture.height;
          probes.push({ hash: hashRegion(picture, pw * e, ph * e, pw * (1 - 2 * e), ph * (1 - 2 * e)), turn, picture });
        }
      }
      // The first hash gets the full match. The others, in one pass over the index, only look for an entry
      // closer than that, which reads a word or two of most entries; the first of them to come closest gets
      // the full match afterwards (the first of equals is kept).
      let kept: { match: HashMatch; turn: number; picture: HTMLCanvasElement } | null = null;
      const first = probes.length > 0 ? bestHashMatch(probes[0].hash, index) : null;
      if (first) {
        kept = { match: first, turn: probes[0].turn, picture: probes[0].picture };
        const rest = probes.slice(1);
        const nearest = nearestHashDistances(
          rest.map((p) => p.hash),
          index,
          first.distance,
        );
        let closer: (typeof rest)[number] | null = null;
        let bound = first.distance;
        for (let k = 0; k < rest.length; k++) {
          if (nearest[k] < bound) {
            bound = nearest[k];
            closer = rest[k];
          }
        }
        const m = closer && bestHashMatch(closer.hash, index);
        if (closer && m) kept = { match: m, turn: closer.turn, picture: closer.picture };
      }
      ms.hash += performance.now() - t0;
      if (kept) {
        diag.hash = {
          distance: kept.match.distance,
          margin: kept.match.margin,
          rejected: kept.match.rejected,
          name: kept.match.card.name,
          orient: kept.turn,
          fromGuide: !box && !warped,
        };
        if (withCrop) diag.hashCrop = kept.picture.toDataURL('image/jpeg', 0.8);
        if (isHashMatchAccepted(kept.match)) {
          return finish({
            text: kept.match.card.name,
            matches: [kept.match.card],
            printingAmbiguous: kept.match.printingAmbiguous,
            tapped: Math.abs(kept.turn) === 90,
            confidence: hashConfidence(kept.match.distance),
          });
        }
      }
      // A clean outline of a card outside the index is refused without reading anything.
      if (warped) return empty();
    }

    const bandPicture = cropNameBand(source, band.x, band.y, band.w, band.h);
    let skipped = false;
    if (upright) {
      diag.stripRead = true;
      const contrast = lastBandContrast();
      const sharpness = bandSharpness(bandPicture);
      diag.contrast = Math.round(contrast);
      diag.sharpness = Math.round(sharpness);
      if (withCrop) diag.crop = bandPicture.toDataURL('image/png');
      diag.skipped = contrast < MIN_BAND_CONTRAST ? 'contrast' : sharpness < MIN_BAND_SHARPNESS ? 'sharpness' : null;
      skipped = diag.skipped !== null;
      if (skipped && !(box && wholeCard)) return empty();
    }

    if (!skipped && !index) {
      const t0 = performance.now();
      const reading = await readNameBand(bandPicture, game);
      ms.ocr += performance.now() - t0;
      if (reading.confidence > best.confidence) best = reading;
      if (looksLikeName(reading.text) && reading.confidence >= MIN_READ_CONFIDENCE) {
        const matches = await match(reading.text, limit);
        if (matches.length > 0)
          return finish({ text: reading.text, matches, tapped: !upright, confidence: reading.confidence }, false);
      }
    }

    if (upright && box && wholeCard) {
      const whole = cropNameBand(source, box.x, box.y, box.w, box.h, { target: 900, minScale: 1, maxScale: 4 });
      if (withCrop) diag.crop = whole.toDataURL('image/png');
      diag.wholeCard = true;
      const t0 = performance.now();
      const lines = await readSparse(whole);
      ms.ocr += performance.now() - t0;
      const names = lines.filter((l) => looksLikeName(l.text));
      for (const line of names) {
        if (line.text.length > WHOLE_CARD_MAX_LINE) continue;
        const matches = await match(line.text, limit);
        if (matches.length > 0) return finish({ text: line.text, matches, tapped: false, confidence: line.confidence });
      }
      if (names[0] && names[0].confidence > best.confidence) best = names[0];
    }
  }
  return finish({ text: best.text, matches: [], tapped: false, confidence: best.confidence });
}

