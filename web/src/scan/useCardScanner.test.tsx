// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FrameResult } from './recognize';
import { NO_FRAMES_ERROR, useCardScanner, type ScannerOptions } from './useCardScanner';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const result = (text: string): FrameResult => ({
  text,
  matches: [],
  tapped: false,
  confidence: 0,
  diag: { contrast: 0, sharpness: 0, skipped: null, detected: false, quad: null, detect: { edgeMean: 0, busy: 0, blobs: 0, rejected: null } },
});

function setup(video: Partial<HTMLVideoElement>, texts: string[], first?: () => Promise<FrameResult>) {
  const ref = { current: video as HTMLVideoElement };
  const times: number[] = [];
  const seen: string[] = [];
  const errors: string[] = [];
  const recognize = vi.fn(async () => {
    times.push(Date.now());
    if (first && times.length === 1) return first();
    const text = texts.shift();
    if (text === 'throw') throw new Error('recognize failed: boom');
    return result(text ?? '');
  });
  const options = (active: boolean): ScannerOptions => ({
    active,
    match: async () => [],
    onResult: (r) => seen.push(r.text),
    onError: (e) => errors.push(e),
    recognize,
  });
  const hook = renderHook(({ active }) => useCardScanner(ref, options(active)), { initialProps: { active: true } });
  return { hook, times, seen, errors, recognize };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe('scanner loop', () => {
  it('paces frames at 80 ms while something is seen, 65 ms slower per empty frame, at most 600', async () => {
    vi.useFakeTimers();
    const { times, seen } = setup({ videoWidth: 640, paused: false }, ['A', '', '', 'B', ...Array(10).fill('')]);
    await advance(5000);
    const gaps = times.slice(1).map((t, i) => t - times[i]);
    expect(gaps.slice(0, 12)).toEqual([80, 145, 210, 80, 145, 210, 275, 340, 405, 470, 535, 600]);
    expect(seen.slice(0, 4)).toEqual(['A', '', '', 'B']);
  });

  it('a failed frame is reported and the loop goes on after the full gap', async () => {
    vi.useFakeTimers();
    const { times, errors, seen } = setup({ videoWidth: 640, paused: false }, ['throw', 'A']);
    await advance(700);
    expect(errors).toEqual(['recognize failed: boom']);
    expect(times[1] - times[0]).toBe(600);
    expect(seen[0]).toBe('A');
  });

  it('a paused video warns once, at the fourth check, and again only after frames came back and stopped', async () => {
    vi.useFakeTimers();
    const video = { videoWidth: 640, paused: true };
    const { errors, recognize } = setup(video, []);
    await advance(1799);
    expect(errors).toEqual([]);
    await advance(1);
    expect(errors).toEqual([NO_FRAMES_ERROR]);
    await advance(6000);
    expect(errors).toHaveLength(1);
    expect(recognize).not.toHaveBeenCalled();
    video.paused = false;
    await advance(600);
    video.paused = true;
    await advance(3000);
    expect(errors).toEqual([NO_FRAMES_ERROR, NO_FRAMES_ERROR]);
  });

  it('stopping drops the frame under way', async () => {
    vi.useFakeTimers();
    let release!: () => void;
    const late = () => new Promise<FrameResult>((r) => (release = () => r(result('late'))));
    const { hook, seen, recognize } = setup({ videoWidth: 640, paused: false }, [], late);
    await advance(0);
    hook.rerender({ active: false });
    release();
    await advance(2000);
    expect(seen).toEqual([]);
    expect(recognize).toHaveBeenCalledTimes(1);
  });
});
