// One card in a dialog: its picture, prices and trend, marketplaces and other
// printings on the left; text, stats, game attributes, related cards,
// rulings, legality and the add-to-collection, wishlist and deck box on the right.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Shield, Swords } from 'lucide-react';
import { errorText } from '../host/bridge';
import {
  addCollectionItem,
  addWishlistItem,
  cardRulings,
  getCard,
  getPrintings,
  incrementDeckCard,
  listDecks,
  priceHistoryFor,
  relatedCards,
} from '../host/commands';
import type { Card, CardRuling, Deck, PricePoint, RelatedCard } from '../host/types';
import { notifyDataChanged } from '../lib/dataEvents';
import { cardmarketSearchUrl, tcgplayerSearchUrl } from '../lib/externalLinks';
import { formatPrice, parseLegalities, rarityColors } from '../lib/formatting';
import { boardForCard, gameColorHex } from '../lib/games';
import { conditionCodes } from '../lib/cardMenus';
import { CardImage } from './CardImage';
import { Badge, ManaCost, openExternal, type BadgeTone } from './kit';
import { LineChart } from './LineChart';
import { toast } from './toast';

export const CONFIRMATION_MS = 1800;

const LEGALITY_FORMATS = ['standard', 'pioneer', 'modern', 'legacy', 'vintage', 'commander', 'pauper'];

export interface LegalityBadge {
  label: string;
  tone: BadgeTone;
}

export function legalityBadges(legalities: string | null | undefined): LegalityBadge[] {
  return parseLegalities(legalities)
    .filter((l) => LEGALITY_FORMATS.includes(l.format))
    .map(({ format, legality }) => {
      const suffix =
        legality === 'banned' ? ' · banned' : legality === 'restricted' ? ' · restricted' : legality === 'not_legal' ? ' · —' : '';
      const tone: BadgeTone =
        legality === 'legal' ? 'good' : legality === 'banned' ? 'bad' : legality === 'restricted' ? 'warn' : 'default';
      return { label: format.charAt(0).toUpperCase() + format.slice(1) + suffix, tone };
    });
}

/** The trend over the priced history points: chart points and the change in per cent, or null below two points. */
export function priceTrend(history: readonly PricePoint[]) {
  const priced = history.filter((p): p is PricePoint & { usd: number } => typeof p.usd === 'number');
  if (priced.length < 2) return null;
  const first = priced[0].usd;
  const last = priced[priced.length - 1].usd;
  const change = first > 0 ? ((last - first) / first) * 100 : 0;
  return {
    points: priced.map((p) => ({ label: p.captured_at.slice(5, 10), value: p.usd })),
    change,
    text: `${change >= 0 ? '+' : ''}${change.toFixed(1)}%`,
  };
}

/** The board choices of the action box for a game. */
export function boardChoices(game: string): { key: string; label: string }[] {
  const out = [{ key: 'mainboard', label: 'Main' }];
  if (game === 'yugioh') out.push({ key: 'extra', label: 'Extra' });
  out.push({ key: 'sideboard', label: 'Side' });
  if (game !== 'yugioh') out.push({ key: 'maybeboard', label: 'Maybe' });
  if (game === 'mtg') out.push({ key: 'commander', label: 'Commander' });
  return out;
}

interface Extra {
  power: string | null;
  toughness: string | null;
  loyalty: string | null;
  game: string | null;
  attributes: string | null;
}

const NO_EXTRA: Extra = { power: null, toughness: null, loyalty: null, game: null, attributes: null };

