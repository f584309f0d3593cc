// The desktop start page: the active game's collection value and counts, the
// latest decks, the value trend, wishlist alerts and the age of the card data.
// Everything loads together each time the page is shown. An empty device whose
// account holds synced rows is offered a restore from the cloud.

import { useEffect, useState } from 'react';
import { Link } from 'react-router';
import { BellRing, CloudDownload, Database } from 'lucide-react';
import { useCloudIds } from '../cloud/session';
import { errorText } from '../host/bridge';
import {
  dashboardSummary,
  listSupportedGames,
  portfolioValueHistory,
  syncFirstSyncCheck,
  syncPull,
  wishlistAlertCount,
} from '../host/commands';
import type { DashboardSummary, GameInfo, PortfolioPoint, PullSummary } from '../host/types';
import { formatCount, formatDate, formatPrice, parseJsonList } from '../lib/formatting';
import { gameAccentHex, gameIcon, gameLogo } from '../lib/games';
import { ColorDots, EmptyState, ErrorBanner, PageBody, PageHeader, Panel, Spinner, StatCard } from '../ui/kit';
import { arrowPrice, SPARK_HEIGHT, SPARK_WIDTH, sparklinePoints, summariseHistory } from './prices/figures';

const SCENES: Record<string, string> = Object.fromEntries(
  Object.entries(import.meta.glob('../assets/scenes/*.svg', { eager: true, query: '?url', import: 'default' })).map(
    ([file, url]) => [file.replace(/^.*\/|\.svg$/g, ''), url as string],
  ),
);

interface Loaded {
  summary: DashboardSummary | null;
  error: string;
  history: PortfolioPoint[];
  alerts: number;
  game: GameInfo | null;
}

export function PortfolioSparkline(props: { values: number[]; positive: boolean }) {
  return (
    <svg
      viewBox={`0 0 ${SPARK_WIDTH} ${SPARK_HEIGHT}`}
      preserveAspectRatio="none"
      className="mt-3 block h-12 w-full"
      aria-label="Value trend"
      role="img"
    >
      <polyline
        points={sparklinePoints(props.values)}
        fill="none"
        stroke={props.positive ? '#22c55e' : '#ef4444'}
        strokeWidth={2}
        strokeLinejoin="round"
        strokeLinecap="round"
        vectorEffect="non-scaling-stroke"
      />
    </svg>
  );
}

export function ActiveGameBanner(props: { game: GameInfo | null }) {
  const game = props.game;
  const scene = game ? SCENES[game.id.toLowerCase()] : undefined;
  if (!game || !scene) return null;
  const accent = gameAccentHex(game.id) ?? '#7cf3e3';
  const logo = gameLogo(game.id);
  return (
    <section
      aria-label={`${game.label} workspace`}
      className="relative h-28 overflow-hidden rounded-xl border border-surface-border/60 sm:h-32"
    >
      <img src={scene} alt="" className="absolute inset-0 h-full w-full object-cover" />
      <div
        className="absolute inset-0"
        style={{
          background:
            'linear-gradient(90deg, rgba(8,9,13,0.94) 0%, rgba(8,9,13,0.82) 38%, rgba(8,9,13,0.35) 72%, rgba(8,9,13,0.15) 100%)',
        }}
      />
      <div className="absolute inset-x-0 bottom-0 h-px" style={{ background: accent, opacity: 0.55 }} />
      <div className="relative flex h-full items-center gap-4 px-5 sm:px-6">
        {logo ? (
          <img
            src={logo}
            alt=""
            className="h-14 w-14 shrink-0 rounded-full sm:h-16 sm:w-16"
            style={{ boxShadow: `0 0 24px ${accent}66` }}
          />
        ) : (
          <span style={{ color: accent }}>{gameIcon(game.id, { size: 44 })}</span>
        )}
        <div className="min-w-0">
          <div className="text-2xs font-semibold uppercase tracking-[0.18em]" style={{ color: accent }}>
            Active game
          </div>
          <h2 className="truncate font-display text-xl font-semibold uppercase tracking-wide text-white sm:text-2xl">
            {game.short}
          </h2>
          <div className="text-xs text-white/70">
            {game.card_count > 0 ? `${formatCount(game.card_count)} cards in database` : 'Database not synced yet'}
          </div>
        </div>
      </div>
    </section>
  );
}

