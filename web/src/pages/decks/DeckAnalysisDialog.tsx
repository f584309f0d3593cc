// The "Analyze" dialog: the mana base, known combos in the deck and what to
// consider cutting — advice worked out from the loaded deck alone.

import type { DeckCard, DeckStats } from '../../host/types';
import { colourBalance, detectBuiltInCombos, structuralFlags } from '../../lib/deckAnalysis';
import { MTG_COLORS, Modal } from '../../ui/kit';

const OK = '#22c55e';
const SHORT = 'var(--game-accent-mtg)';

function Section(props: { title: string; children: React.ReactNode }) {
  return (
    <section className="space-y-2">
      <h3 className="text-xs font-semibold uppercase tracking-[0.12em] text-surface-muted">{props.title}</h3>
      {props.children}
    </section>
  );
}

export function DeckAnalysisDialog(props: { rows: readonly DeckCard[]; stats: DeckStats; format: string; onClose: () => void }) {
  const balance = colourBalance(props.rows, props.stats);
  const combos = detectBuiltInCombos(props.rows);
  const report = structuralFlags(props.rows, props.stats, props.format);
  const largest = Math.max(1, ...balance.rows.flatMap((r) => [r.pips, r.sources]));
  return (
    <Modal open onClose={props.onClose} title="Deck analysis" wide>
      <div className="space-y-6 text-sm">
        <Section title="Mana base">
          <p>
            {balance.lands} lands · {balance.totalSources} color sources vs {balance.totalPips} colored pips of demand.
          </p>
          {balance.rows.length === 0 ? (
            <p className="text-surface-muted">No colored mana requirements detected.</p>
          ) : (
            <>
              <div className="space-y-1.5">
                {balance.rows.map((r) => (
                  <div key={r.colour} className="grid grid-cols-[7rem_1fr_7rem] items-center gap-3 text-xs">
                    <span className="flex items-center gap-1.5">
                      <span className="inline-block h-2.5 w-2.5 rounded-full ring-1 ring-black/30" style={{ background: MTG_COLORS[r.colour].hex }} />
                      {r.name}
                    </span>
                    <div className="space-y-0.5">
                      <div className="h-1.5 rounded bg-surface-muted/50" style={{ width: `${(r.pips / largest) * 100}%` }} />
                      <div className="h-1.5 rounded" style={{ width: `${(r.sources / largest) * 100}%`, background: r.ok ? OK : SHORT }} />
                    </div>
                    <span className="text-right tabular-nums" style={{ color: r.ok ? OK : SHORT }}>
                      {r.sources} src / {r.pips} pip
                    </span>
                  </div>
                ))}
              </div>
              <p className="flex gap-4 text-2xs text-surface-muted">
                <span>
                  <span className="text-surface-muted/60">▮</span> demand (pips)
                </span>
                <span>
                  <span style={{ color: OK }}>▮</span> sources
                </span>
              </p>
            </>
          )}
        </Section>
        <Section title={`Combos detected (${combos.length})`}>
          {combos.length === 0 ? (
            <p className="text-surface-muted">No known combos found. (Detection covers a curated set of popular interactions.)</p>
          ) : (
            <ul className="space-y-2">
              {combos.map((c) => (
                <li key={c.pieces.join('+')}>
                  <div className="flex flex-wrap items-center gap-1">
                    {c.pieces.map((p, i) => (
                      <span key={p} className="flex items-center gap-1">
                        {i > 0 && <span className="text-surface-muted">+</span>}
                        <span className="chip">{p}</span>
                      </span>
                    ))}
                  </div>
                  <p className="mt-0.5 text-xs text-surface-muted">{c.result}</p>
                </li>
              ))}
            </ul>
          )}
        </Section>
        <Section title="What to consider cutting">
          <ul className="list-disc space-y-1 pl-5">
            {report.messages.map((m) => (
              <li key={m}>{m}</li>
            ))}
          </ul>
          {report.cuts.length > 0 && (
            <>
              <p className="text-xs text-surface-muted">Highest mana-value cards (cut candidates):</p>
              <div className="flex flex-wrap gap-1.5">
                {report.cuts.map((c) => (
                  <span key={c.name} className="chip">
                    {c.name} · {c.mv}
                  </span>
                ))}
              </div>
            </>
          )}
          <p className="text-2xs text-surface-muted">Heuristic guidance — use your judgment; synergy beats raw mana value.</p>
        </Section>
      </div>
    </Modal>
  );
}
