// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { emptyBoxReport, emptyOutlineReport } from '../scan/cardDetect';
import type { FrameResult } from '../scan/recognize';
import { testCard } from '../scan/testCards';
import { emptyDeckHashIndex } from './deckHashIndex';
import type { RecognisedCard } from './TableBoard';
import { TableRecognition } from './TableRecognition';

afterEach(cleanup);

const warden = testCard('w1', 'ow', 'Ember Warden');
const seen = (tapped = false): FrameResult => ({
  text: warden.name,
  matches: [warden],
  tapped,
  confidence: 80,
  diag: { contrast: 60, sharpness: 5, skipped: null, detected: true, quad: null, detect: emptyBoxReport() },
});
const video = { current: { videoWidth: 640, paused: false } as HTMLVideoElement };

function show(props: { cameraOn: boolean; recognize: () => Promise<FrameResult> }) {
  const added: RecognisedCard[] = [];
  const view = (cameraOn: boolean) => (
    <TableRecognition
      connected
      cameraOn={cameraOn}
      video={video}
      deckId={7}
      index={emptyDeckHashIndex()}
      onRecognised={(c) => added.push(c)}
      recognize={props.recognize}
    />
  );
  const { rerender } = render(view(props.cameraOn));
  return { added, turnCamera: (on: boolean) => rerender(view(on)) };
}

describe('table card recognition', () => {
  it('runs only with the camera on and the box ticked; a held card is added once, tapped as the winning frame shows', async () => {
    let frames = 0;
    const recognize = vi.fn(async () => seen(++frames >= 3));
    const { added, turnCamera } = show({ cameraOn: false, recognize });
    await new Promise((r) => setTimeout(r, 50));
    expect(recognize).not.toHaveBeenCalled();
    expect(screen.queryByText('scanning')).toBeNull();

    turnCamera(true);
    expect(screen.getByText('scanning')).not.toBeNull();
    await waitFor(() => expect(added).toHaveLength(1), { timeout: 5000 });
    expect(added[0]).toMatchObject({ card: warden, tapped: true });
    // Held up still: more frames, no second copy.
    const after = recognize.mock.calls.length;
    await waitFor(() => expect(recognize.mock.calls.length).toBeGreaterThan(after + 3), { timeout: 5000 });
    expect(added).toHaveLength(1);
    expect(screen.getByTestId('recognition-status').textContent).toBe('Last read: "Ember Warden" · 80% conf · 1 match');

    fireEvent.click(screen.getByRole('checkbox', { name: 'Auto-add cards from the camera to my battlefield' }));
    expect(screen.queryByText('scanning')).toBeNull();
    const stopped = recognize.mock.calls.length;
    await new Promise((r) => setTimeout(r, 250));
    expect(recognize.mock.calls.length).toBe(stopped);
  });

  it('shows the leader while confirming, and an engine failure as its error', async () => {
    let frames = 0;
    const recognize = vi.fn(async () => {
      frames++;
      if (frames === 1) return seen();
      throw new Error('matcher unavailable');
    });
    show({ cameraOn: true, recognize });
    await screen.findByText('Confirming: Ember Warden (1/3) — hold the card steady…', {}, { timeout: 5000 });
    await screen.findByText('Scanner engine error: matcher unavailable', {}, { timeout: 5000 });
  });
  it('says what decided the frame: a picture match from the outline reads no name strip', async () => {
    const byPicture: FrameResult = {
      ...seen(),
      diag: {
        ...seen().diag,
        detected: false,
        quad: { ...emptyOutlineReport(), found: true },
        bandPx: '214×22',
        hash: { distance: 60, margin: 46, rejected: null, name: warden.name, orient: 0, fromGuide: false },
      },
    };
    const byStrip: FrameResult = { ...seen(), diag: { ...seen().diag, stripRead: true, bandPx: '214×30' } };
    let frame = byPicture;
    show({ cameraOn: true, recognize: async () => frame });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Show what the scanner sees' }));
    await screen.findByText('card outline found — matched by picture', {}, { timeout: 5000 });
    expect(screen.getByText('name strip not read — the picture decided')).not.toBeNull();
    expect(screen.queryByText(/^contrast /)).toBeNull();
    expect(screen.queryByText(/^name strip 214/)).toBeNull();

    frame = byStrip;
    await screen.findByText('card located in frame', {}, { timeout: 5000 });
    expect(screen.getByText('contrast 60 (needs ≥42)')).not.toBeNull();
    expect(screen.getByText('name strip 214×30px (wants ≥28 tall)')).not.toBeNull();
    expect(screen.queryByText('name strip not read — the picture decided')).toBeNull();
  });
});
