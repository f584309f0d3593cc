// The phone layout's full-screen camera scanner: recognise cards one after
// another, keep a list with quantities, and add the list to the collection
// when the user confirms. Nothing is added before that.

import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { Minus, Plus, Trash2, X } from 'lucide-react';
import { errorText } from '../host/bridge';
import { collectCard, scanMatch } from '../host/commands';
import type { Card } from '../host/types';
import { storedActiveGame } from '../lib/games';
import { CardImage } from '../ui/CardImage';
import { confirmDialog } from '../ui/toast';
import { HASH_BITS, HASH_MAX_DISTANCE, HASH_MIN_MARGIN } from './cardHash';
import type { FrameDiagnostics, FrameResult } from './recognize';
import {
  VOTES_NEEDED,
  addVote,
  changeTallyPrinting,
  clearVotes,
  countCard,
  emptyTally,
  noteMiss,
  removeTallyCard,
  setTallyQuantity,
  tallyTotal,
  voteLeader,
  voteWinner,
  type ScanTally,
  type VoteWindow,
} from './scanTally';
import { PrintingPicker, SetPicker } from './ScanSheets';
import { useSetHashIndex, type SetHashIndex } from './setHashIndex';
import { useCardScanner } from './useCardScanner';

export const SCAN_SET_KEY = 'cv.scan.set';

type Status = 'starting' | 'ready' | 'saving' | 'denied' | 'unsupported';

function storedSet(): string | null {
  try {
    return localStorage.getItem(SCAN_SET_KEY) || null;
  } catch {
    return null;
  }
}

function storeSet(code: string | null) {
  try {
    if (code) localStorage.setItem(SCAN_SET_KEY, code);
    else localStorage.removeItem(SCAN_SET_KEY);
  } catch {
    // A storage failure only loses the choice for next time.
  }
}

const matcher = (text: string, limit: number) => scanMatch(text, limit);

