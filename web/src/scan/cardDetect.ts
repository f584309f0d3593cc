// Finding the card in a camera frame: the outline finder (corners of a card
// seen face on, then a perspective warp), the box finder (a dense blob of busy
// cells on a coarse edge grid, with a tilt estimate), the guide, and the name
// band prepared for OCR. The searches run on plain pixel arrays; thin wrappers
// draw the source into small scratch canvases first.

import { brightness, drawnImage as draw, scratchContext } from './cardHash';

export interface Pixels {
  width: number;
  height: number;
  data: ArrayLike<number>;
}

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
  tilt?: number;
}

export type Quad = [Point, Point, Point, Point];

export const CARD_OUT_H = 128;
export const CARD_OUT_W = Math.round((CARD_OUT_H * 5) / 7);

function lumaOf(px: Pixels): Float32Array {
  const n = px.width * px.height;
  const out = new Float32Array(n);
  // Read once: on an ImageData each read of `data` or `width` is a call into the browser.
  const data = px.data;
  for (let i = 0; i < n; i++) out[i] = brightness(data[i * 4], data[i * 4 + 1], data[i * 4 + 2]);
  return out;
}


// ---------------------------------------------------------------- outline

export const KEEP_FRACTIONS = [0.2, 0.1, 0.05, 0.02, 0.01, 0.005];
const MIN_REGION = 80;
const CARD_ASPECT = 1.4;
const ASPECT_TOLERANCE = 0.22;

export interface OutlineReport {
  edgeMean: number;
  regions: number;
  rejected: { aspect: number; fill: number; area: number; why: 'convex' | 'aspect' | 'area' | 'fill' } | null;
  found?: boolean;
  tilt?: number;
  corners?: Point[];
}

export const emptyOutlineReport = (): OutlineReport => ({ edgeMean: 0, regions: 0, rejected: null });

export interface Outline {
  score: number;
  quad: Quad;
}

function cross(o: Point, a: Point, b: Point) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

export function convexHull(points: Point[]): Point[] {
  const pts = [...points].sort((a, b) => a.x - b.x || a.y - b.y);
  if (pts.length < 3) return pts;
  const lower: Point[] = [];
  for (const p of pts) {
    while (lower.length >= 2 && cross(lower[lower.length - 2], lower[lower.length - 1], p) <= 0) lower.pop();
    lower.push(p);
  }
  const upper: Point[] = [];
  for (let i = pts.length - 1; i >= 0; i--) {
    const p = pts[i];
    while (upper.length >= 2 && cross(upper[upper.length - 2], upper[upper.length - 1], p) <= 0) upper.pop();
    upper.push(p);
  }
  return lower.slice(0, -1).concat(upper.slice(0, -1));
}

/** Drops the point of least triangle area until four are left. */
export function reduceToFour(hull: Point[]): Point[] {
  const pts = [...hull];
  while (pts.length > 4) {
    let drop = 0;
    let least = Infinity;
    for (let i = 0; i < pts.length; i++) {
      const a = pts[(i - 1 + pts.length) % pts.length];
      const c = pts[(i + 1) % pts.length];
      const area = Math.abs(cross(a, pts[i], c)) / 2;
      if (area < least) {
        least = area;
        drop = i;
      }
    }
    pts.splice(drop, 1);
  }
  return pts;
}

/** Top-left (smallest x + y) first, then clockwise on screen. */
export function orderCorners(pts: Point[]): Quad {
  const cx = pts.reduce((s, p) => s + p.x, 0) / pts.length;
  const cy = pts.reduce((s, p) => s + p.y, 0) / pts.length;
  const sorted = [...pts].sort((a, b) => Math.atan2(a.y - cy, a.x - cx) - Math.atan2(b.y - cy, b.x - cx));
  let first = 0;
  for (let i = 1; i < sorted.length; i++)
    if (sorted[i].x + sorted[i].y < sorted[first].x + sorted[first].y) first = i;
  return [0, 1, 2, 3].map((k) => sorted[(first + k) % 4]) as Quad;
}

export function topEdgeAngle(q: Quad): number {
  return (Math.atan2(q[1].y - q[0].y, q[1].x - q[0].x) * 180) / Math.PI;
}

type Verdict = { score: number } | { rejected: NonNullable<OutlineReport['rejected']> };

