// The desktop collection page's camera scanner: the live loop reads the name
// band by OCR and asks the host for matching printings; a name can also come
// from a photo or be typed. A click on a match adds it to the collection.

import { useCallback, useEffect, useRef, useState, type ChangeEvent } from 'react';
import { ImageUp, RotateCw, Search } from 'lucide-react';
import { errorText } from '../host/bridge';
import { addCollectionItem, scanMatch } from '../host/commands';
import type { Card } from '../host/types';
import { formatPrice } from '../lib/formatting';
import { storedActiveGame } from '../lib/games';
import { CardImage } from '../ui/CardImage';
import { Modal } from '../ui/kit';
import { toast } from '../ui/toast';
import { ExperimentalNotice, SCAN_FEATURE_TITLE } from './Experimental';
import { preloadOcr, readNameFromPhoto, terminateOcr } from './ocr';
import { locationText, type FrameResult } from './recognize';
import { useCardScanner } from './useCardScanner';

export const CONDITIONS = ['NM', 'LP', 'MP', 'HP', 'DMG'] as const;
const TYPED_LIMIT = 8;

interface AddedEntry {
  card: Card;
  quantity: number;
  condition: string;
  foil: boolean;
  time: number;
}

const message = (err: unknown) => (err instanceof Error ? err.message : errorText(err));
const matcher = (text: string, limit: number) => scanMatch(text, limit);

function readFileAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error("couldn't read the file"));
    reader.readAsDataURL(file);
  });
}

function decodePicture(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("couldn't decode the image — try a PNG or JPG (HEIC isn't supported)"));
    img.src = url;
  });
}

