import { describe, expect, it } from 'vitest';
import {
  convexHull,
  emptyBoxReport,
  emptyOutlineReport,
  findBoxInPixels,
  findOutlineInPixels,
  guideRect,
  nameBand,
  orderCorners,
  overviewMarks,
  prepareBandPixels,
  profileBounds,
  regionsAbove,
  regionsOf,
  rowExtremes,
  sharpnessOfPixels,
  solveHomography,
  topEdgeAngle,
  warpPixels,
  type Pixels,
  type Quad,
} from './cardDetect';

/** A w×h frame: dark table, and a busy checkerboard wherever `inside` holds. */
function frame(w: number, h: number, inside: (x: number, y: number) => boolean = () => false): Pixels {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const v = inside(x, y) ? ((Math.floor(x / 2) + Math.floor(y / 2)) % 2 ? 230 : 120) : 20;
      data.set([v, v, v, 255], (y * w + x) * 4);
    }
  return { width: w, height: h, data };
}

const rect = (x0: number, y0: number, w: number, h: number) => (x: number, y: number) =>
  x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;

/** A card-shaped rectangle of size w×h centred at (cx, cy), turned by `deg` clockwise on screen. */
const turned = (cx: number, cy: number, w: number, h: number, deg: number) => (x: number, y: number) => {
  const a = (-deg * Math.PI) / 180;
  const dx = x - cx;
  const dy = y - cy;
  const u = dx * Math.cos(a) - dy * Math.sin(a);
  const v = dx * Math.sin(a) + dy * Math.cos(a);
  return Math.abs(u) < w / 2 && Math.abs(v) < h / 2;
};

describe('guide and name band', () => {
  it.each([
    [{ x: 100, y: 50, w: 500, h: 700 }, 'mtg', 0, { x: 125, y: 85, w: 380, h: 38.5 }],
    [{ x: 100, y: 50, w: 500, h: 700 }, 'mtg', 0.03, { x: 110, y: 64, w: 410, h: 80.5 }],
    [{ x: 0, y: 0, w: 100, h: 140 }, 'Pokemon', 0, { x: 6, y: 6.3, w: 70, h: 15.4 }],
    [{ x: 0, y: 0, w: 100, h: 140 }, 'lorcana', 0, { x: 5, y: 75.6, w: 90, h: 28 }],
    [{ x: 0, y: 0, w: 100, h: 140 }, 'yugioh', 0, { x: 5, y: 7, w: 76, h: 7.7 }],
    // Widened past the box's edge, the band is kept inside it.
    [{ x: 0, y: 0, w: 100, h: 100 }, 'lorcana', 0.1, { x: 0, y: 44, w: 100, h: 40 }],
  ])('band of %o for %s widened by %d', (box, game, widen, expected) => {
    const band = nameBand(box, game, widen);
    for (const key of ['x', 'y', 'w', 'h'] as const) expect(band[key]).toBeCloseTo(expected[key], 6);
  });

  it.each([
    [1920, 1080, 632.571, 885.6],
    [600, 1000, 504, 705.6],
  ])('the guide of a %i×%i frame is %d×%d, centred', (w, h, gw, gh) => {
    const g = guideRect(w, h);
    expect(g.w).toBeCloseTo(gw, 2);
    expect(g.h).toBeCloseTo(gh, 6);
    expect(g.x + g.w / 2).toBeCloseTo(w / 2, 6);
    expect(g.y + g.h / 2).toBeCloseTo(h / 2, 6);
  });
});

