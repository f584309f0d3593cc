// The decks of the active game: a grid of tiles with covers, and the dialogs
// that make decks (new, decklist import, deck code) and compare two. With a
// deck id in the route it is the deck editor instead.

import { useCallback, useEffect, useState, type MouseEvent } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { Camera } from 'lucide-react';
import { assetUrl, errorText } from '../host/bridge';
import {
  clearDeckCover,
  compareDecks,
  createDeck,
  importDeck,
  importDeckCode,
  listDecks,
  listSupportedGames,
  setDeckCover,
} from '../host/commands';
import { openDialog } from '../host/plugins';
import type { Deck, DeckComparison, DeckImportResult } from '../host/types';
import { formatDate, formatPrice, parseJsonList } from '../lib/formatting';
import { ColorDots, DEFAULT_FORMATS, EmptyState, ErrorBanner, Modal, PageBody, PageHeader, Spinner } from '../ui/kit';
import { toast } from '../ui/toast';
import DeckEditor from './decks/DeckEditor';

const COVER_FILTERS = [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] }];
export const UNMATCHED_SHOWN = 12;

export default function DecksPage() {
  const { deckId } = useParams();
  if (deckId !== undefined) return <DeckEditor key={deckId} deckId={Number(deckId)} />;
  return <DeckList />;
}

