// "Check your setup": what the camera delivers, how the table is lit, and
// whether the microphone picks anything up. It only reports.

import { useEffect, useRef, useState } from 'react';
import { Modal } from '../ui/kit';
import {
  analyzeLighting,
  CHECK_STATE_LABEL,
  nextMicLevel,
  setupChecks,
  setupSummary,
  type CheckState,
  type LightingResult,
} from './setupCheck';

const DOT: Record<CheckState, string> = {
  pass: 'bg-emerald-400',
  warn: 'bg-amber-400',
  fail: 'bg-red-400',
  pending: 'bg-surface-faint',
};

export function SetupCheck(props: {
  open: boolean;
  onClose: () => void;
  stream: MediaStream | null;
  cameras: number;
  microphones: number;
  peerConnected: boolean;
  permissionDenied: boolean;
}) {
  const { open, stream } = props;
  const video = useRef<HTMLVideoElement | null>(null);
  const [lighting, setLighting] = useState<LightingResult | null>(null);
  const [level, setLevel] = useState(0);

  // The table picture, judged every 700 ms.
  useEffect(() => {
    setLighting(null);
    if (!open || !stream) return;
    const canvas = document.createElement('canvas');
    const timer = window.setInterval(() => {
      try {
        const v = video.current;
        if (!v || !v.videoWidth) return;
        canvas.width = 320;
        canvas.height = Math.max(1, Math.round((320 * v.videoHeight) / v.videoWidth));
        const ctx = canvas.getContext('2d', { willReadFrequently: true });
        if (!ctx) return;
        ctx.drawImage(v, 0, 0, canvas.width, canvas.height);
        setLighting(analyzeLighting(ctx.getImageData(0, 0, canvas.width, canvas.height).data));
      } catch {
        // The next frame may do better.
      }
    }, 700);
    return () => window.clearInterval(timer);
  }, [open, stream]);

  // The microphone's level, peaks decaying, on every animation frame.
  useEffect(() => {
    setLevel(0);
    if (!open || !stream || stream.getAudioTracks().length === 0 || typeof AudioContext === 'undefined') return;
    const ctx = new AudioContext();
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 2048;
    ctx.createMediaStreamSource(stream).connect(analyser);
    const samples = new Float32Array(analyser.fftSize);
    let frame = 0;
    let shown = 0;
    const tick = () => {
      analyser.getFloatTimeDomainData(samples);
      let peak = 0;
      for (const s of samples) peak = Math.max(peak, Math.abs(s));
      shown = nextMicLevel(shown, peak);
      setLevel(shown);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      void ctx.close().catch(() => {});
    };
  }, [open, stream]);

  useEffect(() => {
    if (video.current && video.current.srcObject !== stream) video.current.srcObject = stream;
  });

  const track = stream?.getVideoTracks()[0];
  const settings = track?.getSettings();
  const micLive = !!stream?.getAudioTracks().some((t) => t.enabled);
  const checks = setupChecks({
    hasStream: !!stream,
    width: settings?.width ?? null,
    height: settings?.height ?? null,
    cameras: props.cameras,
    microphones: props.microphones,
    micLive,
    micLevel: level,
    lighting,
    peerConnected: props.peerConnected,
    permissionDenied: props.permissionDenied,
  });
  const percent = Math.round(level * 100);

  return (
    <Modal open={open} onClose={props.onClose} title="Check your setup">
      <div className="flex flex-col gap-4">
        <p className="text-sm text-surface-muted">
          Point the camera at your play area as you would during a game. These checks look at what your opponent will
          actually see.
        </p>
        <div className="relative h-48 overflow-hidden rounded-lg border border-surface-border bg-black">
          <video ref={video} autoPlay playsInline muted className="h-full w-full object-contain" />
          {!stream && (
            <div className="absolute inset-0 flex items-center justify-center text-sm text-surface-muted">
              Start your camera to run the checks
            </div>
          )}
        </div>
        <ul className="flex flex-col gap-2" aria-label="Checks">
          {checks.map((c) => (
            <li key={c.id} className="flex items-start gap-3 text-sm" data-check={c.id} data-state={c.state}>
              <span role="img" aria-label={CHECK_STATE_LABEL[c.state]} className={`mt-1.5 h-2.5 w-2.5 shrink-0 rounded-full ${DOT[c.state]}`} />
              <span>
                <span className="font-medium">{c.label}</span>
                {c.detail && <span className="block text-surface-muted">{c.detail}</span>}
              </span>
            </li>
          ))}
        </ul>
        {micLive && (
          <div className="flex flex-col gap-1">
            <div
              role="meter"
              aria-label={`Microphone level ${percent} percent`}
              aria-valuenow={percent}
              aria-valuemin={0}
              aria-valuemax={100}
              className="h-2 overflow-hidden rounded-full bg-surface-panel2"
            >
              <div className="h-full bg-emerald-400" style={{ width: `${Math.min(100, level * 140)}%` }} />
            </div>
            <span className="text-xs text-surface-muted">Microphone level — say something</span>
          </div>
        )}
        <div className="flex items-center justify-between gap-3">
          <span className="text-sm font-medium" data-testid="setup-summary">
            {setupSummary(!!stream, checks)}
          </span>
          <button type="button" className="btn-primary" onClick={props.onClose}>
            Done
          </button>
        </div>
      </div>
    </Modal>
  );
}