export function judgeQuad(q: Quad, pixelCount: number, w: number, h: number): Verdict {
  let shoelace = 0;
  for (let i = 0; i < 4; i++) {
    const a = q[i];
    const b = q[(i + 1) % 4];
    shoelace += a.x * b.y - b.x * a.y;
  }
  const area = Math.abs(shoelace) / 2;
  const areaFrac = area / (w * h);
  const len = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);
  const horiz = (len(q[0], q[1]) + len(q[2], q[3])) / 2;
  const vert = (len(q[3], q[0]) + len(q[1], q[2])) / 2;
  const small = Math.min(horiz, vert);
  const aspect = small === 0 ? 0 : Math.max(horiz, vert) / small;
  const dev = Math.abs(aspect - CARD_ASPECT) / CARD_ASPECT;
  const fill = pixelCount / Math.max(1, area);
  let sign = 0;
  let convex = true;
  for (let i = 0; i < 4; i++) {
    const c = cross(q[i], q[(i + 1) % 4], q[(i + 2) % 4]);
    if (c === 0) continue;
    const s = Math.sign(c);
    if (sign === 0) sign = s;
    else if (s !== sign) convex = false;
  }
  const rejected = (why: 'convex' | 'aspect' | 'area' | 'fill') => ({
    rejected: { aspect: dev, fill, area: areaFrac, why },
  });
  if (!convex) return rejected('convex');
  if (dev > ASPECT_TOLERANCE) return rejected('aspect');
  if (areaFrac < 0.02 || areaFrac > 0.9) return rejected('area');
  if (fill < 0.3) return rejected('fill');
  return { score: (1 - dev / ASPECT_TOLERANCE) * 0.7 + Math.min(1, areaFrac / 0.5) * 0.3 };
}

/**
 * Collects 4-connected regions of set pixels in scan order. `visit` gets a view
 * of a shared buffer, valid only until it returns.
 */
export function regionsOf(mask: Uint8Array, w: number, h: number, visit: (pixels: Int32Array) => void) {
  const seen = new Uint8Array(w * h);
  const stack = new Int32Array(w * h);
  const pixels = new Int32Array(w * h);
  for (let start = 0; start < w * h; start++) {
    if (!mask[start] || seen[start]) continue;
    let count = 0;
    let top = 0;
    stack[top++] = start;
    seen[start] = 1;
    while (top > 0) {
      const i = stack[--top];
      pixels[count++] = i;
      const x = i % w;
      // Left, right, up, down: the order the region's pixels are listed in depends on it.
      if (x > 0 && mask[i - 1] && !seen[i - 1]) (seen[i - 1] = 1), (stack[top++] = i - 1);
      if (x < w - 1 && mask[i + 1] && !seen[i + 1]) (seen[i + 1] = 1), (stack[top++] = i + 1);
      if (i >= w && mask[i - w] && !seen[i - w]) (seen[i - w] = 1), (stack[top++] = i - w);
      if (i < w * (h - 1) && mask[i + w] && !seen[i + w]) (seen[i + w] = 1), (stack[top++] = i + w);
    }
    visit(pixels.subarray(0, count));
  }
}

/**
 * The leftmost and rightmost pixel of each row of a region: every corner of
 * its convex hull is one of them, so the hull of these is the region's hull.
 */
export function rowExtremes(pixels: ArrayLike<number>, w: number): Point[] {
  let y0 = Infinity;
  let y1 = -1;
  for (let k = 0; k < pixels.length; k++) {
    const i = pixels[k];
    const y = (i - (i % w)) / w;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
  }
  if (y1 < 0) return [];
  const rows = y1 - y0 + 1;
  const left = new Int32Array(rows).fill(w);
  const right = new Int32Array(rows).fill(-1);
  for (let k = 0; k < pixels.length; k++) {
    const i = pixels[k];
    const x = i % w;
    const r = (i - x) / w - y0;
    if (x < left[r]) left[r] = x;
    if (x > right[r]) right[r] = x;
  }
  const points: Point[] = [];
  for (let r = 0; r < rows; r++) {
    if (right[r] < 0) continue;
    points.push({ x: left[r], y: y0 + r });
    if (right[r] !== left[r]) points.push({ x: right[r], y: y0 + r });
  }
  return points;
}

// Math.max is slower here, and edge strengths are never NaN or -0.
const max3 = (a: number, b: number, c: number) => {
  const m = a > b ? a : b;
  return m > c ? m : c;
};

/** The outline search on a frame already reduced to its working size. */
/** Sobel edge strength of each inner pixel (the outer ring stays 0), their sum and the largest. */
function edgeStrength(luma: Float32Array, w: number, h: number) {
  const strength = new Float32Array(w * h);
  let sum = 0;
  let max = 0;
  for (let y = 1; y < h - 1; y++) {
    for (let x = 1; x < w - 1; x++) {
      const c = y * w + x;
      const nw = luma[c - w - 1];
      const n = luma[c - w];
      const ne = luma[c - w + 1];
      const west = luma[c - 1];
      const east = luma[c + 1];
      const sw = luma[c + w - 1];
      const south = luma[c + w];
      const se = luma[c + w + 1];
      const gx = ne + 2 * east + se - (nw + 2 * west + sw);
      const gy = sw + 2 * south + se - (nw + 2 * n + ne);
      const s = Math.abs(gx) + Math.abs(gy);
      strength[c] = s;
      sum += s;
      if (s > max) max = s;
    }
  }
  return { strength, sum, max };
}