export function ScanSession(props: { onClose: () => void; onDone: (count: number) => void }) {
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const [status, setStatus] = useState<Status>('starting');
  const [tally, setTally] = useState<ScanTally>(emptyTally);
  const [error, setError] = useState<string | null>(null);
  const [setCode, setSetCode] = useState<string | null>(storedSet);
  const [setPickerOpen, setSetPickerOpen] = useState(false);
  const [printingCard, setPrintingCard] = useState<Card | null>(null);
  const [diag, setDiag] = useState<FrameDiagnostics | null>(null);
  const [cameraSize, setCameraSize] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<{ name: string; votes: number } | null>(null);
  const [passMs, setPassMs] = useState<number | null>(null);
  const [focus, setFocus] = useState<string | null>(null);
  const votes = useRef<VoteWindow>(clearVotes());
  const seen = useRef(new Map<string, Card>());
  const lastResultAt = useRef<number | null>(null);
  const tallyRef = useRef(tally);
  tallyRef.current = tally;
  const hashIndex = useSetHashIndex(setCode);

  const chooseSet = (code: string | null) => {
    setSetCode(code);
    storeSet(code);
  };

  // Camera and wake lock, for the life of the screen.
  useEffect(() => {
    let closed = false;
    let stream: MediaStream | null = null;
    let wakeLock: { release: () => Promise<void> } | null = null;
    const nav = navigator as Navigator & { wakeLock?: { request: (t: string) => Promise<{ release: () => Promise<void> }> } };
    nav.wakeLock?.request('screen').then(
      (lock) => {
        if (closed) void lock.release().catch(() => {});
        else wakeLock = lock;
      },
      () => {},
    );
    (async () => {
      if (!navigator.mediaDevices?.getUserMedia) {
        setStatus('unsupported');
        return;
      }
      try {
        stream = await navigator.mediaDevices.getUserMedia({
          video: { facingMode: 'environment', width: { ideal: 1920 }, height: { ideal: 1080 }, frameRate: { ideal: 30 } },
        });
      } catch {
        if (!closed) setStatus('denied');
        return;
      }
      const track = stream.getVideoTracks()[0];
      try {
        const modes = (track?.getCapabilities?.() as { focusMode?: string[] } | undefined)?.focusMode ?? [];
        if (modes.includes('continuous')) {
          await track.applyConstraints({ advanced: [{ focusMode: 'continuous' } as MediaTrackConstraintSet] });
          setFocus('continuous');
        } else {
          setFocus(modes.length ? modes.join('/') : 'fixed');
        }
      } catch {
        setFocus('unavailable');
      }
      if (closed) {
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      const video = videoRef.current;
      if (video) {
        video.srcObject = stream;
        await video.play().catch(() => {});
      }
      const settings = track?.getSettings?.() ?? {};
      if (settings.width && settings.height) setCameraSize(`${settings.width}\u00d7${settings.height}`);
      setStatus('ready');
    })();
    return () => {
      closed = true;
      stream?.getTracks().forEach((t) => t.stop());
      void wakeLock?.release().catch(() => {});
    };
  }, []);

  const onResult = useCallback((result: FrameResult) => {
    const now = Date.now();
    if (lastResultAt.current !== null) setPassMs(now - lastResultAt.current);
    lastResultAt.current = now;
    setDiag(result.diag);
    const card = result.matches[0] ?? null;
    if (card && !seen.current.has(card.scryfall_id)) seen.current.set(card.scryfall_id, card);
    votes.current = addVote(votes.current, card?.scryfall_id ?? null);
    let next = tallyRef.current;
    if (!result.diag.quad?.found && !result.diag.detected) next = noteMiss(next);
    const winner = voteWinner(votes.current);
    if (!winner) {
      const leader = voteLeader(votes.current);
      setConfirming(leader && card && leader.id === card.scryfall_id ? { name: card.name, votes: leader.votes } : null);
    } else {
      setConfirming(null);
      const known = card && card.scryfall_id === winner ? card : seen.current.get(winner);
      if (known) {
        votes.current = clearVotes();
        next = countCard(next, known, now, 900, 3, !!result.printingAmbiguous);
      }
    }
    if (next !== tallyRef.current) {
      tallyRef.current = next;
      setTally(next);
    }
  }, []);

  useCardScanner(videoRef, {
    active: status === 'ready',
    match: matcher,
    game: storedActiveGame(),
    hashIndex: hashIndex.index.length > 0 ? hashIndex.index : null,
    wholeCard: false,
    onResult,
    onError: setError,
  });

  const total = tallyTotal(tally);

  const add = async () => {
    setStatus('saving');
    let sent = 0;
    let left = tallyRef.current;
    for (const line of tallyRef.current.items) {
      try {
        await collectCard(line.card.scryfall_id, line.qty);
      } catch (err) {
        setError(errorText(err));
        setStatus('ready');
        return;
      }
      sent += line.qty;
      // An added line leaves the list at once, so a second press after a failure never adds it again.
      left = removeTallyCard(left, line.card.scryfall_id);
      tallyRef.current = left;
      setTally(left);
    }
    props.onDone(sent);
  };

  const close = async () => {
    if (total > 0) {
      const ok = await confirmDialog({
        title: `Discard ${total} scanned card${total === 1 ? '' : 's'}?`,
        body: 'They have not been added to your collection.',
        confirmLabel: 'Discard',
        danger: true,
      });
      if (!ok) return;
    }
    props.onClose();
  };

  const refocus = (e: MouseEvent<HTMLDivElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    const x = (e.clientX - rect.left) / rect.width;
    const y = (e.clientY - rect.top) / rect.height;
    const track = (videoRef.current?.srcObject as MediaStream | null)?.getVideoTracks()[0];
    track
      ?.applyConstraints({
        advanced: [{ pointsOfInterest: [{ x, y }] } as MediaTrackConstraintSet, { focusMode: 'continuous' } as MediaTrackConstraintSet],
      })
      .then(() => setFocus('refocusing'), () => {});
  };

  const flagged = tally.items.some((l) => l.printingAmbiguous);
  const locked = !!diag?.hash && diag.hash.rejected === null;

  return (
    <div className="fixed inset-0 z-30 flex flex-col bg-black text-white" data-testid="scan-session">
      <div className="flex items-center gap-2 px-3 py-2.5">
        <span className="rounded-full bg-amber-400/15 px-2 py-0.5 text-[11px] font-medium text-amber-200">Experimental</span>
        <button
          type="button"
          className="rounded-lg border border-white/20 px-3 py-1.5 text-sm font-medium"
          onClick={() => setSetPickerOpen(true)}
          aria-label="Set being scanned"
        >
          {setCode ? setCode.toUpperCase() : 'Any set'}
        </button>
        <button
          type="button"
          className="ml-auto rounded-full p-2 text-white/80 hover:bg-white/10"
          aria-label={total > 0 ? `Discard ${total} scanned cards and close` : 'Close scanner'}
          onClick={() => void close()}
        >
          <X size={20} />
        </button>
      </div>

      <div className="relative min-h-0 flex-1 overflow-hidden">
        <video ref={videoRef} className="h-full w-full object-contain" playsInline muted />
        <div className="absolute inset-0" role="button" aria-label="Tap to refocus" onClick={refocus} />
        <CornerOverlay video={videoRef.current} diag={diag} locked={locked} />
        {status === 'ready' && (
          <div
            className={`pointer-events-none absolute left-1/2 top-1/2 aspect-[1/1.4] h-[70%] -translate-x-1/2 -translate-y-1/2 rounded-xl border-2 ${
              diag?.quad?.found ? 'border-white/20' : 'border-white/60'
            }`}
          />
        )}
        <div className="pointer-events-none absolute inset-x-0 bottom-0 space-y-0.5 bg-gradient-to-t from-black/85 to-transparent px-3 pb-2 pt-8 text-xs">
          {status === 'starting' && <p>Starting camera…</p>}
          {(status === 'denied' || status === 'unsupported') && (
            <p>
              {status === 'denied' ? 'Camera access was denied.' : 'This device has no camera available to the app.'} You
              can still find cards by name.
            </p>
          )}
          {status === 'ready' && (
            <>
              <p data-testid="scan-index-line">{indexLine(setCode, hashIndex)}</p>
              {confirming && (
                <p className="text-emerald-300">
                  confirming {confirming.name} ({confirming.votes}/{VOTES_NEEDED}) — hold it steady
                </p>
              )}
              <div className="font-mono text-[10px] leading-snug text-white/70" data-testid="scan-diag">
                <p>{pictureLine(diag)}</p>
                <p>{outlineLine(diag)}</p>
                <p>{cameraLine(cameraSize, focus, diag, passMs)}</p>
              </div>
            </>
          )}
        </div>
      </div>

      <div className="max-h-[38vh] overflow-y-auto bg-surface-panel text-surface-text" data-testid="scan-list">
        {tally.items.length === 0 ? (
          <p className="px-4 py-4 text-sm text-surface-muted">
            Hold a card in front of the camera. Nothing is added until you confirm.
          </p>
        ) : (
          flagged && (
            <p className="px-4 pt-3 text-xs text-amber-200">
              Cards marked below share artwork with another printing — the card is right, the printing may not be. Tap its
              set code to change it.
            </p>
          )
        )}
        {tally.items.map((line) => {
          const c = line.card;
          return (
            <div key={c.scryfall_id} className="flex items-center gap-3 border-b border-surface-border/50 px-4 py-2.5">
              <CardImage card={c} size="small" className="w-9 shrink-0 rounded" preview={false} />
              <div className="min-w-0 flex-1">
                <p className="truncate text-sm font-medium">{c.name}</p>
                <button
                  type="button"
                  className={`text-xs ${line.printingAmbiguous ? 'text-amber-300' : 'text-surface-muted'}`}
                  aria-label={`Change the printing of ${c.name}`}
                  onClick={() => setPrintingCard(c)}
                >
                  {line.printingAmbiguous ? '⚠ ' : ''}
                  {c.set_code?.toUpperCase()}
                  {c.collector_number ? ` · #${c.collector_number}` : ''}
                  {line.printingAmbiguous ? ' · check printing' : ' · change'}
                </button>
              </div>
              <button type="button" className="btn-ghost p-1.5" aria-label={`One fewer ${c.name}`} onClick={() => setTally((t) => setTallyQuantity(t, c.scryfall_id, line.qty - 1))}>
                <Minus size={14} />
              </button>
              <span className="w-5 text-center text-sm tabular-nums">{line.qty}</span>
              <button type="button" className="btn-ghost p-1.5" aria-label={`One more ${c.name}`} onClick={() => setTally((t) => setTallyQuantity(t, c.scryfall_id, line.qty + 1))}>
                <Plus size={14} />
              </button>
              <button type="button" className="btn-ghost p-1.5 text-red-300" aria-label={`Remove ${c.name}`} onClick={() => setTally((t) => removeTallyCard(t, c.scryfall_id))}>
                <Trash2 size={14} />
              </button>
            </div>
          );
        })}
      </div>

      <div className="space-y-2 bg-surface-panel px-4 pb-4 pt-2 text-surface-text">
        {error && (
          <p role="alert" className="text-xs text-red-300">
            {error}
          </p>
        )}
        <button type="button" className="btn-primary w-full" disabled={status === 'saving' || total === 0} onClick={() => void add()}>
          {status === 'saving' ? 'Adding…' : total === 0 ? 'Nothing scanned yet' : `Add ${total} card${total === 1 ? '' : 's'}`}
        </button>
      </div>

      <SetPicker open={setPickerOpen} current={setCode} onPick={chooseSet} onClose={() => setSetPickerOpen(false)} />
      <PrintingPicker
        card={printingCard}
        onPick={(p) => printingCard && setTally((t) => changeTallyPrinting(t, printingCard.scryfall_id, p))}
        onClose={() => setPrintingCard(null)}
      />
    </div>
  );
}

export function indexLine(setCode: string | null, index: SetHashIndex): string {
  if (!setCode) return 'reading card names — pick a set for picture matching';
  const SET = setCode.toUpperCase();
  if (!index.ready) return `preparing card recognition… ${index.done}/${index.total}`;
  if (index.index.length > 0)
    return (
      `matching pictures against ${SET} · ${index.index.length} refs` +
      (index.cached > 0 ? ` · ${index.cached} cached` : '') +
      (index.missing > 0 ? ` · ${index.missing} no image` : '')
    );
  return `index empty for ${SET} — ${index.error ?? 'no images'}`;
}

const fixed = (v: number, d: number) => v.toFixed(d);

export function pictureLine(diag: FrameDiagnostics | null): string {
  if (!diag) return '';
  const h = diag.hash;
  if (h) {
    return (
      `${h.rejected ? 'NO MATCH' : 'matched'} "${h.name}" ${h.distance}/${HASH_BITS} · wins by ${h.margin}` +
      (h.fromGuide ? ' (guide)' : '') +
      (h.rejected === 'distance' ? ` (needs ≤${HASH_MAX_DISTANCE})` : h.rejected === 'margin' ? ` (needs ≥${HASH_MIN_MARGIN})` : '')
    );
  }
  if (diag.detected) {
    const size = diag.cardPx ?? '?';
    if (diag.skipped === 'contrast') return `card ${size} · frame too flat (dark?)`;
    if (diag.skipped === 'sharpness') return `card ${size} · too blurry (sharp ${diag.sharpness})`;
    return `card ${size} · no picture index`;
  }
  const d = diag.detect;
  if (d.edgeMean < 1) return `BLANK FRAME - nothing drawn (edge ${fixed(d.edgeMean, 1)})`;
  if (d.rejected) {
    const r = d.rejected;
    return `no card - best blob ${r.cells} cells rejected on ${r.why} (aspect ${fixed(r.aspectOff, 2)} fill ${fixed(r.fill, 2)} area ${fixed(r.areaFrac, 2)})`;
  }
  return `no card - ${d.busy} busy cells, ${d.blobs} blobs, edge ${fixed(d.edgeMean, 1)}`;
}

export function outlineLine(diag: FrameDiagnostics | null): string {
  const q = diag?.quad;
  if (!q) return 'no contour pass';
  if (q.found) return `corners FOUND · tilt ${q.tilt}° · warped`;
  if (q.edgeMean < 0.5) return `BLANK FRAME (edge ${fixed(q.edgeMean, 1)})`;
  const r = q.rejected;
  return (
    `no corners · ${q.regions} regions` +
    (r ? ` · best rejected on ${r.why} (aspect ${fixed(r.aspect, 2)} fill ${fixed(r.fill, 2)} area ${fixed(r.area, 2)})` : '')
  );
}

export function cameraLine(size: string | null, focus: string | null, diag: FrameDiagnostics | null, passMs: number | null) {
  const ms = diag?.ms;
  return (
    `cam ${size ?? '?'} · focus ${focus ?? '?'}` +
    (ms ? ` · ${ms.total}ms = detect ${ms.detect} + hash ${ms.hash} + ocr ${ms.ocr}` : passMs !== null ? ` · ${passMs}ms/pass` : '') +
    (diag?.cardPx ? ` · card ${diag.cardPx}` : '') +
    (diag?.tilt !== undefined ? ` · tilt ${diag.tilt}°` : '')
  );
}

function CornerOverlay(props: { video: HTMLVideoElement | null; diag: FrameDiagnostics | null; locked: boolean }) {
  const corners = props.diag?.quad?.corners;
  const v = props.video;
  if (!corners || corners.length !== 4 || !v || !v.videoWidth) return null;
  const pw = v.clientWidth;
  const ph = v.clientHeight;
  const scale = Math.min(pw / v.videoWidth, ph / v.videoHeight);
  const ox = (pw - v.videoWidth * scale) / 2;
  const oy = (ph - v.videoHeight * scale) / 2;
  const pts = corners.map((p) => ({ x: ox + p.x * scale, y: oy + p.y * scale }));
  const colour = props.locked ? '#34d399' : '#d4d4d8';
  return (
    <svg className="pointer-events-none absolute inset-0 h-full w-full" data-testid="corner-overlay" data-locked={props.locked}>
      <polygon points={pts.map((p) => `${p.x},${p.y}`).join(' ')} fill="none" stroke={colour} strokeWidth={props.locked ? 4 : 2} />
      {pts.map((p, i) => (
        <circle key={i} cx={p.x} cy={p.y} r={4} fill={colour} />
      ))}
    </svg>
  );
}