function readAttributes(text: string | null): Record<string, unknown> {
  if (!text) return {};
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const present = (v: unknown) => v !== undefined && v !== null && v !== '';
const asText = (v: unknown) => (typeof v === 'string' ? v : String(v));

function Chip(props: { children: ReactNode; title?: string; dot?: string; className?: string }) {
  return (
    <span className={`chip ${props.className ?? ''}`} title={props.title}>
      {props.dot && <span className="h-2.5 w-2.5 rounded-full ring-1 ring-black/30" style={{ background: props.dot }} />}
      {props.children}
    </span>
  );
}

function AttributePanel(props: { game: string; attributes: string | null }) {
  const a = readAttributes(props.attributes);
  const chips: ReactNode[] = [];
  let footer: string | null = null;
  if (props.game === 'lorcana') {
    const inks = Array.isArray(a.inks) ? a.inks.map(asText) : typeof a.ink === 'string' ? [a.ink] : [];
    for (const ink of inks) chips.push(<Chip key={`ink-${ink}`} dot={gameColorHex('lorcana', ink)}>{ink}</Chip>);
    if (a.inkwell === true) chips.push(<Chip key="inkwell" title="Can be put into the inkwell for ink">◈ Inkwell</Chip>);
    if (a.inkwell === false) chips.push(<Chip key="inkwell" title="Cannot be inked">Non-inkable</Chip>);
    if (present(a.strength))
      chips.push(<Chip key="str" title="Strength"><Swords size={12} /> {asText(a.strength)}</Chip>);
    if (present(a.willpower))
      chips.push(<Chip key="will" title="Willpower"><Shield size={12} /> {asText(a.willpower)}</Chip>);
    if (present(a.lore)) chips.push(<Chip key="lore" title="Lore">◆ {asText(a.lore)}</Chip>);
    if (present(a.move_cost)) chips.push(<Chip key="move" title="Move cost">Move {asText(a.move_cost)}</Chip>);
    if (Array.isArray(a.classifications) && a.classifications.length > 0) footer = a.classifications.map(asText).join(' · ');
  } else if (props.game === 'pokemon') {
    if (present(a.hp)) chips.push(<Chip key="hp" title="Hit points">HP {asText(a.hp)}</Chip>);
    if (Array.isArray(a.types))
      for (const t of a.types.map(asText)) chips.push(<Chip key={`t-${t}`} dot={gameColorHex('pokemon', t)}>{t}</Chip>);
    if (Array.isArray(a.retreat_cost))
      chips.push(<Chip key="retreat" title="Retreat cost">Retreat {a.retreat_cost.length}</Chip>);
    if (present(a.evolves_from)) chips.push(<Chip key="evo">Evolves from {asText(a.evolves_from)}</Chip>);
    if (Array.isArray(a.weaknesses) && a.weaknesses.length > 0) {
      const parts = a.weaknesses.map((w) => {
        const r = (w ?? {}) as Record<string, unknown>;
        return `${asText(r.type ?? '')} ${asText(r.value ?? '')}`.trim();
      });
      footer = `Weakness: ${parts.join(', ')}`;
    }
  } else if (props.game === 'yugioh') {
    if (present(a.attribute))
      chips.push(<Chip key="attr" dot={gameColorHex('yugioh', asText(a.attribute))}>{asText(a.attribute)}</Chip>);
    if (present(a.level)) chips.push(<Chip key="level" title="Level / Rank">★ {asText(a.level)}</Chip>);
    if (present(a.linkval)) chips.push(<Chip key="link" title="Link rating">LINK-{asText(a.linkval)}</Chip>);
    if (present(a.atk)) chips.push(<Chip key="atk">ATK {asText(a.atk)}</Chip>);
    if (present(a.def)) chips.push(<Chip key="def">DEF {asText(a.def)}</Chip>);
    const ban = (a.banlist_info ?? {}) as Record<string, unknown>;
    if (present(ban.ban_tcg))
      chips.push(
        <Chip key="ban" className="border-red-500/40 bg-red-500/10 text-red-300">
          {asText(ban.ban_tcg)}
        </Chip>,
      );
    const line = [present(a.race) ? asText(a.race) : null, present(a.archetype) ? `${asText(a.archetype)} archetype` : null]
      .filter(Boolean)
      .join(' · ');
    if (line) footer = line;
  } else {
    return null;
  }
  if (chips.length === 0 && !footer) return null;
  return (
    <div className="rounded-lg border border-surface-border bg-surface-panel2/60 p-3" data-testid="card-attributes">
      {chips.length > 0 && <div className="flex flex-wrap gap-1.5">{chips}</div>}
      {footer && <div className={`text-xs text-surface-muted ${chips.length > 0 ? 'mt-2' : ''}`}>{footer}</div>}
    </div>
  );
}

export interface CardDetailProps {
  card: Card;
  onClose: () => void;
}

export function CardDetail({ card, onClose }: CardDetailProps) {
  const [shown, setShown] = useState<Card>(card);
  const [printings, setPrintings] = useState<Card[]>([]);
  const [related, setRelated] = useState<RelatedCard[]>([]);
  const [rulings, setRulings] = useState<CardRuling[] | null>(null);
  const [rulingsLoading, setRulingsLoading] = useState(false);
  const [history, setHistory] = useState<PricePoint[]>([]);
  const [extra, setExtra] = useState<Extra>(NO_EXTRA);
  const [decks, setDecks] = useState<Deck[]>([]);
  const [quantity, setQuantity] = useState('1');
  const [condition, setCondition] = useState<string>('NM');
  const [foil, setFoil] = useState(false);
  const [deckId, setDeckId] = useState('');
  const [board, setBoard] = useState('mainboard');
  const [message, setMessage] = useState('');
  const messageTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => setShown(card), [card]);

  const oracleId = card.oracle_id;
  useEffect(() => {
    let current = true;
    setRulings(null);
    setPrintings([]);
    setRelated([]);
    listDecks().then((list) => current && setDecks([...list].sort((a, b) => a.name.localeCompare(b.name))), () => {});
    if (oracleId) {
      getPrintings(oracleId).then((list) => current && setPrintings(list), () => {});
      relatedCards(oracleId).then((list) => current && setRelated(list), () => {});
    }
    return () => {
      current = false;
    };
  }, [oracleId]);

  const shownId = shown.scryfall_id;
  useEffect(() => {
    let current = true;
    setHistory([]);
    setExtra(NO_EXTRA);
    priceHistoryFor(shownId).then((points) => current && setHistory(points), () => {});
    getCard(shownId).then(
      (full) =>
        current &&
        setExtra({
          power: full.power,
          toughness: full.toughness,
          loyalty: full.loyalty,
          game: full.game,
          attributes: full.attributes,
        }),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [shownId]);

  useEffect(() => () => clearTimeout(messageTimer.current), []);

  const confirm = useCallback((text: string) => {
    clearTimeout(messageTimer.current);
    setMessage(text);
    messageTimer.current = setTimeout(() => setMessage(''), CONFIRMATION_MS);
  }, []);

  const game = extra.game ?? 'mtg';
  const isMtg = game === 'mtg';
  const count = Math.max(1, Math.floor(Number(quantity)) || 1);
  const trend = priceTrend(history);
  const badges = legalityBadges(card.legalities);

  const addToCollection = () =>
    addCollectionItem({
      scryfall_id: shown.scryfall_id,
      quantity: count,
      condition,
      foil,
      purchase_price: foil ? shown.usd_foil : shown.usd,
    }).then(
      () => {
        confirm('Added to collection');
        notifyDataChanged('collection');
      },
      (err) => toast(errorText(err), 'error'),
    );
  const addToWishlist = () =>
    addWishlistItem({ scryfall_id: shown.scryfall_id, quantity: count, foil }).then(
      () => {
        confirm('Added to wishlist');
        notifyDataChanged('wishlist');
      },
      (err) => toast(errorText(err), 'error'),
    );
  // Adds to what the deck already holds: a 4-of with "1" chosen becomes five, never one.
  const addToDeck = () => {
    if (!deckId) return;
    incrementDeckCard(Number(deckId), shown.scryfall_id, boardForCard(game, card.type_line, board), count).then(
      () => confirm('Added to deck'),
      (err) => toast(errorText(err), 'error'),
    );
  };

  const loadRulings = () => {
    setRulingsLoading(true);
    cardRulings(shown.scryfall_id)
      .then(setRulings, () => setRulings([]))
      .finally(() => setRulingsLoading(false));
  };

  const links = { name: card.name, game: extra.game };
  return (
    // One column in a phone-wide window, where beside the picture the details had a few letters a line.
    <div className="grid grid-cols-1 gap-6 sm:grid-cols-[240px_minmax(0,1fr)]" data-testid="card-detail">
      <div className="flex min-w-0 flex-col gap-3">
        <CardImage card={shown} size="normal" preview={false} className="shadow-panel" />
        <div className="grid grid-cols-2 gap-2 text-center">
          <div className="rounded-lg border border-surface-border bg-surface-panel2/60 px-2 py-1.5">
            <div className="text-3xs uppercase tracking-wider text-surface-faint">Non-foil</div>
            <div className="font-display text-sm font-semibold tabular-nums" data-testid="price-plain">
              {formatPrice(shown.usd)}
            </div>
          </div>
          <div className="rounded-lg border border-surface-border bg-surface-panel2/60 px-2 py-1.5">
            <div className="text-3xs uppercase tracking-wider text-surface-faint">Foil</div>
            <div className="font-display text-sm font-semibold tabular-nums" data-testid="price-foil">
              {formatPrice(shown.usd_foil)}
            </div>
          </div>
        </div>
        {trend && (
          <div data-testid="price-trend">
            <div className="mb-1 flex items-center justify-between text-xs">
              <span className="text-surface-muted">Price trend</span>
              <span className={trend.change >= 0 ? 'text-emerald-300' : 'text-red-300'}>{trend.text}</span>
            </div>
            <LineChart points={trend.points} height={120} format={formatPrice} />
          </div>
        )}
        <div className="grid grid-cols-2 gap-2">
          <button
            type="button"
            className="btn-ghost px-2 py-1.5 text-xs"
            title="Search this card on TCGplayer"
            onClick={() => openExternal(tcgplayerSearchUrl(links)).catch(() => {})}
          >
            Buy · TCGplayer
          </button>
          <button
            type="button"
            className="btn-ghost px-2 py-1.5 text-xs"
            title="Search this card on Cardmarket"
            onClick={() => openExternal(cardmarketSearchUrl(links)).catch(() => {})}
          >
            Cardmarket
          </button>
        </div>
        {printings.length > 1 && (
          <div>
            <div className="mb-1.5 text-xs font-semibold uppercase tracking-[0.12em] text-surface-muted">
              Printings ({printings.length})
            </div>
            <div className="flex gap-1.5 overflow-x-auto pb-1.5" data-testid="printings">
              {printings.map((p) => (
                <button
                  key={p.scryfall_id}
                  type="button"
                  title={`${p.set_name || p.set_code || ''} #${p.collector_number ?? ''}`}
                  onClick={() => setShown(p)}
                  aria-pressed={p.scryfall_id === shown.scryfall_id}
                  className={`w-[52px] shrink-0 rounded-[5px] ${
                    p.scryfall_id === shown.scryfall_id ? 'ring-2 ring-prism' : 'opacity-80 hover:opacity-100'
                  }`}
                >
                  <CardImage card={p} size="small" />
                </button>
              ))}
            </div>
          </div>
        )}
      </div>

      <div className="selectable flex min-w-0 flex-col gap-3.5">
        <div className="flex flex-wrap items-center gap-2">
          {isMtg && <ManaCost cost={card.mana_cost} />}
          {game === 'lorcana' && <Chip title="Ink cost">◈ {card.cmc}</Chip>}
          {shown.rarity && (
            <span className={`text-xs font-medium capitalize ${rarityColors[shown.rarity] ?? 'text-surface-muted'}`}>
              {shown.rarity.replace(/_/g, ' ')}
            </span>
          )}
          <Badge>{shown.set_name || shown.set_code}</Badge>
          {shown.collector_number && <Badge>#{shown.collector_number}</Badge>}
        </div>
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <span className="font-medium">{card.type_line}</span>
          {isMtg && extra.power !== null && extra.toughness !== null && (
            <Chip>
              {extra.power}/{extra.toughness}
            </Chip>
          )}
          {extra.loyalty !== null && <Chip>✦ {extra.loyalty}</Chip>}
        </div>
        <AttributePanel game={game} attributes={extra.attributes} />
        {card.oracle_text && (
          <p className="whitespace-pre-line rounded-lg border border-surface-border/70 bg-surface-panel2/40 p-3 text-sm leading-relaxed">
            {card.oracle_text}
          </p>
        )}
        {isMtg && related.length > 0 && (
          <div>
            <div className="mb-1.5 text-xs font-semibold uppercase tracking-[0.12em] text-surface-muted">Related cards</div>
            <div className="flex flex-wrap gap-1.5">
              {related.map((r) => (
                <span
                  key={`${r.name}-${r.component}`}
                  className="chip"
                  title={r.type_line ?? undefined}
                  data-card-image={r.image_small ?? undefined}
                  data-card-id={r.scryfall_id ?? undefined}
                >
                  <span className="text-surface-text">{r.name}</span>
                  <span className="text-surface-faint">{r.component.replace(/_/g, ' ')}</span>
                </span>
              ))}
            </div>
          </div>
        )}
        {isMtg && (
          <div data-testid="rulings">
            {rulings === null ? (
              <button
                type="button"
                className="text-sm text-prism underline-offset-2 hover:underline disabled:opacity-60"
                disabled={rulingsLoading}
                onClick={loadRulings}
              >
                {rulingsLoading ? 'Loading rulings…' : 'Show rulings'}
              </button>
            ) : rulings.length === 0 ? (
              <p className="text-sm text-surface-muted">No rulings found (or offline).</p>
            ) : (
              <div>
                <div className="mb-1.5 text-xs font-semibold uppercase tracking-[0.12em] text-surface-muted">
                  Rulings ({rulings.length})
                </div>
                <ul className="flex max-h-48 flex-col gap-2 overflow-y-auto pr-1 text-sm">
                  {rulings.map((r, i) => (
                    <li key={i} className="leading-relaxed">
                      <span className="mr-2 font-mono text-2xs text-surface-faint">{r.published_at}</span>
                      {r.comment}
                    </li>
                  ))}
                </ul>
              </div>
            )}
          </div>
        )}
        {badges.length > 0 && (
          <div className="flex flex-wrap gap-1.5" data-testid="legalities">
            {badges.map((b) => (
              <Badge key={b.label} tone={b.tone}>
                {b.label}
              </Badge>
            ))}
          </div>
        )}

        <div className="rounded-xl border border-surface-border bg-surface-panel2/50 p-3.5" data-testid="card-actions">
          <div className="flex flex-wrap items-end gap-2.5">
            <label className="flex flex-col gap-1 text-2xs uppercase tracking-wider text-surface-faint">
              Qty
              <input
                type="number"
                min={1}
                className="input w-20 py-1.5"
                value={quantity}
                onChange={(e) => setQuantity(e.target.value)}
                aria-label="Quantity"
              />
            </label>
            <label className="flex flex-col gap-1 text-2xs uppercase tracking-wider text-surface-faint">
              Condition
              <select className="input w-24 py-1.5" value={condition} onChange={(e) => setCondition(e.target.value)} aria-label="Condition">
                {conditionCodes.map((c) => (
                  <option key={c}>{c}</option>
                ))}
              </select>
            </label>
            <label className="mb-2 flex items-center gap-2 text-sm">
              <input type="checkbox" checked={foil} onChange={(e) => setFoil(e.target.checked)} className="accent-[#7cf3e3]" />
              Foil
            </label>
          </div>
          <div className="mt-3 grid grid-cols-2 gap-2">
            <button type="button" className="btn-primary py-1.5" onClick={addToCollection}>
              + Collection
            </button>
            <button type="button" className="btn-ghost py-1.5" onClick={addToWishlist}>
              + Wishlist
            </button>
          </div>
          <div className="mt-3 flex flex-wrap items-center gap-2.5 border-t border-surface-border/70 pt-3">
            <select className="input min-w-0 flex-1 py-1.5" value={deckId} onChange={(e) => setDeckId(e.target.value)} aria-label="Deck">
              <option value="">Select deck…</option>
              {decks.map((d) => (
                <option key={d.id} value={d.id}>
                  {d.name}
                </option>
              ))}
            </select>
            <select className="input w-32 py-1.5" value={board} onChange={(e) => setBoard(e.target.value)} aria-label="Board">
              {boardChoices(game).map((b) => (
                <option key={b.key} value={b.key}>
                  {b.label}
                </option>
              ))}
            </select>
            <button type="button" className="btn-ghost py-1.5" disabled={!deckId} onClick={addToDeck}>
              + Deck
            </button>
          </div>
        </div>
        <div className="flex items-center justify-between text-sm">
          <span className="text-emerald-300" role="status">
            {message && `✓ ${message}`}
          </span>
          <button type="button" className="text-surface-muted underline-offset-2 hover:text-surface-text hover:underline" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