describe('band preparation', () => {
  const band = (w: number, h: number, f: (x: number, y: number) => number) => {
    const data = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) data.set([f(x, y), f(x, y), f(x, y), 255], (y * w + x) * 4);
    return data;
  };
  const reds = (d: Uint8ClampedArray) => [...d].filter((_, i) => i % 4 === 0);

  it('a flat band has contrast 0 and comes out white', () => {
    const d = band(6, 4, () => 77);
    expect(prepareBandPixels(d, 6, 4, 20)).toBe(0);
    expect(new Set(reds(d))).toEqual(new Set([255]));
  });

  it('stretches and boosts, inverting light letters on a dark band', () => {
    // Mostly dark with one light column: the mean is low, so the band is inverted.
    const d = band(4, 1, (x) => (x === 1 ? 200 : 100));
    expect(prepareBandPixels(d, 4, 1, 20)).toBe(100);
    expect(reds(d)).toEqual([255, 0, 255, 255]);
    // Mostly light with one dark column stays as it is.
    const e = band(4, 1, (x) => (x === 1 ? 100 : 200));
    prepareBandPixels(e, 4, 1, 20);
    expect(reds(e)).toEqual([255, 0, 255, 255]);
  });

  it('sharpens bands under 16 px high only', () => {
    const pattern = (x: number, y: number) => (x === 2 && y === 2 ? 150 : (x + y) % 2 ? 230 : 180);
    const [a, b, c] = [band(5, 5, pattern), band(5, 5, pattern), band(5, 5, pattern)];
    prepareBandPixels(a, 5, 5, 16);
    prepareBandPixels(b, 5, 5, 12);
    prepareBandPixels(c, 5, 5, 15.9);
    expect(reds(b)).not.toEqual(reds(a));
    expect(reds(c)).toEqual(reds(b));
    // The border is never sharpened.
    expect(reds(b).slice(0, 5)).toEqual(reds(a).slice(0, 5));
  });

  it('sharpness is the mean left-neighbour step of every third row', () => {
    const d = band(3, 4, (x, y) => (y === 1 || y === 2 ? 0 : x * 10));
    expect(sharpnessOfPixels({ width: 3, height: 4, data: d })).toBe(10);
    expect(sharpnessOfPixels({ width: 1, height: 4, data: band(1, 4, () => 5) })).toBe(0);
  });
});

describe('outline finder', () => {
  it('a black frame is blank: no search', () => {
    const report = emptyOutlineReport();
    expect(findOutlineInPixels(frame(320, 240), 1280, report)).toBeNull();
    expect(report.edgeMean).toBeLessThan(0.5);
    expect(report.regions).toBe(0);
  });

  it('finds the corners of an upright card, top-left first, scaled to the frame', () => {
    const report = emptyOutlineReport();
    const found = findOutlineInPixels(frame(320, 240, rect(110, 50, 100, 140)), 640, report)!;
    expect(found).not.toBeNull();
    expect(report.rejected).toBeNull();
    const expected = [
      [220, 100],
      [418, 100],
      [418, 378],
      [220, 378],
    ];
    found.quad.forEach((p, i) => {
      expect(Math.abs(p.x - expected[i][0])).toBeLessThanOrEqual(6);
      expect(Math.abs(p.y - expected[i][1])).toBeLessThanOrEqual(6);
    });
    expect(Math.abs(topEdgeAngle(found.quad))).toBeLessThan(1);
  });

  it('a card turned slightly clockwise has a positive top-edge angle; sideways it still passes', () => {
    const tilted = findOutlineInPixels(frame(320, 240, turned(160, 120, 100, 140, 8)), 320, emptyOutlineReport())!;
    expect(topEdgeAngle(tilted.quad)).toBeGreaterThan(4);
    expect(topEdgeAngle(tilted.quad)).toBeLessThan(12);
    expect(findOutlineInPixels(frame(320, 240, rect(90, 70, 140, 100)), 320, emptyOutlineReport())).not.toBeNull();
  });

  it('a card filling the frame is rejected on area, and reported', () => {
    const report = emptyOutlineReport();
    expect(findOutlineInPixels(frame(100, 140, rect(1, 1, 98, 138)), 100, report)).toBeNull();
    expect(report.rejected?.why).toBe('area');
    expect(report.rejected!.area).toBeGreaterThan(0.9);
    expect(report.regions).toBeGreaterThan(0);
  });

  it('hull drops collinear points; a three-point hull gives no quadrilateral', () => {
    const hull = convexHull([
      { x: 0, y: 0 },
      { x: 1, y: 0 },
      { x: 2, y: 0 },
      { x: 1, y: 2 },
      { x: 1, y: 1 },
    ]);
    expect(hull).toHaveLength(3);
    expect(orderCorners([{ x: 9, y: 1 }, { x: 0, y: 0 }, { x: 1, y: 8 }, { x: 10, y: 9 }])).toEqual([
      { x: 0, y: 0 },
      { x: 9, y: 1 },
      { x: 10, y: 9 },
      { x: 1, y: 8 },
    ]);
  });
});

