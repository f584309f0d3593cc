// How likely the main deck shows at least k of a target in the first n cards.
// Worked out here from the loaded rows; nothing is asked of the host.

import { useMemo, useState } from 'react';
import type { DeckCard } from '../../host/types';
import { atLeastProbability, drawTargets, formatOdds, wholeAtLeastOne } from '../../lib/drawOdds';
import { Modal } from '../../ui/kit';

const SERIES = [7, 8, 9, 10, 11, 12];
const LAND = 'land';

function NumberField(props: { label: string; value: number; onChange: (n: number) => void }) {
  const [text, setText] = useState(String(props.value));
  return (
    <label className="flex flex-col gap-1 text-xs text-surface-muted">
      {props.label}
      <input
        className="input h-9 w-full tabular-nums"
        type="number"
        min={1}
        step={1}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          props.onChange(wholeAtLeastOne(e.target.value));
        }}
        onBlur={() => setText(String(props.value))}
      />
    </label>
  );
}

export function DrawOddsDialog(props: { rows: readonly DeckCard[]; onClose: () => void }) {
  const targets = useMemo(() => drawTargets(props.rows), [props.rows]);
  const [target, setTarget] = useState(LAND);
  const [atLeast, setAtLeast] = useState(1);
  const [seen, setSeen] = useState(7);
  const [deckSize, setDeckSize] = useState(() => targets.mainSize || 60);

  const copies = (() => {
    if (target === LAND) return targets.lands;
    if (target.startsWith('category:')) return targets.categories.find((c) => `category:${c.name}` === target)?.count ?? 0;
    return targets.cards.find((c) => `card:${c.id}` === target)?.quantity ?? 0;
  })();
  const odds = (n: number) => atLeastProbability(deckSize, copies, n, atLeast);

  return (
    <Modal open onClose={props.onClose} title="Draw odds">
      <p className="text-sm text-surface-muted" data-testid="odds-sentence">
        Odds of drawing at least <b className="text-surface-text">{atLeast}</b> of your target in the first{' '}
        <b className="text-surface-text">{seen}</b> cards of a{' '}
        <span className="whitespace-nowrap">
          <b className="text-surface-text">{deckSize}</b>-card deck.
        </span>
      </p>
      <label className="mt-4 flex flex-col gap-1 text-xs text-surface-muted">
        Target
        <select className="input h-9" value={target} onChange={(e) => setTarget(e.target.value)}>
          <option value={LAND}>Any land ({targets.lands})</option>
          {targets.categories.map((c) => (
            <option key={c.name} value={`category:${c.name}`}>
              Category: {c.name} ({c.count})
            </option>
          ))}
          {targets.cards.length > 0 && (
            <optgroup label="Cards">
              {targets.cards.map((c) => (
                <option key={c.id} value={`card:${c.id}`}>
                  {c.name} ({c.quantity})
                </option>
              ))}
            </optgroup>
          )}
        </select>
      </label>
      <div className="mt-3 grid grid-cols-3 gap-3">
        <NumberField label="At least" value={atLeast} onChange={setAtLeast} />
        <NumberField label="Cards seen" value={seen} onChange={setSeen} />
        <NumberField label="Deck size" value={deckSize} onChange={setDeckSize} />
      </div>
      <div className="mt-5 rounded-xl border border-surface-border/70 bg-surface-panel2/50 p-4 text-center">
        <div className="font-display text-4xl font-semibold tabular-nums text-prism" data-testid="odds-result">
          {formatOdds(odds(seen))}
        </div>
        <div className="mt-1 text-xs text-surface-muted">
          {copies} {copies === 1 ? 'copy' : 'copies'} in the deck · at least {atLeast} in {seen} cards
        </div>
      </div>
      <h3 className="mt-5 text-2xs font-semibold uppercase tracking-[0.12em] text-surface-muted">As you draw more</h3>
      <div className="mt-2 grid grid-cols-6 gap-1.5" data-testid="odds-series">
        {SERIES.map((n) => (
          <div key={n} className="rounded-lg border border-surface-border/60 px-1 py-2 text-center">
            <div className="text-sm font-semibold tabular-nums">{formatOdds(odds(n))}</div>
            <div className="text-2xs text-surface-muted">{n} seen</div>
          </div>
        ))}
      </div>
      <p className="mt-2 text-2xs text-surface-muted">Opening hand is 7; each turn on the draw adds one.</p>
    </Modal>
  );
}