function histogram(strength: Float32Array, max: number): Int32Array {
  const hist = new Int32Array(256);
  for (let i = 0; i < strength.length; i++) hist[Math.floor((strength[i] * 255) / max)]++;
  return hist;
}

/** Each inner pixel's largest value over its 3×3 block; the outer ring stays 0. */
function blockMax(v: Float32Array, w: number, h: number): Float32Array {
  const across = new Float32Array(w * h);
  for (let y = 0; y < h; y++)
    for (let x = 1, i = y * w + 1; x < w - 1; x++, i++) across[i] = max3(v[i - 1], v[i], v[i + 1]);
  const out = new Float32Array(w * h);
  for (let y = 1; y < h - 1; y++)
    for (let x = 1, i = y * w + 1; x < w - 1; x++, i++) out[i] = max3(across[i - w], across[i], across[i + w]);
  return out;
}

// Each step is its own function, so that the engine compiles each loop on its own rather than
// dropping the compiled whole whenever a call reaches a loop it had not yet seen run.
export function findOutlineInPixels(px: Pixels, frameWidth: number, report: OutlineReport): Outline | null {
  const { width: w, height: h } = px;
  const { strength, sum, max } = edgeStrength(lumaOf(px), w, h);
  report.edgeMean = sum / (w * h);
  if (report.edgeMean < 0.5) return null;
  const hist = histogram(strength, max);
  // A pixel passes a threshold when any pixel of its 3×3 block does (inner pixels only), so the
  // block maximum is taken once and each threshold is a single comparison.
  const grown = blockMax(strength, w, h);
  let best: Outline | null = null;
  let lastBin = -1;
  // Thresholds rise as fewer pixels are kept, so each pass looks only inside the runs of the pass before.
  let lower: Int32Array | null = null;
  for (const keep of KEEP_FRACTIONS) {
    let acc = 0;
    let bin = 255;
    for (; bin > 0; bin--) {
      acc += hist[bin];
      if (acc >= w * h * keep) break;
    }
    // The same threshold again would find the same regions and change nothing.
    if (bin === lastBin) continue;
    const [result, runs] = outlinePass(grown, w, h, (bin * max) / 255, report, bin > lastBin ? lower : null);
    lastBin = bin;
    lower = runs;
    if (result && (!best || result.score > best.score)) best = result;
  }
  if (!best) return null;
  report.rejected = null;
  const k = frameWidth / w;
  return { score: best.score, quad: best.quad.map((p) => ({ x: p.x * k, y: p.y * k })) as Quad };
}

function outlinePass(
  grown: Float32Array,
  w: number,
  h: number,
  t: number,
  report: OutlineReport,
  within: Int32Array | null,
): [Outline | null, Int32Array] {
  let count = 0;
  let best: Outline | null = null;
  let passRejected: OutlineReport['rejected'] = null;
  const runs = regionsAbove(grown, t, w, h, MIN_REGION, (pixelCount, rowEnds) => {
    count++;
    const hull = convexHull(rowEnds);
    if (hull.length < 4) return;
    const quad = orderCorners(reduceToFour(hull));
    const verdict = judgeQuad(quad, pixelCount, w, h);
    if ('rejected' in verdict) {
      if (!passRejected || verdict.rejected.area > passRejected.area) passRejected = verdict.rejected;
    } else if (!best || verdict.score > best.score) {
      best = { score: verdict.score, quad };
    }
  }, within);
  report.regions = Math.max(report.regions, count);
  const rej = passRejected as OutlineReport['rejected'];
  if (!best && rej && (!report.rejected || rej.area > report.rejected.area)) report.rejected = rej;
  return [best, runs];
}

// Run tables shared by every search (six per frame): all of a search's runs are written before they are read.
let runScratch = new Int32Array(0);

/**
 * The 4-connected regions of pixels whose level is above `t`, of at least `minCount` pixels, in
 * the scan order of their first pixel, each with its pixel count and the ends
 * of its rows as `rowExtremes` gives them. It labels runs of set pixels rather
 * than pixels: runs of neighbouring rows that overlap join one region.
 * Returns the runs as (row, first x, last x) triples in scan order; given the
 * runs of a lower threshold as `within`, it looks only inside them, as every
 * run above a higher threshold lies inside one.
 */
