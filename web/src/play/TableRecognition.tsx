// Recognising the cards a player holds up to their own table camera during a
// two-player session, and laying them on their battlefield. The recogniser,
// its loop and the vote are the card scanner's own.

import { useCallback, useRef, useState, type RefObject } from 'react';
import { netplayScanMatch } from '../host/commands';
import { storedActiveGame } from '../lib/theme';
import { ExperimentalBadge } from '../scan/Experimental';
import { locationText, type FrameResult, type recognizeFrame } from '../scan/recognize';
import { useCardScanner } from '../scan/useCardScanner';
import { deckIndexLine, type DeckHashIndex } from './deckHashIndex';
import type { RecognisedCard } from './TableBoard';
import {
  THRESHOLDS,
  castTableVote,
  emptyTableVotes,
  lastReadText,
  pictureMatchText,
  stripQuality,
} from './tableRecognition';

const match = (text: string, limit: number) => netplayScanMatch(text, limit);

/** What recognition will work against: shown in the lobby and during the session. */
export function DeckIndexLine(props: { deckId: number | null; index: DeckHashIndex }) {
  const line = deckIndexLine(props.deckId, props.index);
  if (!line) return null;
  return (
    <p className="text-xs leading-relaxed text-surface-muted" data-testid="deck-index-line" title={line.missingTitle}>
      {line.text}
      {line.note && <span className="block text-surface-faint">{line.note}</span>}
    </p>
  );
}

const STRIP_TONE = { good: 'text-emerald-300', fair: 'text-amber-300', poor: 'text-red-300' } as const;

function Diagnostics(props: { result: FrameResult | null }) {
  const diag = props.result?.diag ?? null;
  const picture = diag ? pictureMatchText(diag) : null;
  const strip = stripQuality(diag?.bandPx);
  // A picture match from the card's outline decides the frame before any name strip is read.
  const stripRead = !diag?.hash || !!diag.stripRead;
  return (
    <div className="grid gap-3 rounded-lg border border-surface-border bg-surface-panel2/60 p-3 text-[11px] text-surface-muted sm:grid-cols-[auto_minmax(0,1fr)]">
      <div className="flex flex-wrap gap-3">
        {diag?.overview && (
          <figure className="flex flex-col gap-1">
            <img
              src={diag.overview}
              alt="The frame, with the located card in green and the strip being read in amber"
              className="max-h-40 rounded"
            />
            <figcaption className="flex gap-3">
              <span className="flex items-center gap-1">
                <span className="h-2 w-2 rounded-sm bg-emerald-400" /> card found
              </span>
              <span className="flex items-center gap-1">
                <span className="h-2 w-2 rounded-sm bg-amber-400" /> strip read
              </span>
            </figcaption>
          </figure>
        )}
        {diag?.hashCrop && (
          <figure className="flex flex-col gap-1">
            <img src={diag.hashCrop} alt="The levelled card image being matched against the deck" className="max-h-40 rounded" />
            <figcaption>what gets matched</figcaption>
          </figure>
        )}
      </div>
      <div className="space-y-0.5 font-mono">
        {stripRead ? (
          <>
            {diag?.crop ? (
              <img src={diag.crop} alt="The strip of the card being read" className="mb-1 max-h-12 rounded bg-white" />
            ) : (
              <p>waiting…</p>
            )}
            <p>{`contrast ${diag?.contrast ?? 0} (needs ≥${THRESHOLDS.contrast})`}</p>
            <p>{`sharpness ${diag?.sharpness ?? 0} (needs ≥${THRESHOLDS.sharpness})`}</p>
            <p>{diag?.skipped ? `skipped: ${diag.skipped}` : 'reached the recognizer'}</p>
          </>
        ) : (
          <p>name strip not read — the picture decided</p>
        )}
        <p>{diag ? locationText(diag) : 'no card found — using the guide'}</p>
        {diag?.cardPx && (
          <p>
            card {diag.cardPx}px{diag.tilt !== undefined ? ` · tilt ${diag.tilt}°` : ''}
          </p>
        )}
        {picture && <p>{picture}</p>}
        {diag?.bandPx && stripRead && (
          <p
            className={STRIP_TONE[strip]}
            data-quality={strip}
            title="Height of the name strip before upscaling. Below ~16px there aren't enough pixels in the letters to recognise, however much we enlarge it — move the camera closer."
          >
            name strip {diag.bandPx}px (wants ≥28 tall)
          </p>
        )}
        {diag?.wholeCard && <p>name strip missed — read the whole card</p>}
      </div>
    </div>
  );
}

export function TableRecognition(props: {
  connected: boolean;
  cameraOn: boolean;
  video: RefObject<HTMLVideoElement | null>;
  deckId: number | null;
  index: DeckHashIndex;
  onRecognised: (card: RecognisedCard) => void;
  /** Recognition itself; tests put a script in its place. */
  recognize?: typeof recognizeFrame;
}) {
  const { connected, cameraOn, video, index, onRecognised } = props;
  const [auto, setAuto] = useState(true);
  const [showDiag, setShowDiag] = useState(false);
  const [result, setResult] = useState<FrameResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [leader, setLeader] = useState<string | null>(null);
  const votes = useRef(emptyTableVotes());
  const running = connected && cameraOn && auto;

  const onResult = useCallback(
    (r: FrameResult) => {
      setResult(r);
      setError(null);
      const step = castTableVote(votes.current, r);
      votes.current = step.state;
      setLeader(step.leader);
      if (step.add) onRecognised({ ...step.add, nonce: Date.now() });
    },
    [onRecognised],
  );

  useCardScanner(video, {
    active: running,
    onResult,
    onError: setError,
    detectTap: true,
    match,
    game: storedActiveGame(),
    wholeCard: true,
    withCrop: showDiag,
    hashIndex: index.ready && !index.error ? index.index : null,
    recognize: props.recognize,
  });

  if (!connected) return null;
  const status = error
    ? `Scanner engine error: ${error}`
    : leader
      ? `Confirming: ${leader} — hold the card steady…`
      : result
        ? lastReadText(result)
        : null;
  return (
    <section className="panel mb-4 flex flex-col gap-2 p-4" aria-label="Card recognition">
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={auto} onChange={(e) => setAuto(e.target.checked)} />
          Auto-add cards from the camera to my battlefield
        </label>
        <ExperimentalBadge />
        <span className="text-xs text-surface-muted">(a card turned sideways is added tapped)</span>
        {running && <span className="chip ml-auto text-xs">scanning</span>}
      </div>
      <DeckIndexLine deckId={props.deckId} index={index} />
      {running && (
        <>
          <p className={`text-xs ${error ? 'text-red-300' : 'text-surface-muted'}`} data-testid="recognition-status" aria-live="polite">
            {status ?? 'Hold a card up to your camera.'}
          </p>
          <label className="flex items-center gap-2 text-xs text-surface-muted">
            <input type="checkbox" checked={showDiag} onChange={(e) => setShowDiag(e.target.checked)} />
            Show what the scanner sees
          </label>
          {showDiag && <Diagnostics result={result} />}
        </>
      )}
    </section>
  );
}