describe('hull of a region', () => {
  const W = 40;
  const toPoint = (i: number) => ({ x: i % W, y: Math.floor(i / W) });
  let seed = 3;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / 16777216;
  /** Pixels of a blob: random discs, a ring (hollow rows), a single row, a single column. */
  const blobs: number[][] = [
    ...Array.from({ length: 12 }, () => {
      const set = new Set<number>();
      for (let d = 0; d < 4; d++) {
        const cx = 5 + rand() * 30;
        const cy = 5 + rand() * 30;
        const r = 1 + rand() * 8;
        for (let y = 0; y < W; y++) for (let x = 0; x < W; x++) if ((x - cx) ** 2 + (y - cy) ** 2 <= r * r) set.add(y * W + x);
      }
      return [...set].sort(() => rand() - 0.5);
    }),
    Array.from({ length: W * W }, (_, i) => i).filter((i) => {
      const { x, y } = toPoint(i);
      return Math.abs(Math.hypot(x - 20, y - 20) - 12) < 1.5;
    }),
    Array.from({ length: 30 }, (_, x) => 7 * W + x + 3),
    Array.from({ length: 30 }, (_, y) => (y + 4) * W + 9),
    [5 * W + 5],
  ];
  it.each(blobs.map((b, k) => [k, b] as const))('blob %i: the row ends give the same hull as every pixel', (_, pixels) => {
    expect(convexHull(rowExtremes(pixels, W))).toEqual(convexHull(pixels.map(toPoint)));
  });
});

describe('regions of a mask', () => {
  /** Every region as the pixel walk lists it: count and row ends, in the walk's order. */
  const walked = (mask: Uint8Array, w: number, h: number, min: number) => {
    const out: [number, ReturnType<typeof rowExtremes>][] = [];
    regionsOf(mask, w, h, (pixels) => {
      if (pixels.length >= min) out.push([pixels.length, rowExtremes(pixels, w)]);
    });
    return out;
  };
  const runs = (mask: Uint8Array, w: number, h: number, min: number) => {
    const out: [number, ReturnType<typeof rowExtremes>][] = [];
    regionsAbove(mask, 0, w, h, min, (count, ends) => out.push([count, ends]));
    return out;
  };
  let seed = 17;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / 16777216;
  const W = 37;
  const H = 23;
  const fromRows = (rows: string[]) => Uint8Array.from(rows.join(''), (c) => (c === '#' ? 1 : 0));
  it.each([
    ...[0.2, 0.45, 0.55, 0.7].map((p) => [`random at ${p}`, Uint8Array.from({ length: W * H }, () => (rand() < p ? 1 : 0)), W, H] as const),
    // Arms that meet only further down, the later arm reaching further left; a comb; the frame's edges.
    ['a W joined at the bottom', fromRows(['#.#..#', '#.#..#', '#.####', '###...']), 6, 4] as const,
    ['a comb', fromRows(['......##', '#.#.#.##', '#.#.#.##', '########']), 8, 4] as const,
    ['edges only', fromRows(['#####', '#...#', '#####']), 5, 3] as const,
    ['empty', new Uint8Array(12), 4, 3] as const,
  ])('%s: the same regions, counts and row ends in the same order as the pixel walk', (_, mask, w, h) => {
    for (const min of [1, 5, 40]) expect(runs(mask, w, h, min)).toEqual(walked(mask, w, h, min));
  });

  it('looking only inside the runs of a lower threshold finds what a whole search finds', () => {
    const level = Float32Array.from({ length: W * H }, () => rand() * 10);
    let lower: Int32Array | null = null;
    for (const t of [2, 4, 4, 7, 9.5]) {
      const whole: unknown[] = [];
      const inside: unknown[] = [];
      const wholeRuns = regionsAbove(level, t, W, H, 1, (...r) => whole.push(r));
      const insideRuns = regionsAbove(level, t, W, H, 1, (...r) => inside.push(r), lower);
      expect(inside).toEqual(whole);
      expect(insideRuns).toEqual(wholeRuns);
      lower = insideRuns;
    }
  });
});