export function regionsAbove(
  level: ArrayLike<number>,
  t: number,
  w: number,
  h: number,
  minCount: number,
  visit: (count: number, rowEnds: Point[]) => void,
  within: Int32Array | null = null,
): Int32Array {
  const most = h * Math.ceil(w / 2);
  if (runScratch.length < most * 4) runScratch = new Int32Array(most * 4);
  const start = runScratch.subarray(0, most);
  const end = runScratch.subarray(most, 2 * most);
  const row = runScratch.subarray(2 * most, 3 * most);
  const parent = runScratch.subarray(3 * most, 4 * most);
  const find = (a: number) => {
    while (parent[a] !== a) a = parent[a] = parent[parent[a]];
    return a;
  };
  const spans = within ?? wholeRows(w, h);
  let runs = 0;
  let above = 0;
  let span = 0;
  for (let y = 0; y < h; y++) {
    const first = runs;
    const line = y * w;
    for (; span < spans.length && spans[span] === y; span += 3) {
      const stop = spans[span + 2] + 1;
      for (let x = spans[span + 1]; x < stop; ) {
        if (!(level[line + x] > t)) {
          x++;
          continue;
        }
        const s = x;
        while (x < stop && level[line + x] > t) x++;
        const r = runs++;
        start[r] = s;
        end[r] = x - 1;
        row[r] = y;
        parent[r] = r;
        while (above < first && end[above] < s) above++;
        for (let q = above; q < first && start[q] < x; q++) {
          const a = find(q);
          const b = find(r);
          if (a < b) parent[b] = a;
          else if (b < a) parent[a] = b;
        }
      }
    }
    above = first;
  }
  const found = new Int32Array(runs * 3);
  for (let r = 0, k = 0; r < runs; r++, k += 3) {
    found[k] = row[r];
    found[k + 1] = start[r];
    found[k + 2] = end[r];
  }
  const count = new Int32Array(runs);
  for (let r = 0; r < runs; r++) count[find(r)] += end[r] - start[r] + 1;
  // Per large region: row, left end and right end of each of its rows, flat.
  const ends = new Map<number, number[]>();
  for (let r = 0; r < runs; r++) {
    const root = find(r);
    if (count[root] < minCount) continue;
    let list = ends.get(root);
    if (!list) ends.set(root, (list = []));
    if (list.length > 0 && list[list.length - 3] === row[r]) list[list.length - 1] = end[r];
    else list.push(row[r], start[r], end[r]);
  }
  for (const [root, list] of ends) {
    const points: Point[] = [];
    for (let k = 0; k < list.length; k += 3) {
      points.push({ x: list[k + 1], y: list[k] });
      if (list[k + 2] !== list[k + 1]) points.push({ x: list[k + 2], y: list[k] });
    }
    visit(count[root], points);
  }
  return found;
}

const wholeRows = (w: number, h: number) => {
  const spans = new Int32Array(h * 3);
  for (let y = 0; y < h; y++) {
    spans[y * 3] = y;
    spans[y * 3 + 2] = w - 1;
  }
  return spans;
};

export function findCardOutline(source: CanvasImageSource, width: number, height: number, report: OutlineReport) {
  const w = Math.min(320, Math.max(64, Math.round(width)));
  const h = Math.max(1, Math.round((height / width) * w));
  const px = draw(source, 0, 0, width, height, w, h);
  return px ? findOutlineInPixels(px, width, report) : null;
}

/** Solves the homography taking the output rectangle onto `corners`; null when singular. */
export function solveHomography(corners: Quad, outW: number, outH: number): number[] | null {
  const from = [
    [0, 0],
    [outW, 0],
    [outW, outH],
    [0, outH],
  ];
  const m: number[][] = [];
  from.forEach(([x, y], i) => {
    const { x: X, y: Y } = corners[i];
    m.push([x, y, 1, 0, 0, 0, -X * x, -X * y, X]);
    m.push([0, 0, 0, x, y, 1, -Y * x, -Y * y, Y]);
  });
  for (let col = 0; col < 8; col++) {
    let pivot = col;
    for (let r = col + 1; r < 8; r++) if (Math.abs(m[r][col]) > Math.abs(m[pivot][col])) pivot = r;
    if (Math.abs(m[pivot][col]) < 1e-9) return null;
    [m[col], m[pivot]] = [m[pivot], m[col]];
    const p = m[col][col];
    for (let c = col; c < 9; c++) m[col][c] /= p;
    for (let r = 0; r < 8; r++) {
      if (r === col) continue;
      const f = m[r][col];
      if (f === 0) continue;
      for (let c = col; c < 9; c++) m[r][c] -= f * m[col][c];
    }
  }
  return m.map((row) => row[8]);
}

/** Samples the straightened card into RGBA pixels of CARD_OUT_W × outH. */
export function warpPixels(src: Pixels, corners: Quad, outH = CARD_OUT_H): Uint8ClampedArray<ArrayBuffer> | null {
  return warpWindow(src, 0, 0, src.width, src.height, corners, outH);
}

/**
 * The warp where `src` holds only the window at (left, top) of a frame of
 * frameW × frameH; samples outside the frame are black. Null when the
 * homography is singular or a sample inside the frame falls outside the window.
 */
