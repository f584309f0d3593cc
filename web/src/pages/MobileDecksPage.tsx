// The phone layout's Decks tab: the decks of the active game by name and
// format, a new deck in two prompts, and one deck at a time inside the page.
// The open deck lives in the address, so the phone's back gesture closes it.

import { useLocation, useNavigate, useSearchParams } from 'react-router';
import { ChevronRight, Layers, Plus } from 'lucide-react';
import { errorText } from '../host/bridge';
import { createDeck, listDecks } from '../host/commands';
import { usePageLoad } from '../lib/usePageLoad';
import { LoadFailed, PhoneHeader } from '../ui/mobileKit';
import { promptDialog, toast } from '../ui/toast';
import { MobileDeckEditor } from './mobile/MobileDeckEditor';

const DEFAULT_FORMAT = 'commander';

export default function MobileDecksPage() {
  const [params, setParams] = useSearchParams();
  const location = useLocation();
  const navigate = useNavigate();
  const open = Number(params.get('deck'));
  const openDeck = (id: number) => setParams({ deck: String(id) }, { state: { fromList: true } });
  // Back from a deck opened here is the history's own back, so the phone's back gesture agrees with the button.
  const back = () => {
    if ((location.state as { fromList?: boolean } | null)?.fromList) navigate(-1);
    else setParams({}, { replace: true });
  };
  if (Number.isInteger(open) && open > 0) return <MobileDeckEditor key={open} deckId={open} onBack={back} />;
  return <DeckList onOpen={openDeck} />;
}

function DeckList({ onOpen }: { onOpen: (id: number) => void }) {
  const { data: decks, error, loading, reload } = usePageLoad(listDecks);

  const newDeck = async () => {
    const name = (await promptDialog({ title: 'New deck', label: 'Name', placeholder: 'e.g. Krenko goblins' }))?.trim();
    if (!name) return;
    const format = (await promptDialog({ title: 'Format', label: 'Which format?', placeholder: DEFAULT_FORMAT }))?.trim() || DEFAULT_FORMAT;
    try {
      const deck = await createDeck({ name, format });
      await reload();
      onOpen(deck.id);
    } catch (err) {
      toast(errorText(err), 'error');
    }
  };

  return (
    <div className="flex h-full flex-col" data-page="phone-decks">
      <PhoneHeader
        title="Decks"
        actions={
          <button
            type="button"
            aria-label="New deck"
            className="flex h-11 w-11 shrink-0 items-center justify-center rounded-full text-prism active:bg-surface-hover"
            onClick={() => void newDeck()}
          >
            <Plus size={24} />
          </button>
        }
      />
      <div className="min-h-0 flex-1 overflow-y-auto overscroll-contain">
        {decks === null && error ? (
          <LoadFailed what="your decks" error={error} onRetry={reload} busy={loading} />
        ) : decks === null ? (
          <p className="px-4 py-10 text-center text-sm text-surface-muted">Loading…</p>
        ) : decks.length === 0 ? (
          <p className="px-4 py-10 text-center text-sm text-surface-muted">No decks yet. Tap + to build one.</p>
        ) : (
          <ul className="mt-2" aria-label="Decks">
            {decks.map((d) => (
              <li key={d.id}>
                <button
                  type="button"
                  className="flex min-h-14 w-full items-center gap-3 border-b border-surface-border/50 px-4 text-left active:bg-surface-hover"
                  data-testid="phone-deck-row"
                  onClick={() => onOpen(d.id)}
                >
                  <Layers size={19} className="shrink-0 text-prism" />
                  <span className="min-w-0 flex-1 truncate text-[15px] font-medium">{d.name}</span>
                  <span className="shrink-0 text-sm capitalize text-surface-muted">{d.format}</span>
                  <ChevronRight size={18} className="shrink-0 text-surface-faint" />
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