const items = (n: number) => `${n.toLocaleString()} ${n === 1 ? 'item' : 'items'}`;

export const restoreOfferText = (remoteRows: number) => `This device is empty, but your account has ${items(remoteRows)} saved.`;

export function restoredText(pulled: PullSummary): string {
  const text = `Restored ${items(pulled.inserted + pulled.updated)} from your account.`;
  return pulled.deferred > 0 ? `${text} ${pulled.deferred} will arrive on the next sync.` : text;
}

/**
 * The one-click restore for a device that has never synced and holds nothing,
 * while the signed-in account holds synced rows. "Not now" lasts as long as
 * the page: the offer is back the next time the dashboard opens.
 */
export function RestoreFromCloudBanner(props: { onRestored?: () => void }) {
  const { token, userId, signedIn } = useCloudIds();
  const [offer, setOffer] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [restored, setRestored] = useState<PullSummary | null>(null);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    setOffer(null);
    if (!signedIn) return;
    let live = true;
    // The host reports the counts only before a first sync that no choice has
    // settled. Deletions count as rows there, but a restore brings no item of them.
    syncFirstSyncCheck(token, userId).then(
      (check) => live && setOffer(check.local_rows === 0 && check.remote_live_rows > 0 ? check.remote_live_rows : null),
      () => live && setOffer(null),
    );
    return () => {
      live = false;
    };
  }, [token, userId, signedIn]);

  const restore = async () => {
    setBusy(true);
    setError('');
    try {
      setRestored(await syncPull(token, userId));
      setOffer(null);
      props.onRestored?.();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  if (restored)
    return (
      <div role="status" className="flex items-center gap-3 rounded-xl border border-emerald-500/40 bg-emerald-500/10 px-4 py-3 text-sm text-emerald-200">
        <CloudDownload size={18} className="shrink-0" />
        {restoredText(restored)}
      </div>
    );
  if (!signedIn || offer === null || dismissed) return null;
  return (
    <section aria-label="Restore from cloud" className="rounded-xl border border-prism/40 bg-prism/5 px-4 py-3">
      {/* The text keeps a readable width; in a narrow window the buttons go under it. */}
      <div className="flex flex-wrap items-center gap-3">
        <div className="flex min-w-0 flex-[1_1_14rem] items-center gap-3">
          <CloudDownload size={18} className="shrink-0 text-prism" />
          <p className="min-w-0 flex-1 text-sm">{restoreOfferText(offer)}</p>
        </div>
        <div className="flex flex-wrap gap-2">
          <button type="button" className="btn-primary" disabled={busy} onClick={() => void restore()}>
            {busy ? 'Restoring…' : 'Restore from cloud'}
          </button>
          <button type="button" className="btn-ghost" disabled={busy} onClick={() => setDismissed(true)}>
            Not now
          </button>
        </div>
      </div>
      {error && (
        <p role="alert" className="selectable mt-2 text-sm text-red-400">
          {error}
        </p>
      )}
    </section>
  );
}

const capitalise = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

function RecentDecks(props: { summary: DashboardSummary }) {
  const decks = props.summary.recent_decks;
  return (
    <Panel
      title="Recent Decks"
      className="lg:col-span-2"
      action={
        <Link to="/decks" className="text-xs font-medium text-prism hover:underline">
          View all
        </Link>
      }
    >
      {decks.length === 0 ? (
        <EmptyState title="No decks yet" hint="Head to the Decks tab to build your first deck." icon="▦" />
      ) : (
        <ul className="-mx-2 grid gap-1">
          {decks.map((deck) => (
            <li key={deck.id}>
              <Link
                to={`/decks/${deck.id}`}
                className="flex items-center gap-3 rounded-lg px-2 py-2 hover:bg-surface-hover"
              >
                <ColorDots colors={parseJsonList(deck.color_identity)} />
                <span className="min-w-0 flex-1 truncate font-medium">{deck.name}</span>
                <span className="chip">{capitalise(deck.format)}</span>
                <span className="shrink-0 text-xs text-surface-muted">{formatDate(deck.updated_at)}</span>
              </Link>
            </li>
          ))}
        </ul>
      )}
    </Panel>
  );
}

/** `current` is the collection's value now, which the last snapshot may not match (see the prices page). */
function PortfolioTrend(props: { history: PortfolioPoint[]; current: number }) {
  const { history } = props;
  const summary = summariseHistory(history);
  const move = arrowPrice(summary.change);
  return (
    <Panel
      title="Portfolio Trend"
      action={
        <Link to="/prices" className="text-xs font-medium text-prism hover:underline">
          Details
        </Link>
      }
    >
      {history.length < 2 ? (
        <p className="text-sm text-surface-muted">Sync on multiple days to build your value-over-time trend.</p>
      ) : (
        <div>
          <div className="font-display text-3xl font-semibold tabular-nums">{formatPrice(props.current)}</div>
          <div
            data-testid="trend-change"
            className={`mt-1 text-sm font-medium tabular-nums ${move.up ? 'text-emerald-400' : 'text-red-400'}`}
          >
            {move.arrow} {move.text}
          </div>
          <PortfolioSparkline values={history.map((p) => p.value)} positive={move.up} />
        </div>
      )}
    </Panel>
  );
}

function Activity(props: { summary: DashboardSummary; alerts: number }) {
  const { summary, alerts } = props;
  const row = 'flex items-center justify-between gap-3 py-2.5 text-sm';
  return (
    <Panel title="Activity">
      <div className="divide-y divide-surface-border/60">
        <Link to="/wishlist" className={`${row} hover:text-prism`}>
          <span>Price alerts</span>
          {alerts > 0 ? (
            <span className="inline-flex items-center gap-1.5 font-medium text-emerald-400">
              <BellRing size={14} /> {formatCount(alerts)} at target
            </span>
          ) : (
            <span className="text-surface-muted">none</span>
          )}
        </Link>
        <div className={row}>
          <span>Cards in database</span>
          <span className="tabular-nums text-surface-muted">{formatCount(summary.card_db_count)}</span>
        </div>
        <div className={row}>
          <span>Last sync</span>
          <span className="text-surface-muted">{formatDate(summary.last_sync_at)}</span>
        </div>
      </div>
      <Link to="/settings" className="btn-ghost mt-3 w-full justify-center">
        <Database size={14} /> Manage database
      </Link>
    </Panel>
  );
}

export default function DashboardPage() {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  // Bumped by a restore, which changes everything the page shows.
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    let live = true;
    Promise.allSettled([dashboardSummary(), portfolioValueHistory(), wishlistAlertCount(), listSupportedGames()]).then(
      ([summary, history, alerts, games]) => {
        if (!live) return;
        setLoaded({
          summary: summary.status === 'fulfilled' ? summary.value : null,
          error: summary.status === 'rejected' ? errorText(summary.reason) : '',
          history: history.status === 'fulfilled' ? history.value : [],
          alerts: alerts.status === 'fulfilled' ? alerts.value : 0,
          game: games.status === 'fulfilled' ? (games.value.find((g) => g.active) ?? null) : null,
        });
      },
    );
    return () => {
      live = false;
    };
  }, [generation]);

  const summary = loaded?.summary ?? null;
  return (
    <div className="flex h-full flex-col" data-page="dashboard">
      <PageHeader title="Dashboard" subtitle="Your collection and deck workshop at a glance" />
      <PageBody className="space-y-5">
        <ErrorBanner error={loaded?.error} />
        <RestoreFromCloudBanner onRestored={() => setGeneration((g) => g + 1)} />
        {!loaded && <Spinner label="Loading dashboard…" />}
        {summary && loaded && (
          <>
            <ActiveGameBanner game={loaded.game} />
            <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-4">
              <StatCard
                accent
                label="Collection Value"
                value={formatPrice(summary.collection_value_usd)}
                sub={`${formatCount(summary.cards_owned)} cards owned`}
              />
              <StatCard label="Unique Cards" value={formatCount(summary.unique_cards_owned)} sub="in collection" />
              <StatCard label="Decks" value={formatCount(summary.deck_count)} sub="built" />
              <StatCard
                label="Wishlist"
                value={formatCount(summary.wishlist_count)}
                sub={`${formatPrice(summary.wishlist_value_usd)} estimated`}
              />
            </div>
            <div className="grid items-start gap-4 lg:grid-cols-3">
              <RecentDecks summary={summary} />
              <div className="grid gap-4">
                <PortfolioTrend history={loaded.history} current={summary.collection_value_usd} />
                <Activity summary={summary} alerts={loaded.alerts} />
              </div>
            </div>
          </>
        )}
      </PageBody>
    </div>
  );
}