function warpWindow(
  src: Pixels,
  left: number,
  top: number,
  frameW: number,
  frameH: number,
  corners: Quad,
  outH: number,
): Uint8ClampedArray<ArrayBuffer> | null {
  const outW = Math.round((outH * 5) / 7);
  const hm = solveHomography(corners, outW, outH);
  if (!hm) return null;
  const out = new Uint8ClampedArray(outW * outH * 4);
  const data = src.data;
  const srcW = src.width;
  const srcH = src.height;
  for (let y = 0; y < outH; y++) {
    for (let x = 0; x < outW; x++) {
      const k = hm[6] * x + hm[7] * y + 1;
      const sx = Math.round((hm[0] * x + hm[1] * y + hm[2]) / k);
      const sy = Math.round((hm[3] * x + hm[4] * y + hm[5]) / k);
      const o = (y * outW + x) * 4;
      if (sx >= 0 && sy >= 0 && sx < frameW && sy < frameH) {
        const wx = sx - left;
        const wy = sy - top;
        if (wx < 0 || wy < 0 || wx >= srcW || wy >= srcH) return null;
        const s = (wy * srcW + wx) * 4;
        out[o] = data[s];
        out[o + 1] = data[s + 1];
        out[o + 2] = data[s + 2];
      }
      out[o + 3] = 255;
    }
  }
  return out;
}

export function warpCard(
  source: CanvasImageSource,
  corners: Quad,
  width: number,
  height: number,
  outH = CARD_OUT_H,
): HTMLCanvasElement | null {
  const u = Math.min(720, Math.round(width));
  const v = Math.max(1, Math.round((height / width) * u));
  let data: Uint8ClampedArray<ArrayBuffer> | null = null;
  if (u === width && v === height) {
    // Drawn one to one, the frame's pixels are the source's: only those under the card are read.
    const xs = corners.map((p) => p.x);
    const ys = corners.map((p) => p.y);
    const left = Math.max(0, Math.floor(Math.min(...xs)) - 2);
    const top = Math.max(0, Math.floor(Math.min(...ys)) - 2);
    const right = Math.min(u, Math.ceil(Math.max(...xs)) + 3);
    const bottom = Math.min(v, Math.ceil(Math.max(...ys)) + 3);
    if (right > left && bottom > top) {
      const px = draw(source, left, top, right - left, bottom - top, right - left, bottom - top);
      if (px) data = warpWindow(px, left, top, u, v, corners, outH);
    }
  }
  if (!data) {
    const px = draw(source, 0, 0, width, height, u, v);
    if (!px) return null;
    const s = u / width;
    const scaled = corners.map((p) => ({ x: p.x * s, y: p.y * s })) as Quad;
    data = warpPixels(px, scaled, outH);
  }
  const outW = Math.round((outH * 5) / 7);
  const ctx = data && scratchContext(outW, outH);
  if (!data || !ctx) return null;
  ctx.putImageData(new ImageData(data, outW, outH), 0, 0);
  return ctx.canvas;
}

// ---------------------------------------------------------------- box finder

export interface BoxReport {
  edgeMean: number;
  busy: number;
  blobs: number;
  rejected: { cells: number; aspectOff: number; fill: number; areaFrac: number; why: 'size' | 'aspect' | 'fill' | 'area' } | null;
}

export const emptyBoxReport = (): BoxReport => ({ edgeMean: 0, busy: 0, blobs: 0, rejected: null });

const BOX_WIDTH = 160;
const CELL = 4;

