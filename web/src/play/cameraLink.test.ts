import { describe, expect, it } from 'vitest';
import { cameraConstraintLadder, iceServers, isPermissionError, parseSignal } from './cameraLink';
import { offersTo, peerSeats, podVideoQuality, readTableSignal, seatedList } from './podMesh';

const STUN = 'stun:stun.example:19302';

describe('ICE servers', () => {
  it.each([
    ['no TURN address', { url: null, username: 'u', credential: 'c' }, [{ urls: STUN }]],
    ['a blank TURN address', { url: '   ', username: 'u', credential: 'c' }, [{ urls: STUN }]],
    [
      'TURN with its user and credential, trimmed',
      { url: ' turn:turn.example:3478 ', username: 'ann', credential: 's3cret' },
      [{ urls: STUN }, { urls: 'turn:turn.example:3478', username: 'ann', credential: 's3cret' }],
    ],
    ['TURN without a user', { url: 'turn:t', username: null, credential: null }, [{ urls: STUN }, { urls: 'turn:t' }]],
  ])('%s', (_what, turn, expected) => {
    expect(iceServers(STUN, turn)).toEqual(expected);
  });
});

describe('signalling messages', () => {
  it.each([
    ['{"kind":"offer","sdp":{"type":"offer","sdp":"v=0"}}', { kind: 'offer', sdp: { type: 'offer', sdp: 'v=0' } }],
    ['{"kind":"answer","sdp":{"type":"answer","sdp":"v=0"}}', { kind: 'answer', sdp: { type: 'answer', sdp: 'v=0' } }],
    ['{"kind":"ice","candidate":{"candidate":"c","sdpMid":"0"}}', { kind: 'ice', candidate: { candidate: 'c', sdpMid: '0' } }],
    ['{"kind":"renegotiate"}', { kind: 'renegotiate' }],
    ['not json', null],
    ['"offer"', null],
    ['{"kind":"offer"}', null],
    ['{"kind":"ice","candidate":"c"}', null],
    ['{"kind":"hello"}', null],
  ])('%s', (text, expected) => {
    expect(parseSignal(text)).toEqual(expected);
  });
});

describe('capture ladder', () => {
  it('asks for full HD first and for anything last, on the chosen camera', () => {
    const ladder = cameraConstraintLadder('cam-2', false);
    expect(ladder).toHaveLength(5);
    expect(ladder[0].video).toEqual({
      width: { exact: 1920 },
      height: { exact: 1080 },
      frameRate: { ideal: 24, max: 30 },
      deviceId: { exact: 'cam-2' },
    });
    expect(ladder[2].video).toMatchObject({ width: { exact: 1280 }, height: { exact: 720 } });
    expect(ladder[4].video).toEqual({ deviceId: { exact: 'cam-2' } });
    expect(ladder.every((c) => c.audio === false)).toBe(true);
  });
  it('asks for cleaned-up sound when the microphone is on, and for any camera when none is chosen', () => {
    const ladder = cameraConstraintLadder(null, true);
    expect(ladder[3].video).toEqual({ frameRate: { ideal: 24, max: 30 } });
    expect(ladder[0].audio).toEqual({
      echoCancellation: { ideal: true },
      noiseSuppression: { ideal: true },
      autoGainControl: { ideal: true },
    });
  });
  it.each([
    ['Permission denied', true],
    ['NotAllowedError', true],
    ['The user DENIED access', true],
    ['Requested device not found', false],
  ])('%s is a refusal: %s', (text, refused) => {
    expect(isPermissionError(text)).toBe(refused);
  });
});

describe('pod mesh', () => {
  const seat = (n: number) => ({ seat: n, name: null, deck_name: null, board: null });

  it('connects to every other seat once, the lower seat offering', () => {
    const others = [seat(2), seat(0), seat(2)];
    expect(seatedList(1, others)).toEqual([1, 2, 0, 2]);
    expect(peerSeats(1, others)).toEqual([0, 2]);
    expect(offersTo(0, 1)).toBe(true);
    expect(offersTo(0, 2)).toBe(true);
    expect(offersTo(1, 2)).toBe(true);
    expect(offersTo(2, 1)).toBe(false);
  });

  it.each([
    [1, { width: 1280, height: 720, frameRate: 24 }],
    [2, { width: 1280, height: 720, frameRate: 24 }],
    [3, { width: 960, height: 540, frameRate: 20 }],
    [4, { width: 640, height: 360, frameRate: 15 }],
  ])('%i seated: %o', (seated, quality) => {
    expect(podVideoQuality(seated)).toEqual(quality);
  });

  it.each([
    [{ from: 2, payload: '{"kind":"renegotiate"}' }, { from: 2, text: '{"kind":"renegotiate"}' }],
    [{ from: '2', payload: '{}' }, null],
    [{ from: 1.5, payload: '{}' }, null],
    [{ from: 1 }, null],
    ['text', null],
  ])('table signal %o', (payload, expected) => {
    expect(readTableSignal(payload)).toEqual(expected);
  });
});
