// The camera link's signalling against a stand-in peer connection that
// records what the link asks of it.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CameraLink, type SignalMessage } from './cameraLink';

class FakePeerConnection {
  static last: FakePeerConnection;
  calls: string[] = [];
  signalingState = 'stable';
  remoteDescription: unknown = null;
  localDescription: { toJSON: () => unknown } | null = null;
  connectionState = 'new';
  transceivers: { receiver: { track: { kind: string } } }[] = [];
  onicecandidate: ((e: unknown) => void) | null = null;
  ontrack: ((e: unknown) => void) | null = null;
  onnegotiationneeded: (() => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  constructor(readonly config: RTCConfiguration) {
    FakePeerConnection.last = this;
  }
  getTransceivers() {
    return this.transceivers;
  }
  addTransceiver(kind: string, init: { direction: string }) {
    this.calls.push(`transceiver ${kind} ${init.direction}`);
    this.transceivers.push({ receiver: { track: { kind } } });
  }
  getSenders() {
    return [];
  }
  async createOffer() {
    return { type: 'offer', sdp: `offer ${this.calls.length}` };
  }
  async createAnswer() {
    return { type: 'answer', sdp: 'answer' };
  }
  async setLocalDescription(d: { type: string; sdp: string }) {
    this.calls.push(`local ${d.type}`);
    this.signalingState = d.type === 'offer' ? 'have-local-offer' : 'stable';
    this.localDescription = { toJSON: () => d };
  }
  async setRemoteDescription(d: { type: string }) {
    this.calls.push(`remote ${d.type}`);
    this.remoteDescription = d;
    this.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
  }
  async addIceCandidate(c: { candidate: string }) {
    this.calls.push(`ice ${c.candidate}`);
  }
  close() {
    this.calls.push('close');
  }
}

describe('camera link signalling', () => {
  let sent: SignalMessage[];
  const link = (offering: boolean) =>
    new CameraLink([{ urls: 'stun:127.0.0.1:19302' }], offering, {
      send: (m) => sent.push(m),
      onRemoteStream: () => {},
      onState: () => {},
    });

  beforeEach(() => {
    sent = [];
    vi.stubGlobal('RTCPeerConnection', FakePeerConnection);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('keeps candidates that come before the offer until it is set', async () => {
    const guest = link(false);
    const pc = FakePeerConnection.last;
    await guest.receive({ kind: 'ice', candidate: { candidate: 'a' } });
    await guest.receive({ kind: 'ice', candidate: { candidate: 'b' } });
    expect(pc.calls).toEqual([]);
    await guest.receive({ kind: 'offer', sdp: { type: 'offer', sdp: 'x' } });
    await guest.receive({ kind: 'ice', candidate: { candidate: 'c' } });
    expect(pc.calls).toEqual(['remote offer', 'ice a', 'ice b', 'local answer', 'ice c']);
    expect(sent).toEqual([{ kind: 'answer', sdp: { type: 'answer', sdp: 'answer' } }]);
    expect(pc.config.iceServers).toEqual([{ urls: 'stun:127.0.0.1:19302' }]);
  });

  it('lets the side that does not offer ask for an offer, which also asks for its camera', async () => {
    link(false);
    FakePeerConnection.last.onnegotiationneeded?.();
    expect(sent).toEqual([{ kind: 'renegotiate' }]);

    sent = [];
    const host = link(true);
    const pc = FakePeerConnection.last;
    await host.receive({ kind: 'renegotiate' });
    expect(pc.calls).toEqual(['transceiver video recvonly', 'transceiver audio recvonly', 'local offer']);
    expect(sent).toEqual([{ kind: 'offer', sdp: { type: 'offer', sdp: 'offer 2' } }]);
    // A second offer does not ask twice.
    await host.receive({ kind: 'renegotiate' });
    expect(pc.calls.filter((c) => c.startsWith('transceiver'))).toHaveLength(2);
  });

  it('takes an answer only while its own offer is out, and ignores renegotiate on the answering side', async () => {
    const host = link(true);
    const pc = FakePeerConnection.last;
    await host.receive({ kind: 'answer', sdp: { type: 'answer', sdp: 'early' } });
    expect(pc.calls).toEqual([]);
    await host.offer();
    await host.receive({ kind: 'answer', sdp: { type: 'answer', sdp: 'late' } });
    expect(pc.calls.slice(-1)).toEqual(['remote answer']);

    const guest = link(false);
    await guest.receive({ kind: 'renegotiate' });
    expect(FakePeerConnection.last.calls).toEqual([]);
  });

  it('does nothing once closed', async () => {
    const guest = link(false);
    const pc = FakePeerConnection.last;
    guest.close();
    await guest.receive({ kind: 'offer', sdp: { type: 'offer', sdp: 'x' } });
    expect(pc.calls).toEqual(['close']);
    expect(sent).toEqual([]);
  });
});
