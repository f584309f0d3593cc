// Card pictures for the camera tests: seeded blocks of colour with the card's
// name in its name band, and a camera frame of one of them held in the guide,
// written as a .y4m that Chromium's fake camera plays.

import { chromium } from 'playwright-core';
import { browserFlags, browserPath } from './harness.mjs';

/**
 * Renders each printing's picture (seeded blocks of colour, and its name in the name band) and the
 * camera frame holding `held`, in a throwaway Chromium. Returns PNG bytes per printing and the frame's RGBA.
 */
export async function renderPictures(cards, held, W = 640, H = 480) {
  const browser = await chromium.launch({ executablePath: browserPath, headless: true, args: browserFlags });
  try {
    const page = await browser.newPage();
    return await page.evaluate(
      ({ cards, held, W, H }) => {
        const draw = (ctx, card) => {
          let seed = 0;
          for (const c of card.id) seed = (seed * 31 + c.charCodeAt(0)) >>> 0;
          const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / 16777216;
          ctx.fillStyle = '#121218';
          ctx.fillRect(0, 0, 244, 340);
          ctx.fillStyle = '#d9d2bf';
          ctx.fillRect(10, 10, 224, 320);
          for (let y = 0; y < 4; y++)
            for (let x = 0; x < 5; x++) {
              ctx.fillStyle = `rgb(${(rand() * 255) | 0},${(rand() * 255) | 0},${(rand() * 255) | 0})`;
              ctx.fillRect(20 + x * 41, 44 + y * 38, 41, 38);
            }
          for (let i = 0; i < 5; i++) {
            ctx.fillStyle = `rgb(${(rand() * 120) | 0},${(rand() * 120) | 0},${(rand() * 120) | 0})`;
            ctx.fillRect(22, 210 + i * 20, 60 + rand() * 140, 9);
          }
          ctx.fillStyle = '#f4efe0';
          ctx.fillRect(10, 13, 224, 26);
          ctx.fillStyle = '#000';
          ctx.font = 'bold 15px serif';
          ctx.textBaseline = 'middle';
          ctx.fillText(card.name, 14, 26);
        };
        const pictures = {};
        for (const card of cards) {
          const c = document.createElement('canvas');
          c.width = 244;
          c.height = 340;
          draw(c.getContext('2d'), card);
          pictures[card.id] = c.toDataURL('image/png').split(',')[1];
        }
        // The camera: a light table, the card filling the card-shaped guide in the middle.
        const f = document.createElement('canvas');
        f.width = W;
        f.height = H;
        const ctx = f.getContext('2d');
        ctx.fillStyle = '#c8c4bc';
        ctx.fillRect(0, 0, W, H);
        const ch = Math.round(H * 0.82);
        const cw = Math.round((ch * 5) / 7);
        const card = document.createElement('canvas');
        card.width = 244;
        card.height = 340;
        draw(card.getContext('2d'), held);
        ctx.drawImage(card, (W - cw) / 2, (H - ch) / 2, cw, ch);
        return { pictures, frame: Array.from(ctx.getImageData(0, 0, W, H).data) };
      },
      { cards, held, W, H },
    );
  } finally {
    await browser.close();
  }
}

/** A two-frame 4:2:0 .y4m of one RGBA picture; Chromium loops it. */
export function y4m(rgba, w, h) {
  const Y = Buffer.alloc(w * h);
  const U = Buffer.alloc((w / 2) * (h / 2));
  const V = Buffer.alloc((w / 2) * (h / 2));
  for (let i = 0; i < w * h; i++) {
    const [r, g, b] = [rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]];
    Y[i] = Math.round(0.299 * r + 0.587 * g + 0.114 * b);
  }
  for (let y = 0; y < h / 2; y++)
    for (let x = 0; x < w / 2; x++) {
      let u = 0;
      let v = 0;
      for (const [dx, dy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
        const i = ((2 * y + dy) * w + 2 * x + dx) * 4;
        const [r, g, b] = [rgba[i], rgba[i + 1], rgba[i + 2]];
        u += 128 - 0.168736 * r - 0.331264 * g + 0.5 * b;
        v += 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
      }
      U[y * (w / 2) + x] = Math.max(0, Math.min(255, Math.round(u / 4)));
      V[y * (w / 2) + x] = Math.max(0, Math.min(255, Math.round(v / 4)));
    }
  const frame = Buffer.concat([Buffer.from('FRAME\n'), Y, U, V]);
  return Buffer.concat([Buffer.from(`YUV4MPEG2 W${w} H${h} F10:1 Ip A1:1 C420jpeg\n`), frame, frame]);
}

