// The cards marked for trade as a copyable list, and a friend's pasted
// have-list matched against the user's wishlist.

import { useEffect, useState } from 'react';
import { errorText } from '../../host/bridge';
import { matchWishlistHaves, tradeBinder } from '../../host/commands';
import type { CollectionItem, WishlistMatch } from '../../host/types';
import { formatPrice } from '../../lib/formatting';
import { Panel, Spinner } from '../../ui/kit';
import { toast } from '../../ui/toast';
import { tradeListText } from '../prices/figures';

export function TradeBinderPanel() {
  const [items, setItems] = useState<CollectionItem[] | null>(null);
  const [text, setText] = useState('');
  const [matching, setMatching] = useState(false);
  const [matches, setMatches] = useState<WishlistMatch[] | null>(null);

  useEffect(() => {
    let live = true;
    tradeBinder().then(
      (list) => live && setItems(list),
      (err) => live && toast(errorText(err), 'error'),
    );
    return () => {
      live = false;
    };
  }, []);

  const copy = () => {
    if (!items) return;
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(tradeListText(items)))
      .then(
        () => toast('Trade list copied'),
        () => toast('Could not copy to the clipboard.', 'error'),
      );
  };

  const findMatches = () => {
    setMatching(true);
    matchWishlistHaves(text)
      .then(setMatches, (err) => toast(errorText(err), 'error'))
      .finally(() => setMatching(false));
  };

  return (
    <div className="grid gap-4 lg:grid-cols-2">
      <Panel
        title="Your Trade Binder"
        action={
          items && items.length > 0 ? (
            <button type="button" className="btn-ghost px-2.5 py-1 text-xs" onClick={copy}>
              Copy list
            </button>
          ) : undefined
        }
      >
        {!items ? (
          <Spinner label="Loading binder…" />
        ) : items.length === 0 ? (
          <p className="text-sm text-surface-muted">No cards marked for trade. Select cards in the table and use “For trade”.</p>
        ) : (
          <ul className="grid max-h-[420px] gap-1.5 overflow-y-auto text-sm">
            {items.map((item) => (
              <li key={item.id} data-card-image={item.card.image_normal ?? undefined} className="flex items-center gap-2">
                <span className="min-w-0 truncate font-medium">
                  {item.quantity}× {item.card.name}
                </span>
                {item.foil && <span className="chip shrink-0">Foil</span>}
                <span className="ml-auto shrink-0 text-xs tabular-nums text-surface-muted">
                  {item.condition} · {formatPrice(item.card.usd)}
                </span>
              </li>
            ))}
          </ul>
        )}
      </Panel>
      <Panel title="Match a Friend's List">
        <p className="text-sm text-surface-muted">
          Paste a friend's have-list (any decklist-style format). We'll show the cards on your wishlist that they have.
        </p>
        <textarea
          className="input mt-3 h-28 w-full resize-y font-mono text-xs"
          placeholder={'4 Lightning Bolt\n1 Sol Ring\n…'}
          aria-label="Friend's have-list"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <button
          type="button"
          className="btn-primary mt-2"
          disabled={matching || text.trim() === ''}
          onClick={findMatches}
        >
          Find matches
        </button>
        {matches && (
          <div className="mt-3">
            <p className="text-sm font-medium">
              {matches.length} of your wants matched
            </p>
            <ul className="mt-1.5 grid gap-1 text-sm">
              {matches.map((m, i) => (
                <li key={`${m.name}:${i}`} className="flex justify-between gap-3">
                  <span className="truncate">
                    {m.quantity}× {m.name}
                  </span>
                  <span className="shrink-0 tabular-nums text-surface-muted">{formatPrice(m.price)}</span>
                </li>
              ))}
            </ul>
          </div>
        )}
      </Panel>
    </div>
  );
}