/** The blob search on a frame drawn at 160 px wide; the box comes back in frame pixels. */
export function findBoxInPixels(px: Pixels, W: number, H: number, report: BoxReport | null): Box | null {
  const { width: w, height: h } = px;
  const cols = Math.floor(w / CELL);
  const rows = Math.floor(h / CELL);
  if (cols < 4 || rows < 4) return null;
  const luma = lumaOf(px);
  const cells = new Float64Array(cols * rows);
  for (let y = 1; y < h - 1; y++) {
    const row = Math.floor(y / CELL);
    if (row >= rows) break;
    for (let x = 1; x < w - 1; x++) {
      const col = Math.floor(x / CELL);
      if (col >= cols) continue;
      const i = y * w + x;
      cells[row * cols + col] += Math.abs(luma[i + 1] - luma[i - 1]) + Math.abs(luma[i + w] - luma[i - w]);
    }
  }
  const n = cells.length;
  const mean = cells.reduce((s, v) => s + v, 0) / n;
  const sd = Math.sqrt(cells.reduce((s, v) => s + (v - mean) ** 2, 0) / n);
  const busy = new Uint8Array(n);
  let busyCount = 0;
  for (let i = 0; i < n; i++) if (cells[i] > mean + 0.35 * sd) (busy[i] = 1), busyCount++;
  if (report) {
    report.edgeMean = mean;
    report.busy = busyCount;
  }
  let winner: { score: number; x0: number; x1: number; y0: number; y1: number; ext: Point[] } | null = null;
  regionsOf(busy, cols, rows, (members) => {
    if (report) report.blobs++;
    let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
    let top: Point | null = null, bottom: Point | null = null, left: Point | null = null, right: Point | null = null;
    // Extreme cells are the first met in scan order, so walk the members sorted.
    for (const i of Int32Array.from(members).sort()) {
      const p = { x: i % cols, y: Math.floor(i / cols) };
      if (!top || p.y < top.y) top = p;
      if (!bottom || p.y > bottom.y) bottom = p;
      if (!left || p.x < left.x) left = p;
      if (!right || p.x > right.x) right = p;
      x0 = Math.min(x0, p.x);
      x1 = Math.max(x1, p.x);
      y0 = Math.min(y0, p.y);
      y1 = Math.max(y1, p.y);
    }
    const count = members.length;
    const bw = x1 - x0 + 1;
    const bh = y1 - y0 + 1;
    const aspect = (bw * W) / cols / ((bh * H) / rows);
    const dev = Math.min(Math.abs(aspect - 5 / 7) / (5 / 7), Math.abs(aspect - 7 / 5) / (7 / 5));
    const fill = count / (bw * bh);
    const area = (bw * bh) / (cols * rows);
    let why: 'size' | 'aspect' | 'fill' | 'area' | null = null;
    if (count < 6) why = 'size';
    else if (dev > 0.55) why = 'aspect';
    else if (fill < 0.62) why = 'fill';
    else if (area < 0.015 || area > 0.85) why = 'area';
    if (why) {
      if (report && (!report.rejected || count > report.rejected.cells)) {
        report.rejected =
          why === 'size'
            ? { cells: count, aspectOff: 0, fill: 0, areaFrac: 0, why }
            : { cells: count, aspectOff: dev, fill, areaFrac: area, why };
      }
      return;
    }
    const score = fill * fill * (1 - 0.5 * dev) * Math.min(1, area / 0.15);
    if (!winner || score > winner.score) winner = { score, x0, x1, y0, y1, ext: [left!, top!, bottom!, right!] };
  });
  if (!winner) return null;
  const win = winner as { x0: number; x1: number; y0: number; y1: number; ext: Point[] };
  const u = W / cols;
  const v = H / rows;
  const x = Math.max(0, (win.x0 - 0.5) * u);
  const y = Math.max(0, (win.y0 - 0.5) * v);
  const box: Box = {
    x,
    y,
    w: Math.min(W - x, (win.x1 - win.x0 + 2) * u),
    h: Math.min(H - y, (win.y1 - win.y0 + 2) * v),
  };
  const [left, top, bottom, right] = win.ext;
  let tilt: number | null = null;
  for (const [a, b] of [
    [left, top],
    [top, right],
    [bottom, left],
    [right, bottom],
  ]) {
    const dx = (b.x - a.x) * u;
    const dy = (b.y - a.y) * v;
    if (Math.abs(dx) < u) continue;
    const angle = (Math.atan2(dy, dx) * 180) / Math.PI;
    if (Math.abs(angle) > 45) continue;
    if (tilt === null || Math.abs(angle) < Math.abs(tilt)) tilt = angle;
  }
  box.tilt = tilt ?? 0;
  return box;
}

export function findCardBox(source: CanvasImageSource, W: number, H: number, report: BoxReport | null): Box | null {
  const h = Math.max(1, Math.round((H / W) * BOX_WIDTH));
  const px = draw(source, 0, 0, W, H, BOX_WIDTH, h);
  if (!px) return null;
  const box = findBoxInPixels(px, W, H, report);
  if (!box) return null;
  const tilt = box.tilt;
  return { ...refineCardBox(source, W, H, box), tilt };
}

/** Edge profile bounds: first index reaching 18 % of the peak, and the last. */
export function profileBounds(profile: ArrayLike<number>): [number, number] {
  let peak = 0;
  for (let i = 0; i < profile.length; i++) peak = Math.max(peak, profile[i]);
  const level = 0.18 * peak;
  let lo = 0;
  while (lo < profile.length && profile[lo] < level) lo++;
  let hi = profile.length - 1;
  while (hi > lo && profile[hi] < level) hi--;
  return [lo, hi];
}

export function refineCardBox(source: CanvasImageSource, W: number, H: number, box: Box): Box {
  const p = Math.min(120, Math.max(20, 0.15 * Math.max(box.w, box.h)));
  const left = Math.max(0, Math.floor(box.x - p));
  const top = Math.max(0, Math.floor(box.y - p));
  const cw = Math.min(W - left, Math.ceil(box.w + 2 * p));
  const ch = Math.min(H - top, Math.ceil(box.h + 2 * p));
  if (cw < 8 || ch < 8) return box;
  const s = Math.min(1, 400 / Math.max(cw, ch));
  const px = draw(source, left, top, cw, ch, Math.max(8, Math.round(cw * s)), Math.max(8, Math.round(ch * s)));
  if (!px) return box;
  return refineFromPixels(px, left, top, s, box);
}

