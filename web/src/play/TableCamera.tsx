// The two-player table camera: each player points a webcam at their play
// area and sees the other's over a WebRTC connection made by the web view.
// The host only carries the signalling (netplay_signal, netplay://signal).

import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { netplaySignal } from '../host/commands';
import { onHostEvent } from '../host/plugins';
import type { NetplayStatus } from '../host/types';
import { toast } from '../ui/toast';
import {
  CameraLink,
  cameraConstraintLadder,
  captureWithLadder,
  errorMessage,
  isPermissionError,
  loadIceServers,
  parseSignal,
  stunUrl,
  iceServers as stunOnly,
  type SignalMessage,
} from './cameraLink';
import { SetupCheck } from './SetupCheck';

const RESIZABLE = 'resize overflow-hidden rounded-lg border border-surface-border bg-black';

function VideoTile(props: {
  label: string;
  rotateTitle: string;
  stream: MediaStream | null;
  muted: boolean;
  empty: string;
  testId: string;
  footer?: ReactNode;
  /** Also pointed at the video element, for whoever reads its frames. */
  videoRef?: RefObject<HTMLVideoElement | null>;
}) {
  const [turns, setTurns] = useState(0);
  const own = useRef<HTMLVideoElement | null>(null);
  useEffect(() => {
    const v = own.current;
    if (v && v.srcObject !== props.stream) v.srcObject = props.stream;
  }, [props.stream]);
  return (
    <figure className="flex min-w-0 flex-col gap-1.5">
      <figcaption className="flex items-center justify-between text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted">
        {props.label}
        <button type="button" className="btn-ghost px-2 py-0.5 text-xs normal-case tracking-normal" title={props.rotateTitle} onClick={() => setTurns((t) => (t + 1) % 4)}>
          ⟳ rotate
        </button>
      </figcaption>
      <div
        className={`${RESIZABLE} relative`}
        style={{ height: 260, minHeight: 160, minWidth: 220 }}
        title="Drag the bottom-right corner to resize"
      >
        <video
          ref={(v) => {
            own.current = v;
            if (props.videoRef) props.videoRef.current = v;
            if (v && v.srcObject !== props.stream) v.srcObject = props.stream;
          }}
          data-testid={props.testId}
          autoPlay
          playsInline
          muted={props.muted}
          className="h-full w-full object-contain"
          style={{ transform: `rotate(${turns * 90}deg)`, display: props.stream ? 'block' : 'none' }}
        />
        {!props.stream && (
          <div className="absolute inset-0 flex items-center justify-center px-4 text-center text-sm text-surface-muted">
            {props.empty}
          </div>
        )}
      </div>
      {props.footer}
    </figure>
  );
}

