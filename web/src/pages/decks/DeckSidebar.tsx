// The deck editor's right-hand column: what the collection covers, the host's
// statistics and validation beside the interface's own heuristics, and the
// cards per group.

import type { DeckCard, DeckStats } from '../../host/types';
import { formatCount, formatPrice } from '../../lib/formatting';
import { gameTraits as traitsOf } from '../../lib/games';
import { Badge, ColorDots, Panel } from '../../ui/kit';
import { BuildabilityPanel } from './sidebar/BuildabilityPanel';
import { DeckQuantityChart, type DeckFocus } from './sidebar/DeckQuantityChart';
import { ColourProductionPanel, CurveByColourPanel, DistributionPanel, FormatLegalityPanel } from './sidebar/HeuristicPanels';

const CURVE_LABELS = ['0', '1', '2', '3', '4', '5', '6', '7+'];
const BAR_HEIGHT = 92;

function Stat(props: { label: string; value: React.ReactNode }) {
  return (
    <div>
      <div className="text-2xs uppercase tracking-wide text-surface-muted">{props.label}</div>
      <div className="font-display text-base font-semibold tabular-nums">{props.value}</div>
    </div>
  );
}

export interface DeckSidebarProps {
  deckId: number;
  /** Changes whenever the deck does, so that buildability is measured again. */
  version: string;
  stats: DeckStats;
  game: string;
  rows: readonly DeckCard[];
  focus?: DeckFocus;
  onFocus: (mode: string, label: string) => void;
}

export function DeckSidebar(props: DeckSidebarProps) {
  // Not a scroll anchor: the measures below arrive late and change height, and the page must
  // not scroll under the user (an open menu closes on scrolling).
  return (
    <aside className="space-y-4 [overflow-anchor:none]" aria-label="Deck statistics">
      <BuildabilityPanel deckId={props.deckId} version={props.version} />
      <DeckStatsPanel stats={props.stats} game={props.game} rows={props.rows} />
      <DeckQuantityChart rows={props.rows} focus={props.focus} onFocus={props.onFocus} />
    </aside>
  );
}

export function DeckStatsPanel(props: { stats: DeckStats; game: string; rows: readonly DeckCard[] }) {
  const { stats, rows } = props;
  const magicRows = traitsOf(props.game).isMtg && rows.length > 0;
  const traits = traitsOf(props.game);
  const curve = stats.mana_curve ?? [];
  const largest = Math.max(1, ...curve);
  const legality = stats.legality;
  return (
    <>
      <Panel title="Overview">
        <div className="grid grid-cols-2 gap-3">
          <Stat label="Total" value={formatCount(stats.total_cards)} />
          <Stat label="Mainboard" value={formatCount(stats.mainboard_cards)} />
          {traits.isMtg && (
            <>
              <Stat label="Lands" value={formatCount(stats.land_count)} />
              <Stat label="Creatures" value={formatCount(stats.creature_count)} />
              <Stat label="Non-creature" value={formatCount(stats.noncreature_count)} />
            </>
          )}
          {traits.hasCurve && <Stat label={`Avg ${traits.costLabel.toLowerCase()}`} value={stats.average_mana_value.toFixed(2)} />}
          {traits.isMtg && <Stat label="Color identity" value={<ColorDots colors={stats.color_identity} />} />}
          <Stat label="Est. value" value={formatPrice(stats.estimated_value_usd)} />
        </div>
      </Panel>
      {traits.hasCurve && (
        <Panel title={`${traits.costLabel} Curve`}>
          <div className="flex h-[120px] items-end gap-1.5">
            {CURVE_LABELS.map((label, i) => {
              const count = curve[i] ?? 0;
              return (
                <div key={label} className="flex flex-1 flex-col items-center gap-1" title={`${count} card(s)`}>
                  <span className="text-2xs tabular-nums text-surface-muted">{count || ''}</span>
                  <div className="w-full rounded-t bg-prism/70" style={{ height: Math.round((count / largest) * BAR_HEIGHT) }} />
                  <span className="text-2xs text-surface-muted">{label}</span>
                </div>
              );
            })}
          </div>
        </Panel>
      )}
      {magicRows && <ColourProductionPanel rows={rows} stats={stats} />}
      {magicRows && <CurveByColourPanel rows={rows} />}
      <DistributionPanel stats={stats} game={props.game} colourLabel={traits.colorLabel} isMtg={traits.isMtg} />
      {traits.isMtg && stats.power && (
        <Panel title="Power Estimate">
          <div className="flex items-baseline gap-2">
            <span className="font-display text-3xl font-semibold">{stats.power.bracket}</span>
            <span className="text-surface-muted">/ 5</span>
            <Badge tone={stats.power.bracket >= 4 ? 'warn' : 'default'}>{stats.power.label}</Badge>
          </div>
          <div className="mt-2 h-1.5 overflow-hidden rounded bg-surface-panel2">
            <div className="h-full bg-prism" style={{ width: `${(stats.power.bracket / 5) * 100}%` }} />
          </div>
          {stats.power.signals.length > 0 && (
            <ul className="mt-2 list-disc space-y-0.5 pl-4 text-xs text-surface-muted">
              {stats.power.signals.map((s) => (
                <li key={s}>{s}</li>
              ))}
            </ul>
          )}
          <p className="mt-3 text-2xs text-surface-muted">
            Game changers are marked with a bolt and a gold border in the deck. This is a heuristic from deck composition — a conversation
            starter, not a verdict.
          </p>
        </Panel>
      )}
      <Panel title="Legality">
        <div className="flex items-center gap-2" data-testid="deck-legality">
          <Badge tone={legality.is_legal ? 'good' : 'bad'}>{legality.is_legal ? 'Legal' : 'Not legal'}</Badge>
          <span className="text-sm text-surface-muted">{legality.format}</span>
        </div>
        {legality.messages.length > 0 && (
          <ul className="mt-2 space-y-1 text-sm" data-testid="deck-messages">
            {legality.messages.map((m) => (
              <li key={m} className="selectable">
                {m}
              </li>
            ))}
          </ul>
        )}
        <p className="mt-3 text-2xs text-surface-muted">
          {traits.isMtg
            ? 'Checks card legality, deck size, copy limits & Commander color identity using Scryfall legality data.'
            : "Checks deck size and copy limits for this game's constructed rules."}
        </p>
      </Panel>
      {magicRows && <FormatLegalityPanel rows={rows} />}
    </>
  );
}
