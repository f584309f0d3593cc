// The scanner loop: recognises one frame at a time while active, quickly
// while cards are in view and more slowly while nothing is.

import { useEffect, useRef, type RefObject } from 'react';
import type { HashIndexEntry } from './cardHash';
import { recognizeFrame, type FrameResult, type Matcher } from './recognize';
import { SCAN_IDLE_MAX, scanPause } from './scanTally';

export interface ScannerOptions {
  active: boolean;
  onResult: (result: FrameResult) => void;
  onError: (message: string) => void;
  gapMs?: number;
  limit?: number;
  detectTap?: boolean;
  match: Matcher;
  game?: string | null;
  withCrop?: boolean;
  wholeCard?: boolean;
  hashIndex?: readonly HashIndexEntry[] | null;
  /** Recognition itself; tests put a script in its place. */
  recognize?: typeof recognizeFrame;
}

export const DEFAULT_GAP_MS = 600;
export const NO_FRAMES_CHECKS = 4;
export const NO_FRAMES_ERROR = "camera isn't delivering frames — is the local camera preview playing?";

const errorMessage = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function useCardScanner(video: RefObject<HTMLVideoElement | null>, options: ScannerOptions): void {
  // Callbacks, matcher, game, index and flags are read afresh for every frame.
  const latest = useRef(options);
  latest.current = options;
  const { active, gapMs = DEFAULT_GAP_MS, limit = 6, detectTap = false } = options;

  useEffect(() => {
    if (!active) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let wake: (() => void) | undefined;
    const sleep = (ms: number) =>
      new Promise<void>((resolve) => {
        wake = resolve;
        timer = setTimeout(resolve, ms);
      });
    void (async () => {
      let idle = 0;
      let noFrames = 0;
      while (!stopped) {
        let pause = gapMs;
        const el = video.current;
        if (el && el.videoWidth > 0 && !el.paused) {
          noFrames = 0;
          const o = latest.current;
          try {
            const result = await (o.recognize ?? recognizeFrame)(el, {
              limit,
              detectTap,
              match: o.match,
              game: o.game,
              withCrop: o.withCrop,
              wholeCard: o.wholeCard,
              hashIndex: o.hashIndex,
            });
            idle = result.matches.length > 0 || result.text !== '' ? 0 : Math.min(SCAN_IDLE_MAX, idle + 1);
            pause = scanPause(gapMs, idle);
            if (!stopped) latest.current.onResult(result);
          } catch (err) {
            pause = gapMs;
            if (!stopped) latest.current.onError(errorMessage(err));
          }
        } else {
          noFrames++;
          if (noFrames === NO_FRAMES_CHECKS && !stopped) latest.current.onError(NO_FRAMES_ERROR);
        }
        if (stopped) break;
        await sleep(pause);
      }
    })();
    return () => {
      stopped = true;
      clearTimeout(timer);
      wake?.();
    };
  }, [active, gapMs, limit, detectTap, video]);
}