export function refineFromPixels(px: Pixels, left: number, top: number, s: number, box: Box): Box {
  const { width: w, height: h } = px;
  const luma = lumaOf(px);
  const colP = new Float64Array(w);
  const rowP = new Float64Array(h);
  for (let y = 1; y < h - 1; y++) {
    for (let x = 1; x < w - 1; x++) {
      const i = y * w + x;
      const e = Math.abs(luma[i + 1] - luma[i - 1]) + Math.abs(luma[i + w] - luma[i - w]);
      colP[x] += e;
      rowP[y] += e;
    }
  }
  const [c0, c1] = profileBounds(colP);
  const [r0, r1] = profileBounds(rowP);
  if (c1 <= c0 || r1 <= r0) return box;
  const next = { x: left + c0 / s, y: top + r0 / s, w: (c1 - c0 + 1) / s, h: (r1 - r0 + 1) / s };
  const ratio = (next.w * next.h) / (box.w * box.h);
  return ratio < 0.25 || ratio > 1.6 ? box : next;
}

/** A canvas turned by 0, 180 or ±90 degrees about its centre. */
export function turnCanvas(canvas: HTMLCanvasElement, turn: number): HTMLCanvasElement {
  if (turn === 0) return canvas;
  const quarter = Math.abs(turn) === 90;
  const w = quarter ? canvas.height : canvas.width;
  const h = quarter ? canvas.width : canvas.height;
  const ctx = scratchContext(w, h);
  if (!ctx) return canvas;
  ctx.translate(w / 2, h / 2);
  ctx.rotate((turn * Math.PI) / 180);
  ctx.drawImage(canvas, -canvas.width / 2, -canvas.height / 2);
  return ctx.canvas;
}

/** The current video frame turned by ±90°, width and height swapped. */
export function turnedFrame(video: HTMLVideoElement, turn: number): HTMLCanvasElement | null {
  const vw = video.videoWidth;
  const vh = video.videoHeight;
  const ctx = scratchContext(vh, vw);
  if (!ctx) return null;
  ctx.translate(vh / 2, vw / 2);
  ctx.rotate((turn * Math.PI) / 180);
  ctx.drawImage(video, -vw / 2, -vh / 2);
  return ctx.canvas;
}

export function levelCardBox(source: CanvasImageSource, box: Box, outH = CARD_OUT_H, turn = 0): HTMLCanvasElement | null {
  const outW = Math.round((outH * 5) / 7);
  const ctx = scratchContext(outW, outH);
  if (!ctx) return null;
  const t = box.tilt ?? 0;
  const a = (Math.abs(t) * Math.PI) / 180;
  const k = Math.max(1, Math.cos(a) + (Math.sin(a) * box.w) / Math.max(1, box.h));
  const sw = box.w / k;
  const sh = box.h / k;
  const cx = box.x + box.w / 2;
  const cy = box.y + box.h / 2;
  ctx.translate(outW / 2, outH / 2);
  ctx.rotate(((-t + turn) * Math.PI) / 180);
  const quarter = Math.abs(turn) === 90;
  const dw = quarter ? outH : outW;
  const dh = quarter ? outW : outH;
  ctx.drawImage(source, cx - sw / 2, cy - sh / 2, sw, sh, -dw / 2, -dh / 2, dw, dh);
  return ctx.canvas;
}

// ---------------------------------------------------------------- guide and band

export function guideRect(width: number, height: number): Box {
  let h = height * 0.82;
  let w = (h * 5) / 7;
  if (w > width * 0.84) {
    w = width * 0.84;
    h = (w * 7) / 5;
  }
  return { x: (width - w) / 2, y: (height - h) / 2, w, h };
}

export const NAME_BANDS: Readonly<Record<string, readonly [number, number, number, number]>> = {
  default: [0.05, 0.05, 0.76, 0.055],
  pokemon: [0.06, 0.045, 0.7, 0.11],
  lorcana: [0.05, 0.54, 0.9, 0.2],
};

export function nameBand(box: Box, game: string | null | undefined, widen = 0): Box {
  const [bx, by, bw, bh] = NAME_BANDS[(game ?? '').toLowerCase()] ?? NAME_BANDS.default;
  const x = box.x + Math.max(0, bx - widen) * box.w;
  const y = box.y + Math.max(0, by - widen) * box.h;
  return {
    x,
    y,
    w: Math.min(box.x + box.w - x, (bw + 2 * widen) * box.w),
    h: Math.min(box.y + box.h - y, (bh + 2 * widen) * box.h),
  };
}

export const guideBand = (width: number, height: number, game: string | null | undefined) =>
  nameBand(guideRect(width, height), game);

export const pictureBand = (width: number, height: number, game: string | null | undefined, widen = 0) =>
  nameBand({ x: 0, y: 0, w: width, h: height }, game, widen);

export interface BandCropOptions {
  target?: number;
  minScale?: number;
  maxScale?: number;
}

/**
 * Stretches, boosts and (for dark bands) inverts the band's brightness in
 * place, then sharpens bands that were under 16 px high. Returns the contrast.
 */