/** The active game's formats, or the defaults when the host names none or fails. */
function useFormatChoices(): string[] {
  const [formats, setFormats] = useState<string[]>([...DEFAULT_FORMATS]);
  useEffect(() => {
    let live = true;
    listSupportedGames()
      .then((games) => {
        const active = games.find((g) => g.active);
        if (live && active && active.formats.length > 0) setFormats(active.formats);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return formats;
}

function DeckList() {
  const navigate = useNavigate();
  const [decks, setDecks] = useState<Deck[] | undefined>();
  const [error, setError] = useState('');
  const [dialog, setDialog] = useState<'new' | 'import' | 'code' | 'compare' | undefined>();
  const formats = useFormatChoices();

  const load = useCallback(async () => {
    try {
      setDecks(await listDecks());
      setError('');
    } catch (e) {
      setError(errorText(e));
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const chooseCover = async (deck: Deck) => {
    try {
      const picked: unknown = await openDialog({ multiple: false, filters: COVER_FILTERS });
      if (typeof picked !== 'string' || !picked) return;
      await setDeckCover(deck.id, picked);
      toast('Cover photo updated');
      await load();
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };
  const removeCover = async (deck: Deck) => {
    try {
      await clearDeckCover(deck.id);
      await load();
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };

  const close = () => setDialog(undefined);
  const newButton = (
    <button type="button" className="btn-primary" onClick={() => setDialog('new')}>
      + New deck
    </button>
  );

  return (
    <div className="flex h-full flex-col" data-page="decks">
      <PageHeader
        title="Decks"
        subtitle="Build, tune and validate your decks"
        actions={
          <>
            {decks && decks.length >= 2 && (
              <button type="button" className="btn-ghost" onClick={() => setDialog('compare')}>
                Compare
              </button>
            )}
            <button type="button" className="btn-ghost" onClick={() => setDialog('code')}>
              Import code
            </button>
            <button type="button" className="btn-ghost" onClick={() => setDialog('import')}>
              Import
            </button>
            {newButton}
          </>
        }
      />
      <PageBody className="space-y-4">
        <ErrorBanner error={error} />
        {!decks && !error && <Spinner label="Loading decks…" />}
        {decks && decks.length === 0 && (
          <EmptyState
            title="No decks yet"
            hint="Create your first deck or import a decklist from Archidekt/Moxfield."
            icon="▦"
            action={newButton}
          />
        )}
        {decks && decks.length > 0 && (
          <ul className="grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-4" aria-label="Decks">
            {decks.map((deck) => (
              <li key={deck.id}>
                <DeckTile deck={deck} onCover={() => void chooseCover(deck)} onClearCover={() => void removeCover(deck)} />
              </li>
            ))}
          </ul>
        )}
      </PageBody>
      <NewDeckDialog open={dialog === 'new'} onClose={close} formats={formats} onCreated={(id) => navigate(`/decks/${id}`)} />
      <ImportDeckDialog
        open={dialog === 'import'}
        onClose={close}
        formats={formats}
        onOpen={(id) => navigate(`/decks/${id}`)}
      />
      <ImportCodeDialog open={dialog === 'code'} onClose={close} onImported={(id) => navigate(`/decks/${id}`)} />
      {dialog === 'compare' && decks && <CompareDialog decks={decks} onClose={close} />}
    </div>
  );
}

function DeckTile(props: { deck: Deck; onCover: () => void; onClearCover: () => void }) {
  const { deck } = props;
  const stop = (action: () => void) => (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    action();
  };
  return (
    <Link
      to={`/decks/${deck.id}`}
      className="group relative block aspect-square overflow-hidden rounded-xl border border-surface-border bg-surface-panel2 shadow-sm transition hover:-translate-y-0.5 hover:border-prism/60 hover:shadow-glow"
      data-testid="deck-tile"
    >
      {deck.cover_image ? (
        <img src={assetUrl(deck.cover_image)} alt="" className="absolute inset-0 h-full w-full object-cover" />
      ) : (
        <div className="absolute inset-0 flex items-center justify-center bg-gradient-to-br from-prism/25 via-surface-panel2 to-facet/20 pb-20 font-display text-7xl font-semibold text-surface-text/45">
          {deck.name.charAt(0).toUpperCase() || '?'}
        </div>
      )}
      <div className="absolute right-2 top-2 flex gap-1 opacity-0 transition group-hover:opacity-100 group-focus-within:opacity-100">
        {deck.cover_image && (
          <button
            type="button"
            className="rounded-md bg-black/60 px-2 py-1 text-xs text-white hover:bg-black/80"
            title="Remove cover photo"
            aria-label="Remove cover photo"
            onClick={stop(props.onClearCover)}
          >
            ✕
          </button>
        )}
        <button
          type="button"
          className="rounded-md bg-black/60 px-2 py-1 text-white hover:bg-black/80"
          title="Set a cover photo"
          aria-label="Set a cover photo"
          onClick={stop(props.onCover)}
        >
          <Camera size={14} />
        </button>
      </div>
      <div className="absolute inset-x-0 bottom-0 bg-gradient-to-t from-black/90 via-black/60 to-transparent px-3 pb-3 pt-10 text-white">
        <div className="truncate font-display text-base font-semibold">{deck.name}</div>
        <div className="mt-1.5 flex flex-wrap items-center gap-1.5 text-xs">
          <ColorDots colors={parseJsonList(deck.color_identity)} />
          <span className="chip border-white/25 bg-white/10 py-0 text-white">{deck.format}</span>
        </div>
        <div className="mt-1 text-2xs text-white/70">{formatDate(deck.updated_at)}</div>
      </div>
    </Link>
  );
}

function FormatSelect(props: { formats: string[]; value: string; onChange: (v: string) => void }) {
  return (
    <select className="input" aria-label="Format" value={props.value} onChange={(e) => props.onChange(e.target.value)}>
      {props.formats.map((f) => (
        <option key={f} value={f}>
          {f}
        </option>
      ))}
    </select>
  );
}

/** The chosen format, falling back to the first choice when the list changes under it. */
function useFormat(formats: string[]) {
  const [format, setFormat] = useState('');
  const chosen = formats.includes(format) ? format : (formats[0] ?? 'casual');
  return [chosen, setFormat] as const;
}

/** A dialog's one action: busy while it runs, and the host's text when it fails. */
function useDialogAction(action: () => Promise<void>) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async () => {
    setBusy(true);
    setError('');
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run };
}

function NewDeckDialog(props: { open: boolean; onClose: () => void; formats: string[]; onCreated: (id: number) => void }) {
  const [name, setName] = useState('');
  const [format, setFormat] = useFormat(props.formats);
  const [description, setDescription] = useState('');
  const { busy, error, run: create } = useDialogAction(async () => {
    const deck = await createDeck({ name, format, description });
    setName('');
    props.onClose();
    props.onCreated(deck.id);
  });
  return (
    <Modal open={props.open} onClose={props.onClose} title="New deck">
      <form
        className="space-y-3"
        onSubmit={(e) => {
          e.preventDefault();
          if (name.trim()) void create();
        }}
      >
        <input className="input" placeholder="Deck name" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
        <FormatSelect formats={props.formats} value={format} onChange={setFormat} />
        <textarea
          className="input min-h-20"
          placeholder="Description (optional)"
          value={description}
          onChange={(e) => setDescription(e.target.value)}
        />
        <ErrorBanner error={error} />
        <div className="flex justify-end">
          <button type="submit" className="btn-primary" disabled={!name.trim() || busy}>
            Create deck
          </button>
        </div>
      </form>
    </Modal>
  );
}

export function unmatchedLine(names: readonly string[]): string {
  const shown = names.slice(0, UNMATCHED_SHOWN).join(', ');
  return `Unmatched (${names.length}): ${shown}${names.length > UNMATCHED_SHOWN ? '…' : ''}`;
}

function ImportDeckDialog(props: { open: boolean; onClose: () => void; formats: string[]; onOpen: (id: number) => void }) {
  const [name, setName] = useState('Imported deck');
  const [format, setFormat] = useFormat(props.formats);
  const [text, setText] = useState('');
  const [result, setResult] = useState<DeckImportResult | undefined>();
  const { busy, error, run } = useDialogAction(async () => {
    const r = await importDeck(name, format, text);
    setResult(r);
    if (r.unmatched.length === 0) {
      props.onClose();
      props.onOpen(r.deck_id);
    }
  });
  // Once a deck exists the same list must not make a second one: the button
  // opens the deck made, until the list, name or format changes.
  const edit = (apply: () => void) => {
    apply();
    setResult(undefined);
  };
  return (
    <Modal open={props.open} onClose={props.onClose} title="Import decklist" wide>
      <div className="space-y-3">
        <div className="flex gap-2">
          <input className="input flex-1" aria-label="Deck name" value={name} onChange={(e) => edit(() => setName(e.target.value))} />
          <div className="w-48">
            <FormatSelect formats={props.formats} value={format} onChange={(v) => edit(() => setFormat(v))} />
          </div>
        </div>
        <textarea
          className="input min-h-64 font-mono text-xs"
          aria-label="Decklist"
          placeholder={'1 Sol Ring\n1 Arcane Signet\n// SIDEBOARD\n2 Negate'}
          value={text}
          onChange={(e) => edit(() => setText(e.target.value))}
        />
        <ErrorBanner error={error} />
        {result && (
          <div className="panel space-y-1 p-3 text-sm" data-testid="import-result">
            <p>Imported {result.imported} cards.</p>
            {result.unmatched.length > 0 && <p className="text-amber-300">{unmatchedLine(result.unmatched)}</p>}
          </div>
        )}
        <div className="flex justify-end">
          {result ? (
            <button
              type="button"
              className="btn-primary"
              onClick={() => {
                props.onClose();
                props.onOpen(result.deck_id);
              }}
            >
              Open deck
            </button>
          ) : (
            <button type="button" className="btn-primary" disabled={!text.trim() || busy} onClick={() => void run()}>
              Import
            </button>
          )}
        </div>
      </div>
    </Modal>
  );
}

function ImportCodeDialog(props: { open: boolean; onClose: () => void; onImported: (id: number) => void }) {
  const [text, setText] = useState('');
  const { busy, error, run } = useDialogAction(async () => {
    const r = await importDeckCode(text.trim());
    if (r.unmatched.length > 0) toast(`Imported with ${r.unmatched.length} unmatched card(s)`, 'info');
    else toast('Deck imported');
    setText('');
    props.onClose();
    props.onImported(r.deck_id);
  });
  return (
    <Modal open={props.open} onClose={props.onClose} title="Import deck from code">
      <div className="space-y-3">
        <p className="text-sm text-surface-muted">
          Paste a Corvalunde deck code (starts with <code className="font-mono text-surface-text">TQDECK1:</code>).
        </p>
        <textarea
          className="input min-h-28 font-mono text-xs"
          aria-label="Deck code"
          placeholder="TQDECK1:…"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <ErrorBanner error={error} />
        <div className="flex justify-end">
          <button type="button" className="btn-primary" disabled={!text.trim() || busy} onClick={() => void run()}>
            Import deck
          </button>
        </div>
      </div>
    </Modal>
  );
}

function CompareDialog(props: { decks: Deck[]; onClose: () => void }) {
  const { decks } = props;
  const [a, setA] = useState(decks[0]?.id);
  const [b, setB] = useState((decks[1] ?? decks[0])?.id);
  const [result, setResult] = useState<DeckComparison | undefined>();
  const [error, setError] = useState('');
  useEffect(() => {
    setResult(undefined);
    setError('');
    if (a === undefined || b === undefined || a === b) return;
    let live = true;
    compareDecks(a, b)
      .then((r) => live && setResult(r))
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [a, b]);
  const select = (value: number | undefined, set: (v: number) => void, label: string) => (
    <select className="input w-64" aria-label={label} value={value} onChange={(e) => set(Number(e.target.value))}>
      {decks.map((d) => (
        <option key={d.id} value={d.id}>
          {d.name}
        </option>
      ))}
    </select>
  );
  const column = (title: string, rows: { name: string; text: string }[]) => (
    <div className="panel p-3">
      <h3 className="mb-2 text-xs font-semibold uppercase tracking-[0.12em] text-surface-muted">{title}</h3>
      {rows.length === 0 ? (
        <p className="text-sm text-surface-muted">None</p>
      ) : (
        <ul className="space-y-0.5 text-sm">
          {rows.map((r) => (
            <li key={r.name} className="flex justify-between gap-2">
              <span className="truncate">{r.name}</span>
              <span className="tabular-nums text-surface-muted">{r.text}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
  return (
    <Modal open onClose={props.onClose} title="Compare decks" xl>
      <div className="space-y-4">
        <div className="flex items-center justify-center gap-3">
          {select(a, setA, 'First deck')}
          <span className="text-surface-muted">vs</span>
          {select(b, setB, 'Second deck')}
        </div>
        {a === b && <p className="text-center text-sm text-surface-muted">Pick two different decks.</p>}
        {a !== b && !result && !error && <Spinner label="Comparing…" />}
        <ErrorBanner error={error} />
        {result && (
          <>
            <div className="grid grid-cols-3 gap-3">
              {column(`Only in ${result.deck_a}`, result.only_a.map((r) => ({ name: r.name, text: String(r.qty_a) })))}
              {column(`Shared (${result.shared.length})`, result.shared.map((r) => ({ name: r.name, text: `${r.qty_a} / ${r.qty_b}` })))}
              {column(`Only in ${result.deck_b}`, result.only_b.map((r) => ({ name: r.name, text: String(r.qty_b) })))}
            </div>
            <div className="flex justify-between text-sm text-surface-muted">
              <span>
                {result.deck_a}: {formatPrice(result.value_a)}
              </span>
              <span>Shared value: {formatPrice(result.shared_value)}</span>
              <span>
                {result.deck_b}: {formatPrice(result.value_b)}
              </span>
            </div>
          </>
        )}
      </div>
    </Modal>
  );
}
