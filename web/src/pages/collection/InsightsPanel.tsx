// Where the collection's value lies: by colour, card type and rarity, and its
// most valuable cards. Loads each time it opens.

import { useEffect, useState } from 'react';
import { errorText } from '../../host/bridge';
import { collectionInsights } from '../../host/commands';
import type { CollectionInsights, InsightBucket } from '../../host/types';
import { formatCount, formatPrice } from '../../lib/formatting';
import { Panel, Spinner } from '../../ui/kit';
import { barScale, bucketColor, COLOR_BUCKETS, RARITY_BUCKETS } from '../prices/figures';

const TOP_CARDS = 12;

const capitalise = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

export function ValueBars(props: {
  buckets: InsightBucket[];
  colors?: Readonly<Record<string, string>>;
  capitalised?: boolean;
}) {
  const { buckets, colors, capitalised } = props;
  if (buckets.length === 0) return <p className="text-sm text-surface-muted">No data.</p>;
  const scale = barScale(buckets.map((b) => b.value));
  return (
    <ul className="grid gap-2">
      {buckets.map((b) => (
        <li key={b.label} data-testid="value-bar" className="grid grid-cols-[7rem_1fr_auto_auto] items-center gap-3 text-sm">
          <span className="flex min-w-0 items-center gap-2">
            <span className="h-2.5 w-2.5 shrink-0 rounded-full" style={{ background: bucketColor(colors, b.label) }} />
            <span className="truncate">{capitalised ? capitalise(b.label) : b.label}</span>
          </span>
          <span className="h-1.5 overflow-hidden rounded-full bg-surface-border/50">
            <span
              className="block h-full rounded-full"
              style={{ width: `${(b.value / scale) * 100}%`, background: bucketColor(colors, b.label) }}
            />
          </span>
          <span className="w-10 text-right text-xs tabular-nums text-surface-muted">{formatCount(b.count)}</span>
          <span className="w-20 text-right tabular-nums">{formatPrice(b.value)}</span>
        </li>
      ))}
    </ul>
  );
}

export function InsightsPanel() {
  const [data, setData] = useState<CollectionInsights | null>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    let live = true;
    collectionInsights(TOP_CARDS).then(
      (d) => live && setData(d),
      (err) => live && setError(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, []);

  if (error) {
    return (
      <Panel title="Insights">
        <p className="text-sm text-red-300">{error}</p>
      </Panel>
    );
  }
  if (!data) {
    return (
      <Panel title="Insights">
        <Spinner label="Crunching insights…" />
      </Panel>
    );
  }
  if (data.by_color.length === 0 && data.top_cards.length === 0) {
    return (
      <Panel title="Insights">
        <p className="text-sm text-surface-muted">Add cards to your collection to see value breakdowns.</p>
      </Panel>
    );
  }
  return (
    <div className="grid gap-4 lg:grid-cols-2" data-testid="insights">
      <Panel title="Value by Color">
        <ValueBars buckets={data.by_color} colors={COLOR_BUCKETS} />
      </Panel>
      <Panel title="Value by Type">
        <ValueBars buckets={data.by_type} />
      </Panel>
      <Panel title="Value by Rarity">
        <ValueBars buckets={data.by_rarity} colors={RARITY_BUCKETS} capitalised />
      </Panel>
      <Panel title="Most Valuable Cards">
        {data.top_cards.length === 0 ? (
          <p className="text-sm text-surface-muted">No priced cards yet.</p>
        ) : (
          <ul className="grid gap-1.5 text-sm">
            {data.top_cards.map((c) => (
              <li key={`${c.scryfall_id}:${c.foil}`} className="flex items-center gap-2">
                <span className="w-8 shrink-0 text-right tabular-nums text-surface-muted">{c.quantity}×</span>
                <span className="min-w-0 truncate font-medium">{c.name}</span>
                {c.foil && <span className="chip shrink-0">Foil</span>}
                <span className="shrink-0 text-xs uppercase text-surface-faint">{c.set_code}</span>
                <span className="ml-auto shrink-0 text-xs tabular-nums text-surface-muted">{formatPrice(c.unit_usd)} ea</span>
                <span className="w-20 shrink-0 text-right font-semibold tabular-nums text-prism">{formatPrice(c.total_usd)}</span>
              </li>
            ))}
          </ul>
        )}
      </Panel>
    </div>
  );
}
