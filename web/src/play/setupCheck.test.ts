import { describe, expect, it } from 'vitest';
import { analyzeLighting, nextMicLevel, setupChecks, setupSummary, type SetupInputs } from './setupCheck';

// RGBA pixels, one per luma value given.
const frame = (lumas: number[]) => {
  const px = new Uint8ClampedArray(lumas.length * 4);
  lumas.forEach((l, i) => px.set([l, l, l, 255], i * 4));
  return px;
};

describe('lighting', () => {
  it.each([
    ['an all-black frame', frame(Array(1000).fill(0)), 1, 'dark'],
    ['a uniform grey frame', frame(Array(1000).fill(128)), 1, 'flat'],
    ['glare on 10 % of the samples with a mean of 120', frame([...Array(90).fill(105), ...Array(10).fill(255)]), 1, 'glare'],
    ['an even spread of light and dark', frame(Array.from({ length: 1000 }, (_, i) => (i % 2 ? 60 : 200))), 1, 'ok'],
    ['no pixels', new Uint8ClampedArray(0), 17, 'no-signal'],
  ])('%s', (_what, pixels, step, verdict) => {
    expect(analyzeLighting(pixels, step).verdict).toBe(verdict);
  });

  it('measures brightness, contrast and clipping over the sampled pixels', () => {
    const r = analyzeLighting(frame(Array(100).fill(0)));
    expect(r).toMatchObject({ brightness: 0, contrast: 0, clipped: 0, message: 'Too dark. Add light on the table, not behind it.' });
    const g = analyzeLighting(frame([...Array(90).fill(105), ...Array(10).fill(255)]), 1);
    expect(g.brightness).toBeCloseTo(120);
    expect(g.clipped).toBeCloseTo(0.1);
  });

  it('reads every step-th pixel, an even step raised to the next odd one', () => {
    // Bright pixels sit exactly where a step of 3 lands: 0, 3, 6, ...
    const lumas = Array.from({ length: 300 }, (_, i) => (i % 3 === 0 ? 255 : 0));
    expect(analyzeLighting(frame(lumas), 3).brightness).toBe(255);
    expect(analyzeLighting(frame(lumas), 2).brightness).toBe(255);
    expect(analyzeLighting(frame(lumas), 1).brightness).toBeCloseTo(85, 0);
  });
});

describe('setup checks', () => {
  const base: SetupInputs = {
    hasStream: true,
    width: 1280,
    height: 720,
    cameras: 1,
    microphones: 2,
    micLive: true,
    micLevel: 0.5,
    lighting: analyzeLighting(frame(Array.from({ length: 100 }, (_, i) => (i % 2 ? 60 : 200))), 1),
    peerConnected: true,
    permissionDenied: false,
  };
  const check = (patch: Partial<SetupInputs>, id: string) => setupChecks({ ...base, ...patch }).find((c) => c.id === id)!;

  it.each([
    [{}, 'camera', 'pass', '1 camera found'],
    [{ cameras: 0 }, 'camera', 'fail', 'No camera detected'],
    [{}, 'microphone', 'pass', '2 microphones found'],
    [{ microphones: 0 }, 'microphone', 'warn', 'No microphone — you can still play and use chat'],
    [{ permissionDenied: true }, 'permission', 'fail', 'Access was refused. Allow camera access, then try again.'],
    [{ hasStream: false }, 'permission', 'pending', undefined],
    [{}, 'resolution', 'pass', '1280×720'],
    [{ height: 719 }, 'resolution', 'warn', '1280×719 — card names may be hard to read'],
    [{ hasStream: false }, 'resolution', 'pending', undefined],
    [{ lighting: null }, 'lighting', 'pending', undefined],
    [{ lighting: analyzeLighting(frame(Array(10).fill(0))) }, 'lighting', 'warn', 'Too dark. Add light on the table, not behind it.'],
    [{ micLevel: 0.02 }, 'audio', 'warn', 'No sound detected — say something'],
    [{ micLevel: 0.021 }, 'audio', 'pass', 'Picking up sound'],
    [{ micLive: false }, 'audio', 'pending', 'Turn the microphone on to test it'],
    [{ microphones: 0 }, 'audio', 'warn', 'Skipped — no microphone'],
    [{ peerConnected: false }, 'peer', 'pending', 'Not connected yet'],
  ])('%o: %s is %s', (patch, id, state, detail) => {
    const c = check(patch, id);
    expect(c.state).toBe(state);
    expect(c.detail).toBe(detail);
  });

  it.each([
    [base, 'Ready to play'],
    [{ ...base, lighting: null, microphones: 0 }, 'Ready to play'],
    [{ ...base, cameras: 0 }, 'Some checks need attention'],
    [{ ...base, hasStream: false }, 'Camera not started'],
  ])('summary %#', (inputs, summary) => {
    expect(setupSummary(inputs.hasStream, setupChecks(inputs))).toBe(summary);
  });

  it('lets a peak decay slowly', () => {
    expect(nextMicLevel(0, 0.5)).toBe(0.5);
    expect(nextMicLevel(0.5, 0)).toBeCloseTo(0.45);
    expect(nextMicLevel(0, 3)).toBe(1);
  });
});
