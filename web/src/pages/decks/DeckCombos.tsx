// What the host finds for a deck: combos at the combo database (in the deck,
// and one card away) and popular cards that fit it, added one click at a time.

import { useEffect, useState } from 'react';
import { errorText } from '../../host/bridge';
import { deckSuggestions, findDeckCombos, ownedOracleQuantities } from '../../host/commands';
import type { Card } from '../../host/types';
import { formatPrice } from '../../lib/formatting';
import { CardImage } from '../../ui/CardImage';
import { ColorDots, Modal, openExternal, Spinner } from '../../ui/kit';

export const COMBO_SITE = 'https://commanderspellbook.com';

export interface ComboMatch {
  id: string;
  cards: string[];
  produces: string[];
  mana_needed: string;
  description: string;
  missing: string[];
}

export interface ComboResult {
  included: ComboMatch[];
  almost: ComboMatch[];
}

export interface SuggestionGroup {
  role: string;
  cards: Card[];
}

export interface Suggestions {
  color_identity: string[];
  groups: SuggestionGroup[];
}

const ROLE_LABELS: Record<string, string> = {
  ramp: 'Ramp & Mana',
  removal: 'Removal & Interaction',
  'card draw': 'Card Draw',
  lands: 'Lands',
  other: 'Popular Picks',
};

export const roleLabel = (role: string) => ROLE_LABELS[role] ?? role;

export function ownedBadge(n: number | undefined): string | undefined {
  if (!n || n <= 0) return undefined;
  return n > 1 ? `✓ Owned ×${n}` : '✓ Owned';
}

export function comboUrl(id: string): string {
  return `${COMBO_SITE}/combo/${encodeURIComponent(id)}/`;
}

function ComboCard({ combo }: { combo: ComboMatch }) {
  return (
    <li className="rounded-lg border border-surface-border/70 bg-surface-panel2/60 p-3" data-testid="combo">
      <div className="flex items-start justify-between gap-3">
        <div className="font-medium">{combo.cards.join(' + ')}</div>
        {combo.mana_needed && <div className="shrink-0 text-xs text-surface-muted">{combo.mana_needed}</div>}
      </div>
      {combo.missing.length > 0 && (
        <div className="mt-1 text-sm text-amber-300">
          Add: <span className="font-medium">{combo.missing.join(', ')}</span>
        </div>
      )}
      {combo.produces.length > 0 && (
        <div className="mt-2 flex flex-wrap gap-1.5">
          {combo.produces.map((p) => (
            <span key={p} className="chip text-2xs">
              {p}
            </span>
          ))}
        </div>
      )}
      {combo.description && <p className="selectable mt-2 line-clamp-4 whitespace-pre-line text-xs text-surface-muted">{combo.description}</p>}
      <button type="button" className="mt-2 text-xs text-prism hover:underline" onClick={() => void openExternal(comboUrl(combo.id)).catch(() => undefined)}>
        View on Commander Spellbook →
      </button>
    </li>
  );
}

