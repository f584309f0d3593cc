// What the setup check judges: the lighting of the table picture and the
// list of checks with their states. The dialog only reports; these decide.

export type LightingVerdict = 'ok' | 'dark' | 'glare' | 'flat' | 'no-signal';

export interface LightingResult {
  verdict: LightingVerdict;
  brightness: number;
  contrast: number;
  clipped: number;
  message: string;
}

/** Judges RGBA pixels, reading every `step`-th pixel (a whole, odd step of at least 1). */
export function analyzeLighting(pixels: ArrayLike<number>, step = 17): LightingResult {
  let s = Math.max(1, Math.floor(step));
  if (s % 2 === 0) s += 1;
  let sum = 0;
  let squares = 0;
  let clippedCount = 0;
  let n = 0;
  for (let i = 0; i + 3 < pixels.length; i += 4 * s) {
    const luma = 0.299 * pixels[i] + 0.587 * pixels[i + 1] + 0.114 * pixels[i + 2];
    sum += luma;
    squares += luma * luma;
    if (luma >= 250) clippedCount += 1;
    n += 1;
  }
  if (n === 0) return { verdict: 'no-signal', brightness: 0, contrast: 0, clipped: 0, message: 'No picture from the camera yet.' };
  const brightness = sum / n;
  const contrast = Math.sqrt(Math.max(0, squares / n - brightness * brightness));
  const clipped = clippedCount / n;
  const judged = { brightness, contrast, clipped };
  if (brightness < 45) return { verdict: 'dark', ...judged, message: 'Too dark. Add light on the table, not behind it.' };
  if (clipped > 0.08)
    return { verdict: 'glare', ...judged, message: 'Glare is washing out part of the table. Move the light off to one side.' };
  if (contrast < 18)
    return { verdict: 'flat', ...judged, message: 'The picture is flat — check the camera is focused and pointed at the table.' };
  return { verdict: 'ok', ...judged, message: 'Lighting looks good — cards should be readable.' };
}

export type CheckState = 'pass' | 'warn' | 'fail' | 'pending';

export interface Check {
  id: 'camera' | 'microphone' | 'permission' | 'resolution' | 'lighting' | 'audio' | 'peer';
  label: string;
  state: CheckState;
  detail?: string;
}

export const CHECK_STATE_LABEL: Record<CheckState, string> = {
  pass: 'Passed',
  warn: 'Warning',
  fail: 'Failed',
  pending: 'Not checked yet',
};

export interface SetupInputs {
  hasStream: boolean;
  width: number | null;
  height: number | null;
  cameras: number;
  microphones: number;
  micLive: boolean;
  micLevel: number;
  lighting: LightingResult | null;
  peerConnected: boolean;
  permissionDenied: boolean;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function setupChecks(i: SetupInputs): Check[] {
  const size = i.width !== null && i.height !== null ? `${i.width}×${i.height}` : undefined;
  const resolution: Check = !i.hasStream
    ? { id: 'resolution', label: 'Table is sharp enough', state: 'pending' }
    : (i.height ?? 0) >= 720
      ? { id: 'resolution', label: 'Table is sharp enough', state: 'pass', detail: size }
      : {
          id: 'resolution',
          label: 'Table is sharp enough',
          state: 'warn',
          detail: size ? `${size} — card names may be hard to read` : undefined,
        };
  const lighting: Check =
    !i.lighting || i.lighting.verdict === 'no-signal'
      ? { id: 'lighting', label: 'Lighting acceptable', state: 'pending', detail: i.lighting?.message }
      : { id: 'lighting', label: 'Lighting acceptable', state: i.lighting.verdict === 'ok' ? 'pass' : 'warn', detail: i.lighting.message };
  const audio: Check =
    i.microphones === 0
      ? { id: 'audio', label: 'Microphone working', state: 'warn', detail: 'Skipped — no microphone' }
      : i.micLive
        ? i.micLevel > 0.02
          ? { id: 'audio', label: 'Microphone working', state: 'pass', detail: 'Picking up sound' }
          : { id: 'audio', label: 'Microphone working', state: 'warn', detail: 'No sound detected — say something' }
        : { id: 'audio', label: 'Microphone working', state: 'pending', detail: 'Turn the microphone on to test it' };
  return [
    i.cameras > 0
      ? { id: 'camera', label: 'Camera available', state: 'pass', detail: `${plural(i.cameras, 'camera')} found` }
      : { id: 'camera', label: 'Camera available', state: 'fail', detail: 'No camera detected' },
    i.microphones > 0
      ? { id: 'microphone', label: 'Microphone available', state: 'pass', detail: `${plural(i.microphones, 'microphone')} found` }
      : { id: 'microphone', label: 'Microphone available', state: 'warn', detail: 'No microphone — you can still play and use chat' },
    i.permissionDenied
      ? { id: 'permission', label: 'Permission granted', state: 'fail', detail: 'Access was refused. Allow camera access, then try again.' }
      : { id: 'permission', label: 'Permission granted', state: i.hasStream ? 'pass' : 'pending' },
    resolution,
    lighting,
    audio,
    i.peerConnected
      ? { id: 'peer', label: 'Opponent reachable', state: 'pass', detail: 'Connected' }
      : { id: 'peer', label: 'Opponent reachable', state: 'pending', detail: 'Not connected yet' },
  ];
}

export function setupSummary(hasStream: boolean, checks: Check[]): string {
  if (hasStream && !checks.some((c) => c.state === 'fail')) return 'Ready to play';
  return hasStream ? 'Some checks need attention' : 'Camera not started';
}

/** The shown microphone level: the frame's peak, or the last level decaying. */
export const nextMicLevel = (previous: number, peak: number) => Math.max(Math.min(1, peak), 0.9 * previous);
