// The camera link between players: WebRTC peer connections whose signalling
// travels through the host (netplay_signal out, netplay://signal or
// netplay://table-signal in). Used by the two-player table camera and by every
// pair of seats of a pod.

import { getSetting } from '../host/commands';

/** One signalling message, sent as JSON text. */
export type SignalMessage =
  | { kind: 'offer'; sdp: RTCSessionDescriptionInit }
  | { kind: 'answer'; sdp: RTCSessionDescriptionInit }
  | { kind: 'ice'; candidate: RTCIceCandidateInit }
  | { kind: 'renegotiate' };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A message the other side sent, or null for text that is not one. */
export function parseSignal(text: string): SignalMessage | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(v)) return null;
  switch (v.kind) {
    case 'offer':
    case 'answer':
      return isObject(v.sdp) && typeof v.sdp.type === 'string'
        ? { kind: v.kind, sdp: v.sdp as unknown as RTCSessionDescriptionInit }
        : null;
    case 'ice':
      return isObject(v.candidate) ? { kind: 'ice', candidate: v.candidate as RTCIceCandidateInit } : null;
    case 'renegotiate':
      return { kind: 'renegotiate' };
    default:
      return null;
  }
}

declare global {
  interface Window {
    /** The STUN server the host tells the page to use (tests point it at loopback). */
    __CORVALUNDE_PLAY__?: { stunUrl?: string };
  }
}

export const DEFAULT_STUN_URL = 'stun:stun.l.google.com:19302';

/** The one public STUN server: the host's published one, else the built-in one. */
export function stunUrl(): string {
  const published = typeof window === 'undefined' ? undefined : window.__CORVALUNDE_PLAY__?.stunUrl;
  return typeof published === 'string' && published.trim() ? published.trim() : DEFAULT_STUN_URL;
}

export interface TurnSettings {
  url: string | null;
  username: string | null;
  credential: string | null;
}

/** STUN first; then TURN when its address is set, with the user and credential that are set. */
export function iceServers(stun: string, turn: TurnSettings): RTCIceServer[] {
  const servers: RTCIceServer[] = [{ urls: stun }];
  const url = turn.url?.trim();
  if (url) {
    const entry: RTCIceServer = { urls: url };
    if (turn.username !== null) entry.username = turn.username;
    if (turn.credential !== null) entry.credential = turn.credential;
    servers.push(entry);
  }
  return servers;
}

/** The ICE servers from the settings; a failed read leaves STUN alone. */
export async function loadIceServers(): Promise<RTCIceServer[]> {
  try {
    const [url, username, credential] = await Promise.all([
      getSetting('turn_url'),
      getSetting('turn_username'),
      getSetting('turn_credential'),
    ]);
    return iceServers(stunUrl(), { url, username, credential });
  } catch {
    return iceServers(stunUrl(), { url: null, username: null, credential: null });
  }
}

/** The capture requests of the table camera, best first. */
export function cameraConstraintLadder(deviceId: string | null, audio: boolean): MediaStreamConstraints[] {
  const device = deviceId ? { deviceId: { exact: deviceId } } : {};
  const frameRate = { ideal: 24, max: 30 };
  const audioRequest: MediaStreamConstraints['audio'] = audio
    ? { echoCancellation: { ideal: true }, noiseSuppression: { ideal: true }, autoGainControl: { ideal: true } }
    : false;
  const sizes: MediaTrackConstraints[] = [
    { width: { exact: 1920 }, height: { exact: 1080 }, frameRate },
    { width: { ideal: 1920 }, height: { ideal: 1080 }, frameRate },
    { width: { exact: 1280 }, height: { exact: 720 }, frameRate },
    { frameRate },
    {},
  ];
  return sizes.map((size) => ({ video: { ...size, ...device }, audio: audioRequest }));
}

/** Tries the ladder in order; the last failure when none works. */
export async function captureWithLadder(ladder: MediaStreamConstraints[]): Promise<MediaStream> {
  let last: unknown = new Error('Camera API unavailable in this environment.');
  for (const constraints of ladder) {
    try {
      return await navigator.mediaDevices.getUserMedia(constraints);
    } catch (e) {
      last = e;
    }
  }
  throw last;
}

