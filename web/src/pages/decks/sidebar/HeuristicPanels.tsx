// The sidebar's Magic heuristics — mana demand against production, the curve
// per colour and legality across formats — and the colour distribution of any game.

import type { DeckCard, DeckStats } from '../../../host/types';
import {
  colourBalance,
  COLOUR_NAMES,
  CURVE_COLOURS,
  curveByColour,
  formatLegalityMatrix,
  manaBaseWarnings,
  type FormatLegality,
} from '../../../lib/deckAnalysis';
import { gameColorHex } from '../../../lib/games';
import { MTG_COLORS, Panel } from '../../../ui/kit';

const LEGALITY_NAMES_SHOWN = 12;
const percent = (value: number, total: number) => (total > 0 ? Math.round((value / total) * 100) : 0);

function ShareBar(props: { label: string; pct: number; colour: string; note: string }) {
  return (
    <div className="flex items-center gap-2 text-2xs text-surface-muted">
      <span className="w-16 shrink-0 tabular-nums">
        {props.label} {props.pct}%
      </span>
      <div className="h-1.5 flex-1 overflow-hidden rounded bg-surface-panel2">
        <div className="h-full" style={{ width: `${props.pct}%`, background: props.colour }} />
      </div>
      <span className="w-12 shrink-0 text-right tabular-nums">{props.note}</span>
    </div>
  );
}

export function ColourProductionPanel(props: { rows: readonly DeckCard[]; stats: DeckStats }) {
  const balance = colourBalance(props.rows, props.stats);
  if (balance.rows.length === 0) return null;
  const warnings = manaBaseWarnings(balance, props.stats.mainboard_cards, props.stats.legality.format);
  return (
    <Panel title="Color Cost & Production">
      {warnings.length > 0 && (
        <ul className="mb-3 space-y-1 text-xs text-amber-300" data-testid="mana-warnings">
          {warnings.map((w) => (
            <li key={w.text} className="flex gap-1.5">
              <span aria-hidden>⚠</span>
              <span>{w.text}</span>
            </li>
          ))}
        </ul>
      )}
      <div className="space-y-2.5">
        {balance.rows.map((r) => (
          <div key={r.colour}>
            <div className="mb-0.5 flex items-center gap-1.5 text-xs">
              <span className="inline-block h-2.5 w-2.5 rounded-full ring-1 ring-black/30" style={{ background: MTG_COLORS[r.colour].hex }} />
              {r.name}
              {!r.ok && (
                <span className="text-2xs text-amber-300" title="Fewer sources than this color's pip demand suggests">
                  under-sourced
                </span>
              )}
            </div>
            <ShareBar label="Cost" pct={percent(r.pips, balance.totalPips)} colour={MTG_COLORS[r.colour].hex} note={`${r.pips} pips`} />
            <ShareBar label="Prod" pct={percent(r.sources, balance.totalSources)} colour={r.ok ? '#22c55e' : '#f59e0b'} note={`${r.sources} src`} />
          </div>
        ))}
      </div>
      <p className="mt-3 text-2xs text-surface-muted">Colored pips your spells demand vs. sources that produce each color.</p>
    </Panel>
  );
}

const BUCKETS = ['0', '1', '2', '3', '4', '5', '6', '7+'];

export function CurveByColourPanel(props: { rows: readonly DeckCard[] }) {
  const curve = curveByColour(props.rows);
  const shown = CURVE_COLOURS.filter((c) => curve[c].some((n) => n > 0));
  if (shown.length === 0) return null;
  return (
    <Panel title="Mana Curve by Color">
      <div className="grid grid-cols-2 gap-3">
        {shown.map((c) => {
          const largest = Math.max(1, ...curve[c]);
          return (
            <div key={c}>
              <div className="mb-1 text-2xs text-surface-muted">{COLOUR_NAMES[c]} spells</div>
              <div className="flex h-[32px] items-end gap-0.5">
                {curve[c].map((n, i) => (
                  <div
                    key={i}
                    title={`${n} at MV ${BUCKETS[i]}`}
                    className="flex-1 rounded-t-sm"
                    style={{
                      height: n > 0 ? Math.max(2, Math.round((n / largest) * 30)) : 0,
                      minHeight: n > 0 ? undefined : 1,
                      background: MTG_COLORS[c].hex,
                      opacity: n > 0 ? 0.85 : 0.12,
                    }}
                  />
                ))}
              </div>
            </div>
          );
        })}
      </div>
    </Panel>
  );
}

export function DistributionPanel(props: { stats: DeckStats; game: string; colourLabel: string; isMtg: boolean }) {
  const entries = props.isMtg
    ? (['W', 'U', 'B', 'R', 'G', 'C'] as const).map((c) => ({
        key: c,
        label: COLOUR_NAMES[c],
        value: props.stats.color_distribution?.[c.toLowerCase()] ?? 0,
        colour: MTG_COLORS[c].hex,
      }))
    : Object.entries(props.stats.ink_distribution ?? {}).map(([name, value]) => ({
        key: name,
        label: name,
        value,
        colour: gameColorHex(props.game, name),
      }));
  const largest = Math.max(1, ...entries.map((e) => e.value));
  return (
    <Panel title={`${props.colourLabel} Distribution`}>
      {entries.length === 0 ? (
        <p className="text-sm text-surface-muted">No cards yet.</p>
      ) : (
        <div className="space-y-1.5" data-testid="colour-distribution">
          {entries.map((e) => (
            <div key={e.key} className="flex items-center gap-2 text-xs">
              <span className="w-20 shrink-0 truncate text-surface-muted">{e.label}</span>
              <div className="h-2 flex-1 overflow-hidden rounded bg-surface-panel2">
                <div className="h-full rounded" style={{ width: `${(e.value / largest) * 100}%`, background: e.colour }} />
              </div>
              <span className="w-8 shrink-0 text-right tabular-nums">{e.value}</span>
            </div>
          ))}
        </div>
      )}
    </Panel>
  );
}

export function legalityTooltip(f: FormatLegality): string {
  if (f.legal) return `Legal in ${f.label}`;
  const names = f.illegal.slice(0, LEGALITY_NAMES_SHOWN).join(', ') + (f.illegal.length > LEGALITY_NAMES_SHOWN ? ', …' : '');
  return `Not legal in ${f.label} — ${f.illegal.length} card(s): ${names}`;
}

export function FormatLegalityPanel(props: { rows: readonly DeckCard[] }) {
  const matrix = formatLegalityMatrix(props.rows);
  return (
    <Panel title="Format Legality">
      <div className="grid grid-cols-2 gap-1.5" data-testid="format-legality">
        {matrix.map((f) => (
          <div
            key={f.format}
            title={legalityTooltip(f)}
            data-format={f.format}
            className="flex items-center justify-between rounded-md border border-surface-border/60 px-2 py-1 text-xs"
          >
            <span>{f.label}</span>
            <span className={f.legal ? 'text-emerald-400' : 'text-rose-400'}>{f.legal ? '✓' : `✕ ${f.illegal.length}`}</span>
          </div>
        ))}
      </div>
      <p className="mt-3 text-2xs text-surface-muted">
        Card-legality only (banned / not legal). Hover a format to see the cards holding it back. Deck-size &amp; singleton rules are checked above.
      </p>
    </Panel>
  );
}