export function CollectionScanPanel(props: { onAdded?: () => void }) {
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const streamRef = useRef<MediaStream | null>(null);
  const fileRef = useRef<HTMLInputElement | null>(null);
  const [cameras, setCameras] = useState<MediaDeviceInfo[]>([]);
  const [cameraId, setCameraId] = useState<string>('');
  const [cameraError, setCameraError] = useState<string | null>(null);
  const [cameraOn, setCameraOn] = useState(false);
  const [ocrLoading, setOcrLoading] = useState(true);
  const [ocrError, setOcrError] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [lastText, setLastText] = useState<string | null>(null);
  const [lastCount, setLastCount] = useState(0);
  const [lastConfidence, setLastConfidence] = useState<number | null>(null);
  const [showDiag, setShowDiag] = useState(false);
  const [diag, setDiag] = useState<FrameResult['diag'] | null>(null);
  const [matches, setMatches] = useState<Card[]>([]);
  const [quantity, setQuantity] = useState(1);
  const [condition, setCondition] = useState<string>('NM');
  const [foil, setFoil] = useState(false);
  const [added, setAdded] = useState<AddedEntry[]>([]);

  const stopCamera = () => {
    streamRef.current?.getTracks().forEach((t) => t.stop());
    streamRef.current = null;
    setCameraOn(false);
  };

  const startCamera = useCallback(async (id?: string) => {
    streamRef.current?.getTracks().forEach((t) => t.stop());
    streamRef.current = null;
    setCameraError(null);
    try {
      if (!navigator.mediaDevices?.getUserMedia) throw new Error('Camera API unavailable in this environment.');
      const stream = await navigator.mediaDevices.getUserMedia({
        video: id ? { deviceId: { exact: id } } : { facingMode: 'environment', width: { ideal: 1280 }, height: { ideal: 720 } },
        audio: false,
      });
      streamRef.current = stream;
      const video = videoRef.current;
      if (video) {
        video.srcObject = stream;
        await video.play().catch(() => {});
      }
      setCameraOn(true);
      const inputs = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'videoinput');
      setCameras(inputs);
      if (!id && inputs[0]) setCameraId(inputs[0].deviceId);
    } catch (err) {
      setCameraError(message(err));
    }
  }, []);

  useEffect(() => {
    void startCamera();
    preloadOcr()
      .catch((err) => setOcrError(`engine failed to load: ${message(err)}`))
      .finally(() => setOcrLoading(false));
    return () => {
      streamRef.current?.getTracks().forEach((t) => t.stop());
      streamRef.current = null;
      void terminateOcr().catch(() => {});
    };
  }, [startCamera]);

  useCardScanner(videoRef, {
    active: cameraOn && !ocrLoading,
    match: matcher,
    game: storedActiveGame(),
    withCrop: showDiag,
    onResult: (result) => {
      setDiag(result.diag);
      setLastText(result.text);
      setLastCount(result.matches.length);
      setLastConfidence(result.confidence);
      setOcrError(null);
      if (result.text) setName(result.text);
      if (result.matches.length > 0) setMatches(result.matches);
    },
    onError: setOcrError,
  });

  const searchName = async (text: string) => {
    const query = text.trim();
    if (!query) {
      setMatches([]);
      return;
    }
    try {
      const found = await scanMatch(query, TYPED_LIMIT);
      setMatches(found);
      setLastText(query);
      setLastCount(found.length);
    } catch (err) {
      toast(errorText(err), 'error');
    }
  };

  const fromPhoto = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    try {
      const img = await decodePicture(await readFileAsDataUrl(file));
      const reading = await readNameFromPhoto(img, img.naturalWidth, img.naturalHeight, storedActiveGame());
      setName(reading.text);
      setLastText(reading.text);
      if (!reading.text) {
        toast(
          "Couldn't read a name from that photo — crop it to just the card, or make sure the name is sharp and unobstructed.",
          'error',
        );
        return;
      }
      await searchName(reading.text);
    } catch (err) {
      toast(`Couldn't read image: ${message(err)}`, 'error');
      setOcrError(`photo: ${message(err)}`);
    }
  };

  const addMatch = async (card: Card) => {
    try {
      // The purchase price is what the user paid, which the scanner cannot know: it stays empty.
      await addCollectionItem({
        scryfall_id: card.scryfall_id,
        quantity,
        condition,
        foil,
        purchase_price: null,
      });
      setAdded((list) => [{ card, quantity, condition, foil, time: Date.now() }, ...list]);
      toast(`Added ${card.name}${quantity > 1 ? ` ×${quantity}` : ''}`);
      props.onAdded?.();
    } catch (err) {
      toast(errorText(err), 'error');
    }
  };

  const status = ocrError
    ? `⚠ OCR ${ocrError}`
    : ocrLoading
      ? 'Loading OCR engine…'
      : lastText === null
        ? 'Engine ready — hold a card in the band (no frame read yet).'
        : lastText === ''
          ? 'Engine ran but read no text — adjust framing/lighting so the name fills the band.'
          : `Last read: “${lastText}”` +
            (lastConfidence !== null ? ` · ${Math.round(lastConfidence)}% conf` : '') +
            ` · ${lastCount} ${lastCount === 1 ? 'match' : 'matches'}`;
  const addedTotal = added.reduce((s, a) => s + a.quantity, 0);

  return (
    <div className="space-y-4" data-testid="collection-scanner">
      <ExperimentalNotice full />
      <div className="grid gap-5 md:grid-cols-2">
        <div className="space-y-3">
          {cameraError ? (
            <div className="panel space-y-2 p-4" role="alert">
              <h3 className="font-semibold">Camera unavailable</h3>
              <p className="text-sm text-surface-muted">{cameraError}</p>
              <button type="button" className="btn-ghost" onClick={() => void startCamera(cameraId || undefined)}>
                <RotateCw size={14} /> ↺ Retry camera
              </button>
              <p className="text-xs text-surface-muted">You can still scan from a photo below.</p>
            </div>
          ) : (
            <div className="relative overflow-hidden rounded-xl bg-black">
              <video ref={videoRef} className="block aspect-video w-full object-contain" playsInline muted />
              <div className="pointer-events-none absolute left-1/2 top-1/2 aspect-[5/7] h-[82%] -translate-x-1/2 -translate-y-1/2 rounded-lg border-2 border-white/50">
                <div className="absolute left-[6%] top-[4.5%] h-[11%] w-[70%] rounded border-2 border-amber-300/90 bg-amber-300/10" />
              </div>
              <span className="absolute left-2 top-2 flex items-center gap-1.5 rounded-full bg-black/70 px-2.5 py-1 text-xs text-white">
                {ocrLoading ? (
                  <>
                    <span className="h-2 w-2 rounded-full bg-yellow-400" /> Loading OCR…
                  </>
                ) : (
                  <>
                    <span className="h-2 w-2 animate-pulse rounded-full bg-emerald-400" /> Live — scanning
                  </>
                )}
              </span>
            </div>
          )}
          {cameras.length > 1 && (
            <select
              className="input w-full"
              aria-label="Camera"
              value={cameraId}
              onChange={(e) => {
                setCameraId(e.target.value);
                stopCamera();
                void startCamera(e.target.value);
              }}
            >
              {cameras.map((c, i) => (
                <option key={c.deviceId} value={c.deviceId}>
                  {c.label || `Camera ${i + 1}`}
                </option>
              ))}
            </select>
          )}
          <div className="flex items-start gap-3">
            <button type="button" className="btn-ghost shrink-0" onClick={() => fileRef.current?.click()}>
              <ImageUp size={15} /> From photo
            </button>
            <input ref={fileRef} type="file" accept="image/*" className="hidden" aria-label="Photo of a card" onChange={(e) => void fromPhoto(e)} />
            <p className="text-xs leading-relaxed text-surface-muted">
              Hold a card up with its name inside the highlighted band — matches appear on the right as it recognizes it.
              Good, even lighting helps.
            </p>
          </div>
        </div>

        <div className="space-y-3">
          <form
            className="flex gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              void searchName(name);
            }}
          >
            <input
              className="input min-w-0 flex-1"
              placeholder="Card name (type to search if it misreads)"
              aria-label="Card name"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
            <button type="submit" className="btn-ghost">
              <Search size={14} /> Search
            </button>
          </form>
          <p className="text-xs text-surface-muted" data-testid="scan-status">
            {status}
          </p>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={showDiag} onChange={(e) => setShowDiag(e.target.checked)} />
            Show what the scanner sees
          </label>
          {showDiag && (
            <div className="panel space-y-1 p-3 font-mono text-[11px] text-surface-muted">
              {diag?.crop ? (
                <img src={diag.crop} alt="The strip of the card being read" className="max-h-16 rounded bg-white" />
              ) : (
                <p>waiting…</p>
              )}
              <p>contrast {diag?.contrast ?? 0} (≥42)</p>
              <p>sharpness {diag?.sharpness ?? 0} (≥2)</p>
              <p>{diag?.skipped ? `skipped: ${diag.skipped}` : 'reached the recognizer'}</p>
              <p>{diag ? locationText(diag) : 'no card found — using the guide'}</p>
              <p className="font-sans">
                The strip should show the card's name. If it shows art, the border or the table, the card isn't filling
                the guide.
              </p>
            </div>
          )}
          <div className="flex flex-wrap items-center gap-3 text-sm">
            <span className="text-surface-muted">Add as</span>
            <input
              type="number"
              min={1}
              className="input w-20"
              aria-label="Quantity"
              value={quantity}
              onChange={(e) => setQuantity(Math.max(1, Math.floor(Number(e.target.value) || 1)))}
            />
            <select className="input w-auto" aria-label="Condition" value={condition} onChange={(e) => setCondition(e.target.value)}>
              {CONDITIONS.map((c) => (
                <option key={c}>{c}</option>
              ))}
            </select>
            <label className="flex items-center gap-1.5">
              <input type="checkbox" checked={foil} onChange={(e) => setFoil(e.target.checked)} /> Foil
            </label>
          </div>
          {matches.length === 0 ? (
            <p className="text-sm text-surface-muted">Point the camera at a card — recognized matches appear here. Click one to add it.</p>
          ) : (
            <div className="grid grid-cols-3 gap-2">
              {matches.map((card) => (
                <button
                  key={card.scryfall_id}
                  type="button"
                  title={`Add ${card.name}`}
                  className="rounded-lg border border-surface-border p-1.5 text-left hover:border-prism"
                  onClick={() => void addMatch(card)}
                >
                  <CardImage card={card} size="small" className="w-full rounded" preview={false} />
                  <span className="mt-1 block truncate text-xs font-medium">{card.name}</span>
                  <span className="block text-[11px] text-surface-muted">
                    {card.set_code?.toUpperCase()} · {formatPrice(foil ? card.usd_foil : card.usd)}
                  </span>
                </button>
              ))}
            </div>
          )}
          {added.length > 0 && (
            <div className="panel p-3" data-testid="scan-added">
              <p className="text-sm font-medium">
                Scanned this session — {added.length} {added.length === 1 ? 'card' : 'cards'} ({addedTotal} total)
              </p>
              <ul className="mt-1 space-y-0.5 text-xs text-surface-muted">
                {added.map((a) => (
                  <li key={a.time + a.card.scryfall_id}>
                    {a.quantity}× {a.card.name} {a.condition}
                    {a.foil ? ' · foil' : ''}
                  </li>
                ))}
              </ul>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

/** The scanner in its dialog, for the collection page to open. */
export function CollectionScanDialog(props: { open: boolean; onClose: () => void; onAdded?: () => void }) {
  return (
    <Modal open={props.open} onClose={props.onClose} title={SCAN_FEATURE_TITLE} xl>
      {props.open && <CollectionScanPanel onAdded={props.onAdded} />}
    </Modal>
  );
}