describe('warp', () => {
  it('maps the output rectangle onto the corners; a degenerate quad is singular', () => {
    const quad: Quad = [
      { x: 10, y: 20 },
      { x: 101, y: 20 },
      { x: 101, y: 148 },
      { x: 10, y: 148 },
    ];
    const h = solveHomography(quad, 91, 128)!;
    [1, 0, 10, 0, 1, 20, 0, 0].forEach((v, i) => expect(h[i]).toBeCloseTo(v, 9));
    const p = { x: 5, y: 5 };
    expect(solveHomography([p, p, p, p], 91, 128)).toBeNull();
  });

  it('copies the source pixels and paints outside pixels opaque black', () => {
    const src = frame(120, 160, () => true);
    const out = warpPixels(src, [
      { x: 10, y: 20 },
      { x: 101, y: 20 },
      { x: 101, y: 148 },
      { x: 10, y: 148 },
    ])!;
    expect(out).toHaveLength(91 * 128 * 4);
    const at = (x: number, y: number) => [...out.subarray((y * 91 + x) * 4, (y * 91 + x) * 4 + 4)];
    const src_ = (x: number, y: number) => [...(src.data as Uint8ClampedArray).subarray((y * 120 + x) * 4, (y * 120 + x) * 4 + 4)];
    expect(at(7, 9)).toEqual(src_(17, 29));
    const off = warpPixels(src, [
      { x: 100, y: 0 },
      { x: 191, y: 0 },
      { x: 191, y: 128 },
      { x: 100, y: 128 },
    ])!;
    expect([...off.subarray((5 * 91 + 50) * 4, (5 * 91 + 50) * 4 + 4)]).toEqual([0, 0, 0, 255]);
  });
});

describe('box finder', () => {
  it('finds a card as a blob of busy cells, in frame pixels', () => {
    // 160×120 working pixels of a 640×480 frame: a grid of 40×30 cells.
    const report = emptyBoxReport();
    const box = findBoxInPixels(frame(160, 120, rect(60, 20, 50, 70)), 640, 480, report)!;
    expect(box).not.toBeNull();
    expect(report.busy).toBeGreaterThan(100);
    expect(report.blobs).toBeGreaterThanOrEqual(1);
    expect(box.x).toBeGreaterThan(220);
    expect(box.x).toBeLessThan(250);
    expect(box.y).toBeGreaterThan(60);
    expect(box.y).toBeLessThan(90);
    expect(box.w).toBeGreaterThan(190);
    expect(box.w).toBeLessThan(230);
    expect(box.h).toBeGreaterThan(270);
    expect(box.h).toBeLessThan(310);
    expect(box.tilt).toBe(0);
  });

  it('a sideways card passes; a blob over 85 % of the grid is rejected on area', () => {
    expect(findBoxInPixels(frame(160, 120, rect(40, 30, 70, 50)), 640, 480, null)).not.toBeNull();
    const report = emptyBoxReport();
    // Texture over 87 % of the frame: busy cells still stand out from the mean, as one huge blob.
    expect(findBoxInPixels(frame(160, 120, rect(4, 4, 152, 110)), 640, 480, report)).toBeNull();
    expect(report.rejected?.why).toBe('area');
    expect(report.rejected!.areaFrac).toBeGreaterThan(0.85);
  });

  it('too small a frame gives no grid', () => {
    expect(findBoxInPixels(frame(15, 40, () => true), 15, 40, null)).toBeNull();
  });

  it('profile bounds start and end at 18 % of the peak', () => {
    expect(profileBounds([0, 1, 10, 50, 9, 8, 0])).toEqual([2, 4]);
    expect(profileBounds([0, 0, 0])).toEqual([0, 2]);
  });
});

describe('what the frame picture outlines', () => {
  const quad: Quad = [
    { x: 12, y: 8 },
    { x: 90, y: 14 },
    { x: 84, y: 120 },
    { x: 6, y: 114 },
  ];
  const box = { x: 10, y: 10, w: 80, h: 110 };
  const band = { x: 14, y: 16, w: 70, h: 10 };
  const rect = (b: typeof box) => [
    { x: b.x, y: b.y },
    { x: b.x + b.w, y: b.y },
    { x: b.x + b.w, y: b.y + b.h },
    { x: b.x, y: b.y + b.h },
  ];
  // outline, box, strip read → marks drawn
  it.each([
    ['picture decided from the outline: the traced outline, no strip', quad, null, false, [{ kind: 'card', corners: quad }]],
    ['strip read from the box', null, box, true, [{ kind: 'card', corners: rect(box) }, { kind: 'strip', corners: rect(band) }]],
    ['outline beats the box', quad, box, true, [{ kind: 'card', corners: quad }, { kind: 'strip', corners: rect(band) }]],
    ['nothing found, guide strip read', null, null, true, [{ kind: 'strip', corners: rect(band) }]],
    ['nothing found, picture decided from the guide', null, null, false, []],
  ] as const)('%s', (_, outline, found, stripRead, marks) =>
    expect(overviewMarks(outline, found, band, stripRead)).toEqual(marks),
  );
});