export function CombosDialog(props: { deckId: number; onClose: () => void }) {
  const [result, setResult] = useState<ComboResult | undefined>();
  const [error, setError] = useState('');
  useEffect(() => {
    // Closing the dialog while the lookup runs drops its answer.
    let live = true;
    findDeckCombos(props.deckId)
      .then((r) => live && setResult(r as unknown as ComboResult))
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [props.deckId]);

  return (
    <Modal open onClose={props.onClose} title="Combos" wide>
      {error ? (
        <div role="alert" className="space-y-1 py-2">
          <p className="text-sm">Couldn’t reach Commander Spellbook. Check your connection and try again.</p>
          <p className="selectable text-xs text-surface-muted">{error}</p>
        </div>
      ) : !result ? (
        <Spinner label="Checking Commander Spellbook…" />
      ) : (
        <div className="space-y-5">
          <section aria-label="In your deck">
            <h3 className="mb-2 text-sm font-semibold">In your deck ({result.included.length})</h3>
            {result.included.length === 0 ? (
              <p className="text-sm text-surface-muted">No known combos found in this deck.</p>
            ) : (
              <ul className="space-y-2">
                {result.included.map((c) => (
                  <ComboCard key={c.id} combo={c} />
                ))}
              </ul>
            )}
          </section>
          {result.almost.length > 0 && (
            <section aria-label="One card away">
              <h3 className="mb-2 text-sm font-semibold">One card away ({result.almost.length})</h3>
              <ul className="space-y-2">
                {result.almost.map((c) => (
                  <ComboCard key={c.id} combo={c} />
                ))}
              </ul>
            </section>
          )}
          <p className="text-2xs text-surface-muted">Combo data from Commander Spellbook (Magic only).</p>
        </div>
      )}
    </Modal>
  );
}

export function SuggestionsDialog(props: {
  deckId: number;
  /** The main deck's current count of a printing. */
  mainQuantity: (scryfallId: string) => number;
  /** The editor's quantity change: shown at once, written in the background. */
  setQuantity: (card: Card, quantity: number) => void;
  onClose: () => void;
}) {
  const [data, setData] = useState<Suggestions | undefined>();
  const [owned, setOwned] = useState<Record<string, number>>({});
  const [error, setError] = useState('');
  const [added, setAdded] = useState<Set<string>>(new Set());
  useEffect(() => {
    let live = true;
    Promise.all([deckSuggestions(props.deckId, 16), ownedOracleQuantities()])
      .then(([s, o]) => {
        if (!live) return;
        setData(s as unknown as Suggestions);
        setOwned(o);
      })
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [props.deckId]);

  const add = (card: Card) => {
    if (added.has(card.scryfall_id)) return;
    props.setQuantity(card, props.mainQuantity(card.scryfall_id) + 1);
    setAdded((s) => new Set(s).add(card.scryfall_id));
  };

  return (
    <Modal open onClose={props.onClose} title="Suggested upgrades" xl>
      {error ? (
        <p role="alert" className="text-sm text-red-300">
          {error}
        </p>
      ) : !data ? (
        <Spinner label="Finding suggestions…" />
      ) : (
        <div className="space-y-5">
          <p className="flex flex-wrap items-center gap-1.5 text-sm text-surface-muted">
            Popular cards (EDHREC rank) fitting <ColorDots colors={data.color_identity} /> and this deck's format, excluding cards already in the deck.
          </p>
          {data.groups.length === 0 ? (
            <p className="py-6 text-center text-sm text-surface-muted">
              No suggestions found — sync the card database to populate EDHREC rankings, or loosen the deck's color identity.
            </p>
          ) : (
            data.groups.map((g) => (
              <section key={g.role} aria-label={roleLabel(g.role)}>
                <h3 className="mb-2 text-sm font-semibold">{roleLabel(g.role)}</h3>
                <div className="grid grid-cols-[repeat(auto-fill,minmax(132px,1fr))] gap-3">
                  {g.cards.map((card) => {
                    const n = owned[card.oracle_id];
                    const badge = ownedBadge(n);
                    const done = added.has(card.scryfall_id);
                    return (
                      <div key={card.scryfall_id} className="space-y-1" data-testid="suggestion" data-name={card.name}>
                        <div className="relative">
                          <CardImage card={card} size="small" className="aspect-[63/88] w-full rounded-[4.5%]" />
                          {badge && (
                            <span className="absolute right-1 top-1 rounded bg-emerald-600/90 px-1.5 py-0.5 text-2xs font-semibold text-white" title={`You own ${n}`}>
                              {badge}
                            </span>
                          )}
                        </div>
                        <div className="flex items-start justify-between gap-1 text-xs">
                          <span className="line-clamp-2 min-w-0 [overflow-wrap:anywhere]" title={card.name}>
                            {card.name}
                          </span>
                          <span className="shrink-0 text-surface-muted">{formatPrice(card.usd)}</span>
                        </div>
                        <button type="button" className="btn-ghost w-full py-1 text-xs" disabled={done} onClick={() => add(card)}>
                          {done ? '✓ Added' : '+ Add'}
                        </button>
                      </div>
                    );
                  })}
                </div>
              </section>
            ))
          )}
        </div>
      )}
    </Modal>
  );
}
