// The deck picture: one cell per playing row on a fixed grid, drawn on a
// canvas and encoded as PNG. Layout and drawing are separate from the canvas
// itself so the geometry can be checked without a browser.

import type { DeckCard, DeckDetail } from '../host/types';
import { loadPicture } from '../scan/setHashIndex';
import { pictureUrl } from '../ui/CardImage';
import { formatCount, formatPrice } from './formatting';

export const CARD_W = 150;
export const CARD_H = Math.round(150 * 1.4);
export const GAP = 12;
export const MARGIN = 28;
export const COLUMNS = 8;
export const HEADER = 112;
export const FOOTER = 44;
const TEXT_WIDTH = 134;

export const IMAGE_COLORS = {
  background: '#0b0e14',
  placeholder: '#1a1f2e',
  border: '#232a3b',
  text: '#e6e9f0',
  subtitle: '#8a93a6',
  footer: '#5c6577',
  title: '#7cf3e3',
} as const;

const FONTS = {
  title: '700 34px Inter, sans-serif',
  subtitle: '400 16px Inter, sans-serif',
  name: '600 13px Inter, sans-serif',
  quantity: '700 13px Inter, sans-serif',
  footer: '400 14px Inter, sans-serif',
};

/** The cells: main deck and commander rows, commanders first, then by mana value and name. */
export function deckImageCards(entries: readonly DeckCard[]): DeckCard[] {
  return entries
    .filter((e) => e.category === 'mainboard' || e.category === 'commander')
    .sort(
      (a, b) =>
        Number(b.category === 'commander') - Number(a.category === 'commander') ||
        (a.card.cmc ?? 0) - (b.card.cmc ?? 0) ||
        a.card.name.localeCompare(b.card.name),
    );
}

export function deckImageSize(cells: number): { width: number; height: number } {
  const rows = Math.max(1, Math.ceil(cells / COLUMNS));
  return {
    width: 2 * MARGIN + COLUMNS * CARD_W + (COLUMNS - 1) * GAP,
    height: MARGIN + HEADER + rows * CARD_H + (rows - 1) * GAP + FOOTER + MARGIN,
  };
}

export function cellOrigin(i: number): { x: number; y: number } {
  return { x: MARGIN + (i % COLUMNS) * (CARD_W + GAP), y: MARGIN + HEADER + Math.floor(i / COLUMNS) * (CARD_H + GAP) };
}

/** The line under the title; the value in the display currency. */
export function deckImageSubtitle(detail: Pick<DeckDetail, 'deck' | 'stats'>): string {
  const s = detail.stats;
  return `${detail.deck.format} · ${formatCount(s.total_cards)} cards · avg MV ${s.average_mana_value} · ${formatPrice(s.estimated_value_usd)}`;
}

type Context = Pick<
  CanvasRenderingContext2D,
  'fillStyle' | 'strokeStyle' | 'font' | 'lineWidth' | 'globalAlpha' | 'fillRect' | 'strokeRect' | 'fillText' | 'measureText' | 'drawImage'
>;

/** Word-wraps `text` to lines no wider than `width` as the context measures them. */
export function wrapText(ctx: Pick<Context, 'measureText'>, text: string, width: number): string[] {
  const lines: string[] = [];
  let line = '';
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const next = line ? `${line} ${word}` : word;
    if (line && ctx.measureText(next).width > width) {
      lines.push(line);
      line = word;
    } else {
      line = next;
    }
  }
  if (line) lines.push(line);
  return lines;
}

/** Draws the whole picture; `images[i]` is cell i's picture, or null for a placeholder. */
export function drawDeckImage(
  ctx: Context,
  detail: Pick<DeckDetail, 'deck' | 'stats'>,
  cells: readonly DeckCard[],
  images: readonly (CanvasImageSource | null)[],
): void {
  const { width, height } = deckImageSize(cells.length);
  ctx.fillStyle = IMAGE_COLORS.background;
  ctx.fillRect(0, 0, width, height);
  ctx.font = FONTS.title;
  ctx.fillStyle = IMAGE_COLORS.title;
  ctx.fillText(detail.deck.name, MARGIN, 62);
  ctx.font = FONTS.subtitle;
  ctx.fillStyle = IMAGE_COLORS.subtitle;
  ctx.fillText(deckImageSubtitle(detail), MARGIN, 92);

  cells.forEach((row, i) => {
    const { x, y } = cellOrigin(i);
    const image = images[i];
    if (image) {
      ctx.drawImage(image, x, y, CARD_W, CARD_H);
    } else {
      ctx.fillStyle = IMAGE_COLORS.placeholder;
      ctx.fillRect(x, y, CARD_W, CARD_H);
      ctx.font = FONTS.name;
      ctx.fillStyle = IMAGE_COLORS.text;
      wrapText(ctx, row.card.name, TEXT_WIDTH).forEach((line, n) => ctx.fillText(line, x + 8, y + 22 + n * 18));
    }
    ctx.strokeStyle = IMAGE_COLORS.border;
    ctx.lineWidth = 1;
    ctx.strokeRect(x + 0.5, y + 0.5, CARD_W - 1, CARD_H - 1);
    if (row.quantity > 1) {
      ctx.globalAlpha = 0.82;
      ctx.fillStyle = '#000000';
      ctx.fillRect(x + 6, y + 6, 34, 20);
      ctx.globalAlpha = 1;
      ctx.font = FONTS.quantity;
      ctx.fillStyle = IMAGE_COLORS.text;
      ctx.fillText(`${row.quantity}x`, x + 11, y + 20);
    }
  });

  ctx.font = FONTS.footer;
  ctx.fillStyle = IMAGE_COLORS.footer;
  ctx.fillText('Made with Corvalunde', MARGIN, height - 28);
}

// Through the host's picture cache: same origin, so the canvas stays readable.
async function loadImage(card: DeckCard['card']): Promise<HTMLImageElement | null> {
  if (!card.image_small) return null;
  return loadPicture(await pictureUrl(card.scryfall_id, 'small', card.image_small));
}

/** The deck picture as Base64 PNG bytes. */
export async function renderDeckImage(detail: DeckDetail): Promise<string> {
  const cells = deckImageCards(detail.entries);
  const images = await Promise.all(cells.map((c) => loadImage(c.card)));
  const { width, height } = deckImageSize(cells.length);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Could not generate the deck image.');
  const encode = (): string | null => {
    try {
      return canvas.toDataURL('image/png');
    } catch {
      return null; // a foreign picture made the canvas unreadable
    }
  };
  drawDeckImage(ctx, detail, cells, images);
  let url = encode();
  if (url === null) {
    drawDeckImage(ctx, detail, cells, cells.map(() => null));
    url = encode();
  }
  if (url === null || !url.startsWith('data:image/png')) throw new Error('Could not generate the deck image.');
  return url.slice(url.indexOf(',') + 1);
}
