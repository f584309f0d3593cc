// How the collection's value moved over the stored price snapshots, the owned
// cards that moved most between the last two, and any one card's history.

import { useEffect, useState } from 'react';
import { TrendingUp } from 'lucide-react';
import { errorText } from '../host/bridge';
import { dashboardSummary, portfolioValueHistory, priceHistoryFor, topMovers } from '../host/commands';
import type { Card, PortfolioPoint, PricePoint, TopMover } from '../host/types';
import { formatCount, formatPrice } from '../lib/formatting';
import { CardSearch } from '../ui/CardSearch';
import { LineChart } from '../ui/LineChart';
import { EmptyState, ErrorBanner, PageBody, PageHeader, Panel, Spinner, StatCard } from '../ui/kit';
import { arrowPrice, cardHistoryPoints, changePercent, signedPrice, snapshotLabel, summariseHistory } from './prices/figures';

const MOVER_LIMIT = 12;
const CARD_COLOR = '#3b82f6';

function Movers(props: { movers: TopMover[] }) {
  if (props.movers.length === 0) {
    return <p className="text-sm text-surface-muted">No movers yet — needs at least two price snapshots of cards you own.</p>;
  }
  const head = 'px-3 py-2 text-left text-2xs font-semibold uppercase tracking-[0.1em] text-surface-muted';
  const num = 'px-3 py-2 text-right tabular-nums';
  return (
    <div className="-mx-2 overflow-x-auto">
      <table className="w-full min-w-[34rem] text-sm">
        <thead>
          <tr className="border-b border-surface-border/60">
            <th className={head}>Card</th>
            <th className={`${head} text-right`}>Owned</th>
            <th className={`${head} text-right`}>Was</th>
            <th className={`${head} text-right`}>Now</th>
            <th className={`${head} text-right`}>Δ / card</th>
            <th className={`${head} text-right`}>Δ total</th>
          </tr>
        </thead>
        <tbody>
          {props.movers.map((m) => {
            const total = arrowPrice(m.delta_total);
            const up = m.delta_usd >= 0;
            return (
              <tr
                key={m.scryfall_id}
                data-testid="mover"
                className={`border-b border-surface-border/30 last:border-0 ${up ? 'text-emerald-300' : 'text-red-300'}`}
              >
                <td className="max-w-[16rem] truncate px-3 py-2 font-medium text-surface-text">{m.name}</td>
                <td className={num}>{formatCount(m.owned)}</td>
                <td className={num}>{formatPrice(m.prev_usd)}</td>
                <td className={num}>{formatPrice(m.latest_usd)}</td>
                <td className={num}>{signedPrice(m.delta_usd)}</td>
                <td className={`${num} font-semibold`}>
                  {total.arrow} {total.text}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function CardHistory() {
  const [card, setCard] = useState<Card | null>(null);
  const [history, setHistory] = useState<PricePoint[] | null>(null);

  useEffect(() => {
    if (!card) return;
    let live = true;
    priceHistoryFor(card.scryfall_id).then(
      (h) => live && setHistory(h),
      () => live && setHistory([]),
    );
    return () => {
      live = false;
    };
  }, [card]);

  const pick = (c: Card) => {
    setHistory(null);
    setCard(c);
  };
  const points = history ? cardHistoryPoints(history) : [];
  return (
    <Panel title="Card Price History">
      {!card ? (
        <CardSearch onPick={pick} autoFocus={false} placeholder="Look up a card's price history…" />
      ) : (
        <div>
          <div className="mb-3 flex items-baseline gap-3">
            <span className="font-display text-lg font-semibold">{card.name}</span>
            {card.set_code && <span className="text-xs uppercase text-surface-muted">{card.set_code}</span>}
            <button type="button" className="text-xs font-medium text-prism hover:underline" onClick={() => setCard(null)}>
              change card
            </button>
          </div>
          {history === null ? (
            <Spinner label="Loading…" />
          ) : points.length >= 2 ? (
            <LineChart points={points} color={CARD_COLOR} format={formatPrice} />
          ) : (
            <p className="text-sm text-surface-muted">
              Only {points.length} price snapshot recorded for this card so far — sync again over time to chart its trend.
            </p>
          )}
        </div>
      )}
    </Panel>
  );
}

export default function PricesPage() {
  const [history, setHistory] = useState<PortfolioPoint[] | null>(null);
  const [movers, setMovers] = useState<TopMover[]>([]);
  // The collection's value now, as the dashboard and the collection read it:
  // the last snapshot can differ (history keeps no euro foil price and no
  // price borrowed from another printing).
  const [current, setCurrent] = useState(0);
  const [error, setError] = useState('');

  useEffect(() => {
    let live = true;
    Promise.all([portfolioValueHistory(), topMovers(MOVER_LIMIT), dashboardSummary()]).then(
      ([h, m, s]) => {
        if (!live) return;
        setHistory(h);
        setMovers(m);
        setCurrent(s.collection_value_usd);
      },
      (err) => live && setError(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, []);

  const summary = summariseHistory(history ?? []);
  const percent = changePercent(summary);
  return (
    <div className="flex h-full flex-col" data-page="prices">
      <PageHeader title="Prices" subtitle="Portfolio value & card price movement over time" />
      <PageBody className="space-y-5">
        <ErrorBanner error={error} />
        {!history && !error && <Spinner label="Loading price history…" />}
        {history && (
          <>
            <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-4">
              <StatCard accent label="Current Value" value={formatPrice(current)} />
              <StatCard
                label="Change (history)"
                value={<span className={summary.change >= 0 ? 'text-emerald-400' : 'text-red-400'}>{signedPrice(summary.change)}</span>}
                sub={percent ?? undefined}
              />
              <StatCard label="Snapshots" value={formatCount(history.length)} />
              <StatCard label="Tracked movers" value={formatCount(movers.length)} />
            </div>
            <Panel title="Collection Value Over Time">
              {history.length < 2 ? (
                <EmptyState
                  title="Not enough history yet"
                  hint="Sync the card database again on another day to add price snapshots and build this chart."
                  icon={<TrendingUp size={26} />}
                />
              ) : (
                <>
                  <LineChart
                    points={history.map((p) => ({ label: snapshotLabel(p.captured_at), value: p.value }))}
                    format={formatPrice}
                  />
                  <p className="mt-2 text-xs text-surface-muted">Your current collection valued at each past price snapshot.</p>
                </>
              )}
            </Panel>
            <Panel title="Biggest Movers (owned cards)">
              <Movers movers={movers} />
            </Panel>
            <CardHistory />
          </>
        )}
      </PageBody>
    </div>
  );
}