export const errorMessage = (e: unknown) =>
  e instanceof Error ? e.message || e.name : typeof e === 'string' ? e : String(e);

/** Whether a capture failure says that access was refused. */
export const isPermissionError = (text: string) => /permission|denied|notallowed/i.test(text);

export interface CameraLinkEvents {
  send: (m: SignalMessage) => void;
  onRemoteStream: (s: MediaStream | null) => void;
  onState: (s: RTCPeerConnectionState) => void;
}

/**
 * One peer connection to one other player. The offering side makes every
 * offer; the other side asks it for one ("renegotiate") when it has new
 * tracks, so either side may start its camera first. Candidates that come
 * before the remote description wait for it.
 */
export class CameraLink {
  readonly pc: RTCPeerConnection;
  private pending: RTCIceCandidateInit[] = [];
  private closed = false;

  constructor(
    servers: RTCIceServer[],
    private readonly offering: boolean,
    private readonly events: CameraLinkEvents,
  ) {
    this.pc = new RTCPeerConnection({ iceServers: servers });
    this.pc.onicecandidate = (e) => {
      if (e.candidate) events.send({ kind: 'ice', candidate: e.candidate.toJSON() });
    };
    this.pc.ontrack = (e) => {
      if (e.streams[0]) events.onRemoteStream(e.streams[0]);
    };
    this.pc.onnegotiationneeded = () => {
      if (this.offering) void this.offer();
      else events.send({ kind: 'renegotiate' });
    };
    this.pc.onconnectionstatechange = () => {
      const state = this.pc.connectionState;
      events.onState(state);
      if (state === 'failed' || state === 'closed') events.onRemoteStream(null);
    };
  }

  /** Sends the stream's tracks (replacing what was sent), or nothing. */
  setStream(stream: MediaStream | null) {
    if (this.closed) return;
    for (const sender of this.pc.getSenders()) {
      if (!sender.track) continue;
      try {
        this.pc.removeTrack(sender);
      } catch {
        // The connection may be closing.
      }
    }
    if (stream) for (const track of stream.getTracks()) this.pc.addTrack(track, stream);
  }

  async offer() {
    if (this.closed) return;
    try {
      // An offer always asks for the other side's camera and microphone, so
      // that a side whose own camera is off still receives theirs.
      for (const kind of ['video', 'audio'] as const) {
        if (!this.pc.getTransceivers().some((t) => t.receiver.track.kind === kind))
          this.pc.addTransceiver(kind, { direction: 'recvonly' });
      }
      const offer = await this.pc.createOffer();
      await this.pc.setLocalDescription(offer);
      if (this.pc.localDescription) this.events.send({ kind: 'offer', sdp: this.pc.localDescription.toJSON() });
    } catch {
      // A lost offer leaves the video waiting.
    }
  }

  async receive(m: SignalMessage) {
    if (this.closed) return;
    try {
      switch (m.kind) {
        case 'offer': {
          await this.pc.setRemoteDescription(m.sdp);
          await this.flushCandidates();
          const answer = await this.pc.createAnswer();
          await this.pc.setLocalDescription(answer);
          if (this.pc.localDescription) this.events.send({ kind: 'answer', sdp: this.pc.localDescription.toJSON() });
          break;
        }
        case 'answer':
          if (this.pc.signalingState !== 'have-local-offer') return;
          await this.pc.setRemoteDescription(m.sdp);
          await this.flushCandidates();
          break;
        case 'ice':
          if (this.pc.remoteDescription) await this.addCandidate(m.candidate);
          else this.pending.push(m.candidate);
          break;
        case 'renegotiate':
          if (this.offering) await this.offer();
          break;
      }
    } catch {
      // Signalling failures are never shown.
    }
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this.pending = [];
    try {
      this.pc.close();
    } catch {
      // Already gone.
    }
  }

  private async flushCandidates() {
    const waiting = this.pending;
    this.pending = [];
    for (const c of waiting) await this.addCandidate(c);
  }

  private async addCandidate(c: RTCIceCandidateInit) {
    try {
      await this.pc.addIceCandidate(c);
    } catch {
      // A candidate that does not fit is skipped.
    }
  }
}
