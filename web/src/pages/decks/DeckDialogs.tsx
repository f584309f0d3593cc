// The deck editor's dialogs: adding cards from the card database and choosing
// a printing's art.

import { useEffect, useState, type ReactNode } from 'react';
import { errorText } from '../../host/bridge';
import { getPrintings } from '../../host/commands';
import type { Card } from '../../host/types';
import { formatPrice } from '../../lib/formatting';
import { boardForCard } from '../../lib/games';
import { CardImage } from '../../ui/CardImage';
import { CardSearch } from '../../ui/CardSearch';
import { ErrorBanner, Modal, Spinner } from '../../ui/kit';

export const LEGAL_ONLY_KEY = 'tq_deck_legal_only';
export const ALSO_COLLECT_KEY = 'tq_deck_also_collect';

/** A checkbox whose state is kept under `storageKey` as "true" or "false". */
function StoredCheckbox(props: { storageKey: string; fallback: boolean; onChange?: (on: boolean) => void; children: ReactNode }) {
  const [on, setOn] = useState(() => {
    const v = localStorage.getItem(props.storageKey);
    return v === null ? props.fallback : v === 'true';
  });
  useEffect(() => props.onChange?.(on), [on]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <label className="flex items-center gap-2">
      <input
        type="checkbox"
        checked={on}
        onChange={(e) => {
          setOn(e.target.checked);
          localStorage.setItem(props.storageKey, String(e.target.checked));
        }}
      />
      {props.children}
    </label>
  );
}

export function addBoardChoices(game: string): { key: string; label: string }[] {
  if (game === 'yugioh') {
    return [
      { key: 'mainboard', label: 'Main deck' },
      { key: 'extra', label: 'Extra deck' },
      { key: 'sideboard', label: 'Sideboard' },
    ];
  }
  return [
    { key: 'mainboard', label: 'Mainboard' },
    { key: 'sideboard', label: 'Sideboard' },
    { key: 'maybeboard', label: 'Maybeboard' },
    { key: 'commander', label: 'Commander' },
    { key: 'companion', label: 'Companion' },
  ];
}

export function AddCardsDialog(props: {
  board: string;
  game: string;
  format: string;
  onClose: () => void;
  /** Adds one copy to the board; answers false when the card was refused. */
  onPick: (card: Card, board: string, alsoCollect: boolean) => void;
}) {
  const choices = addBoardChoices(props.game);
  const [board, setBoard] = useState(choices.some((c) => c.key === props.board) ? props.board : choices[0].key);
  const [legalOnly, setLegalOnly] = useState(true);
  const [alsoCollect, setAlsoCollect] = useState(false);
  const casual = props.format.toLowerCase() === 'casual';
  return (
    <Modal open onClose={props.onClose} title={`Add to ${board}`} wide>
      <div className="space-y-3">
        <div className="flex flex-wrap items-center gap-4 text-sm">
          <label className="flex items-center gap-2">
            Category
            <select className="input h-8 w-auto py-0" value={board} onChange={(e) => setBoard(e.target.value)}>
              {choices.map((c) => (
                <option key={c.key} value={c.key}>
                  {c.label}
                </option>
              ))}
            </select>
          </label>
          {!casual && (
            <StoredCheckbox storageKey={LEGAL_ONLY_KEY} fallback onChange={setLegalOnly}>
              {props.format}-legal only
            </StoredCheckbox>
          )}
          <StoredCheckbox storageKey={ALSO_COLLECT_KEY} fallback={false} onChange={setAlsoCollect}>
            Also add to my collection
          </StoredCheckbox>
        </div>
        <CardSearch
          format={legalOnly && !casual ? props.format : null}
          onPick={(card) => props.onPick(card, boardForCard(props.game, card.type_line, board), alsoCollect)}
        />
        <p className="text-xs text-surface-muted">Cards are added one at a time — pick repeatedly to increase quantity.</p>
      </div>
    </Modal>
  );
}

export function ArtPicker(props: { card: Card; onClose: () => void; onChoose: (printing: Card) => void }) {
  const [printings, setPrintings] = useState<Card[] | undefined>();
  const [error, setError] = useState('');
  useEffect(() => {
    let live = true;
    getPrintings(props.card.oracle_id)
      .then((p) => live && setPrintings(p))
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [props.card.oracle_id]);
  return (
    <Modal open onClose={props.onClose} title={`Choose art — ${props.card.name}`} wide>
      {error ? (
        <ErrorBanner error={error} />
      ) : !printings ? (
        <Spinner label="Loading printings…" />
      ) : (
        <div className="space-y-3">
          <p className="text-sm text-surface-muted">
            {printings.length} {printings.length === 1 ? 'printing' : 'printings'} — click one to use its art.
          </p>
          <div className="grid grid-cols-[repeat(auto-fill,minmax(120px,1fr))] gap-3">
            {printings.map((p) => (
              <button
                key={p.scryfall_id}
                type="button"
                title={`${p.set_name || p.set_code} #${p.collector_number}`}
                className={`rounded-lg p-1 text-left hover:bg-surface-hover ${p.scryfall_id === props.card.scryfall_id ? 'ring-2 ring-prism' : ''}`}
                onClick={() => props.onChoose(p)}
              >
                <CardImage card={p} size="small" className="aspect-[63/88] w-full rounded-[4.5%]" />
                <div className="mt-1 flex justify-between text-2xs text-surface-muted">
                  <span>
                    {(p.set_code ?? '').toUpperCase()} #{p.collector_number}
                  </span>
                  <span>{formatPrice(p.usd)}</span>
                </div>
              </button>
            ))}
          </div>
        </div>
      )}
    </Modal>
  );
}