export function TableCamera(props: {
  connected: boolean;
  role: NetplayStatus['role'];
  /** The local preview, for the card recogniser. */
  localVideo?: RefObject<HTMLVideoElement | null>;
  onCameraOn?: (on: boolean) => void;
}) {
  const { connected, role, localVideo, onCameraOn } = props;
  const servers = useRef<RTCIceServer[]>(stunOnly(stunUrl(), { url: null, username: null, credential: null }));
  const link = useRef<CameraLink | null>(null);
  const streamRef = useRef<MediaStream | null>(null);
  const connectedRef = useRef(connected);
  const roleRef = useRef(role);
  roleRef.current = role;

  const [stream, setStream] = useState<MediaStream | null>(null);
  const [remote, setRemote] = useState<MediaStream | null>(null);
  const [pcState, setPcState] = useState<string>('new');
  const [mic, setMic] = useState(false);
  const micRef = useRef(false);
  const [cameras, setCameras] = useState<MediaDeviceInfo[]>([]);
  const [microphones, setMicrophones] = useState(0);
  const [chosen, setChosen] = useState<string | null>(null);
  const chosenRef = useRef<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [size, setSize] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const cameraOn = stream !== null;
  useEffect(() => onCameraOn?.(cameraOn), [cameraOn, onCameraOn]);

  // The settings are read once, before the part shows itself.
  useEffect(() => {
    let live = true;
    loadIceServers().then((s) => {
      if (live) servers.current = s;
    });
    return () => {
      live = false;
    };
  }, []);

  const send = useCallback((m: SignalMessage) => {
    netplaySignal(JSON.stringify(m)).catch(() => {});
  }, []);

  const ensureLink = useCallback(() => {
    if (!link.current) {
      link.current = new CameraLink(servers.current, roleRef.current === 'host', {
        send,
        onRemoteStream: setRemote,
        onState: setPcState,
      });
    }
    return link.current;
  }, [send]);

  const listDevices = useCallback(async () => {
    if (!navigator.mediaDevices?.enumerateDevices) return;
    try {
      const devices = await navigator.mediaDevices.enumerateDevices();
      const cams = devices.filter((d) => d.kind === 'videoinput');
      setCameras(cams);
      setMicrophones(devices.filter((d) => d.kind === 'audioinput').length);
      const current = chosenRef.current;
      if (current && !cams.some((c) => c.deviceId === current)) {
        setError(cams.length > 0 ? 'The camera you were using was disconnected. Pick another below.' : 'The camera was disconnected.');
        toast('Camera disconnected', 'error');
      }
    } catch {
      // Devices stay as they were listed.
    }
  }, []);

  useEffect(() => {
    listDevices();
    const md = navigator.mediaDevices;
    if (!md?.addEventListener) return;
    md.addEventListener('devicechange', listDevices);
    return () => md.removeEventListener('devicechange', listDevices);
  }, [listDevices]);

  const stopCamera = useCallback(() => {
    streamRef.current?.getTracks().forEach((t) => t.stop());
    streamRef.current = null;
    setStream(null);
    link.current?.setStream(null);
    setSize(null);
  }, []);

  const startCamera = useCallback(
    async (deviceId?: string | null) => {
      if (typeof RTCPeerConnection === 'undefined') {
        setError("This build's webview doesn't support WebRTC video.");
        return;
      }
      setError(null);
      try {
        if (!navigator.mediaDevices?.getUserMedia) throw new Error('Camera API unavailable in this environment.');
        if (streamRef.current) stopCamera();
        const device = deviceId ?? chosenRef.current;
        const s = await captureWithLadder(cameraConstraintLadder(device, micRef.current));
        streamRef.current = s;
        setStream(s);
        const settings = s.getVideoTracks()[0]?.getSettings();
        if (settings?.width && settings.height) setSize(`${settings.width}×${settings.height}`);
        ensureLink().setStream(s);
        await listDevices();
        if (!chosenRef.current) {
          const devices = await navigator.mediaDevices.enumerateDevices().catch(() => []);
          const first = devices.find((d) => d.kind === 'videoinput');
          if (first) {
            chosenRef.current = first.deviceId;
            setChosen(first.deviceId);
          }
        }
      } catch (e) {
        const message = errorMessage(e);
        setError(`${message} — you can still play with the board below.`);
        toast(`Camera failed: ${message}`, 'error');
      }
    },
    [ensureLink, listDevices, stopCamera],
  );

  // Messages from the other side, only while the players are connected.
  useEffect(() => {
    let live = true;
    let off: (() => void) | undefined;
    onHostEvent('netplay://signal', (e) => {
      if (!connectedRef.current || typeof e.payload !== 'string') return;
      const m = parseSignal(e.payload);
      if (m) void ensureLink().receive(m);
    }).then(
      (unlisten) => {
        if (live) off = unlisten;
        else unlisten();
      },
      () => {},
    );
    return () => {
      live = false;
      off?.();
    };
  }, [ensureLink]);

  // Leaving "connected" ends the link; going away stops the camera too.
  useEffect(() => {
    connectedRef.current = connected;
    if (connected) return;
    stopCamera();
    link.current?.close();
    link.current = null;
    setRemote(null);
    setPcState('new');
  }, [connected, stopCamera]);
  useEffect(
    () => () => {
      streamRef.current?.getTracks().forEach((t) => t.stop());
      link.current?.close();
      link.current = null;
    },
    [],
  );

  const toggleMic = () => {
    const on = !micRef.current;
    micRef.current = on;
    setMic(on);
    const s = streamRef.current;
    if (!s) return;
    const audio = s.getAudioTracks();
    if (audio.length > 0) audio.forEach((t) => (t.enabled = on));
    else if (on) void startCamera();
  };

  const pick = (id: string) => {
    chosenRef.current = id;
    setChosen(id);
    setError(null);
    if (streamRef.current) void startCamera(id);
  };

  if (!connected) return null;
  const permissionDenied = error !== null && isPermissionError(error);
  return (
    <section className="panel mb-4 flex flex-col gap-3 p-4" aria-label="Table camera">
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="font-display text-base font-semibold">Table camera</h3>
        <span className="text-xs text-surface-muted" data-testid="camera-state">
          {pcState}
        </span>
        <div className="ml-auto flex flex-wrap items-center gap-2">
          {stream ? (
            <button type="button" className="btn-ghost" onClick={stopCamera}>
              Stop camera
            </button>
          ) : (
            <button type="button" className="btn-primary" onClick={() => void startCamera()}>
              📹 Start camera
            </button>
          )}
          <button type="button" className="btn-ghost" title="Check camera, lighting and microphone before you start" onClick={() => setChecking(true)}>
            Check setup
          </button>
          <button type="button" className="btn-ghost" title="Microphone" aria-pressed={mic} onClick={toggleMic}>
            {mic ? '🎤 Mic on' : '🔇 Mic off'}
          </button>
          {cameras.length > 1 && (
            <select className="input w-auto py-1.5" aria-label="Camera" value={chosen ?? ''} onChange={(e) => pick(e.target.value)}>
              {chosen === null && <option value="">Choose a camera</option>}
              {cameras.map((c, i) => (
                <option key={c.deviceId || i} value={c.deviceId}>
                  {c.label || `Camera ${i + 1}`}
                </option>
              ))}
            </select>
          )}
        </div>
      </div>
      {error && (
        <p role="alert" className="text-sm text-red-300">
          {error}
        </p>
      )}
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
        <VideoTile
          label="Opponent"
          rotateTitle="Rotate their feed"
          stream={remote}
          muted={false}
          empty="Waiting for their camera…"
          testId="remote-video"
        />
        <VideoTile
          label="You"
          rotateTitle="Rotate your preview"
          stream={stream}
          muted
          empty="Camera off"
          testId="local-video"
          videoRef={localVideo}
          footer={
            size && (
              <span
                className="text-xs text-surface-muted"
                title={
                  size.startsWith('1920')
                    ? 'Capturing at full resolution — best chance of reading a card on the table'
                    : 'Below 1080p. A card lying on the table may not have enough pixels for its name to be read.'
                }
              >
                {size}
              </span>
            )
          }
        />
      </div>
      <SetupCheck
        open={checking}
        onClose={() => setChecking(false)}
        stream={stream}
        cameras={cameras.length}
        microphones={microphones}
        peerConnected={pcState === 'connected'}
        permissionDenied={permissionDenied}
      />
    </section>
  );
}
