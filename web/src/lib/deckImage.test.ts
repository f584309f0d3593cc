import { afterEach, describe, expect, it } from 'vitest';
import type { DeckDetail, DeckStats } from '../host/types';
import { row } from '../test/deckRows';
import { cellOrigin, deckImageCards, deckImageSize, deckImageSubtitle, drawDeckImage } from './deckImage';
import { setCurrency } from './formatting';

const stats = { total_cards: 1234, average_mana_value: 2.87, estimated_value_usd: 45.5 } as DeckStats;
const detail = { deck: { name: 'Elves', format: 'commander' }, stats } as DeckDetail;

/** A 2D context that records what was drawn; every character measures 7 pixels. */
function recorder() {
  const calls: { op: string; args: unknown[]; fill: unknown; alpha: number }[] = [];
  const ctx = {
    fillStyle: '' as unknown,
    strokeStyle: '' as unknown,
    font: '',
    lineWidth: 1,
    globalAlpha: 1,
    measureText: (t: string) => ({ width: t.length * 7 }),
  } as Record<string, unknown>;
  for (const op of ['fillRect', 'strokeRect', 'fillText', 'drawImage']) {
    ctx[op] = (...args: unknown[]) => calls.push({ op, args, fill: ctx.fillStyle, alpha: ctx.globalAlpha as number });
  }
  return { ctx: ctx as unknown as CanvasRenderingContext2D, calls };
}

afterEach(() => setCurrency('usd'));

describe('deck image', () => {
  it.each([
    [0, 1340, 422],
    [1, 1340, 422],
    [8, 1340, 422],
    [9, 1340, 644],
    [17, 1340, 866],
  ])('%i cells make a %i×%i picture', (cells, width, height) => {
    expect(deckImageSize(cells)).toEqual({ width, height });
  });

  it('places cells on the grid, eight to a row', () => {
    expect([0, 7, 8, 9].map(cellOrigin)).toEqual([
      { x: 28, y: 140 },
      { x: 28 + 7 * 162, y: 140 },
      { x: 28, y: 362 },
      { x: 190, y: 362 },
    ]);
  });

  it('takes commander then main rows by mana value and name, one cell per row', () => {
    const cells = deckImageCards([
      row('Zulu', { cmc: 1 }),
      row('Side', { cmc: 0 }, { category: 'sideboard' }),
      row('Alpha', { cmc: 1 }, { quantity: 4 }),
      row('Cheap', { cmc: 0 }),
      row('Boss', { cmc: 6 }, { category: 'commander' }),
    ]);
    expect(cells.map((c) => c.card.name)).toEqual(['Boss', 'Cheap', 'Alpha', 'Zulu']);
  });

  it('prints the value in the display currency', () => {
    expect(deckImageSubtitle(detail)).toBe('commander · 1,234 cards · avg MV 2.87 · $45.50');
    setCurrency('eur');
    expect(deckImageSubtitle(detail)).toMatch(/^commander · 1,234 cards · avg MV 2\.87 · 45,50\s€$/);
  });

  it('draws a quantity box only above one copy, wraps placeholder names, and signs the footer', () => {
    const { ctx, calls } = recorder();
    const cells = [row('Llanowar Elves', {}, { quantity: 4 }), row('Sol Ring'), row('Elvish Visionary of the Deep Woods')];
    drawDeckImage(ctx, detail, cells, [null, {} as CanvasImageSource, null]);
    const texts = calls.filter((c) => c.op === 'fillText').map((c) => c.args);
    expect(texts).toContainEqual(['4x', 28 + 11, 140 + 20]);
    expect(texts.filter(([t]) => /^\d+x$/.test(String(t)))).toHaveLength(1);
    const box = calls.find((c) => c.op === 'fillRect' && c.args[2] === 34);
    expect(box).toMatchObject({ args: [34, 146, 34, 20], fill: '#000000', alpha: 0.82 });
    // 134 pixels hold 19 characters here: the long name breaks into lines 18 apart.
    const x3 = 28 + 2 * 162;
    expect(texts.filter(([, x]) => x === x3 + 8)).toEqual([
      ['Elvish Visionary of', x3 + 8, 162],
      ['the Deep Woods', x3 + 8, 180],
    ]);
    expect(calls.filter((c) => c.op === 'drawImage').map((c) => c.args.slice(1))).toEqual([[190, 140, 150, 210]]);
    expect(texts.at(-1)).toEqual(['Made with Corvalunde', 28, 422 - 28]);
    expect(calls.filter((c) => c.op === 'strokeRect')).toHaveLength(3);
  });
});
