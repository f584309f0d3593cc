import { describe, expect, it } from 'vitest';
import { emptyBoxReport, emptyOutlineReport } from './cardDetect';
import { locationText, type FrameDiagnostics } from './recognize';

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