export function prepareBandPixels(data: Uint8ClampedArray, w: number, h: number, sourceHeight: number): number {
  const n = w * h;
  const v = new Float64Array(n);
  let min = Infinity;
  let max = -Infinity;
  for (let i = 0; i < n; i++) {
    v[i] = brightness(data[i * 4], data[i * 4 + 1], data[i * 4 + 2]);
    if (v[i] < min) min = v[i];
    if (v[i] > max) max = v[i];
  }
  const contrast = n ? max - min : 0;
  let total = 0;
  for (let i = 0; i < n; i++) {
    let x = ((v[i] - min) / Math.max(1, max - min)) * 255;
    x = (x - 128) * 1.4 + 128;
    v[i] = Math.min(255, Math.max(0, x));
    total += v[i];
  }
  if (n && total / n < 115) for (let i = 0; i < n; i++) v[i] = 255 - v[i];
  let out = v;
  if (sourceHeight < 16) {
    out = Float64Array.from(v);
    for (let y = 1; y < h - 1; y++) {
      for (let x = 1; x < w - 1; x++) {
        const i = y * w + x;
        out[i] = Math.min(255, Math.max(0, 5 * v[i] - v[i - 1] - v[i + 1] - v[i - w] - v[i + w]));
      }
    }
  }
  for (let i = 0; i < n; i++) data[i * 4] = data[i * 4 + 1] = data[i * 4 + 2] = out[i];
  return contrast;
}

let lastContrast = 0;
/** The contrast of the band cropped last. */
export const lastBandContrast = () => lastContrast;

export function cropNameBand(
  source: CanvasImageSource,
  x: number,
  y: number,
  w: number,
  h: number,
  options: BandCropOptions = {},
): HTMLCanvasElement {
  const { target = 130, minScale = 3, maxScale = 10 } = options;
  const s = Math.max(minScale, Math.min(maxScale, target / Math.max(1, h)));
  const ow = Math.max(1, Math.round(w * s));
  const oh = Math.max(1, Math.round(h * s));
  const ctx = scratchContext(ow, oh);
  if (!ctx) throw new Error('no drawing surface for the name band');
  ctx.drawImage(source, x, y, w, h, 0, 0, ow, oh);
  const img = ctx.getImageData(0, 0, ow, oh);
  lastContrast = prepareBandPixels(img.data, ow, oh, h);
  ctx.putImageData(img, 0, 0);
  return ctx.canvas;
}

export function sharpnessOfPixels(px: Pixels): number {
  const { width, height, data } = px;
  let sum = 0;
  let pairs = 0;
  for (let y = 0; y < height; y += 3) {
    for (let x = 1; x < width; x++) {
      const i = (y * width + x) * 4;
      sum += Math.abs(data[i] - data[i - 4]);
      pairs++;
    }
  }
  return pairs ? sum / pairs : 0;
}

export function bandSharpness(canvas: HTMLCanvasElement): number {
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return Infinity;
  return sharpnessOfPixels(ctx.getImageData(0, 0, canvas.width, canvas.height));
}

export interface OverviewMark {
  kind: 'card' | 'strip';
  corners: Point[];
}

const corners = (b: Box): Point[] => [
  { x: b.x, y: b.y },
  { x: b.x + b.w, y: b.y },
  { x: b.x + b.w, y: b.y + b.h },
  { x: b.x, y: b.y + b.h },
];

/**
 * What the frame picture outlines: the card as it was found (its traced outline before its box) and the name
 * strip only when it was read — a picture match decides a frame without one.
 */
export function overviewMarks(outline: Quad | null, box: Box | null, band: Box | null, stripRead: boolean): OverviewMark[] {
  const marks: OverviewMark[] = [];
  const card = outline ?? (box && corners(box));
  if (card) marks.push({ kind: 'card', corners: card });
  if (band && stripRead) marks.push({ kind: 'strip', corners: corners(band) });
  return marks;
}

const MARK_COLOUR = { card: '#34d399', strip: '#fbbf24' } as const;

/** A small JPEG of the frame with the card in green and the name strip in amber. */
export function frameOverview(source: CanvasImageSource, width: number, height: number, marks: OverviewMark[]) {
  const ow = 260;
  const oh = Math.max(1, Math.round((height / width) * ow));
  const ctx = scratchContext(ow, oh);
  if (!ctx) return '';
  const k = ow / width;
  ctx.drawImage(source, 0, 0, ow, oh);
  ctx.lineWidth = 2;
  for (const mark of marks) {
    ctx.strokeStyle = MARK_COLOUR[mark.kind];
    ctx.beginPath();
    mark.corners.forEach((p, i) => (i ? ctx.lineTo(p.x * k, p.y * k) : ctx.moveTo(p.x * k, p.y * k)));
    ctx.closePath();
    ctx.stroke();
  }
  return ctx.canvas.toDataURL('image/jpeg', 0.7);
}
