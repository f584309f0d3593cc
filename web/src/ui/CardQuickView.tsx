// The phone layout's card sheet: how many copies the user owns, what the card
// is worth, which decks may play it, whether it is wanted, where to buy it,
// and one tap to add a copy.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { ChevronRight, ExternalLink, Heart } from 'lucide-react';
import {
  addCollectionItem,
  addWishlistItem,
  listCollection,
  listDecks,
  listWishlist,
  removeWishlistItem,
} from '../host/commands';
import type { Card, CollectionItem, Deck, WishlistItem } from '../host/types';
import { tcgplayerSearchUrl } from '../lib/externalLinks';
import { formatPrice, legalityFor, rarityColors } from '../lib/formatting';
import { CardImage } from './CardImage';
import { openExternal } from './kit';
import { CardThumb } from './mobileKit';

/** Copies of any printing of the card (by oracle id), and how many of them are foil. */
export function ownedCopies(items: readonly CollectionItem[], oracleId: string): { qty: number; foil: number } {
  let qty = 0;
  let foil = 0;
  for (const i of items) {
    if (i.card.oracle_id !== oracleId) continue;
    qty += i.quantity;
    if (i.foil) foil += i.quantity;
  }
  return { qty, foil };
}

/** Decks whose format the card may be played in; a format its legalities don't name counts as allowed. */
export function fittingDecks(legalities: string | null, decks: readonly Deck[]): Deck[] {
  return decks.filter((d) => {
    const l = legalityFor(legalities, d.format);
    return l === undefined || l === 'legal' || l === 'restricted';
  });
}

export function ownedText(owned: { qty: number; foil: number } | null): string {
  if (!owned) return '…';
  if (owned.qty === 0) return 'Not in your collection';
  return owned.foil > 0 ? `${owned.qty} (${owned.foil} foil)` : String(owned.qty);
}

const empty = <T,>(work: Promise<T[]>) => work.catch(() => [] as T[]);

type WishState = 'unknown' | 'none' | WishlistItem;

function Row(props: { label: string; children: ReactNode; onClick?: () => void; name?: string }) {
  const body = (
    <>
      <span className="w-20 shrink-0 text-2xs font-semibold uppercase tracking-[0.12em] text-surface-muted">{props.label}</span>
      <span className="flex min-w-0 flex-1 items-center justify-end gap-1.5 text-right text-[15px]">{props.children}</span>
    </>
  );
  const cls = 'flex min-h-12 w-full items-center gap-3 border-b border-surface-border/60 px-1 text-left';
  if (!props.onClick) return <div className={cls}>{body}</div>;
  return (
    <button type="button" className={cls} aria-label={props.name} onClick={props.onClick}>
      {body}
    </button>
  );
}

export interface CardQuickViewProps {
  card: Card;
  focus?: boolean;
  onOpenDecks?: (decks: Deck[]) => void;
  /** Told after the view added a copy or changed the wishlist, so the page can reload. */
  onChanged?: () => void;
}

export function CardQuickView(props: CardQuickViewProps) {
  const { card, focus = false, onOpenDecks } = props;
  const changedRef = useRef(props.onChanged);
  changedRef.current = props.onChanged;
  const [owned, setOwned] = useState<{ qty: number; foil: number } | null>(null);
  const [fits, setFits] = useState<Deck[] | null>(null);
  const [wish, setWish] = useState<WishState>('unknown');
  const [busy, setBusy] = useState(false);
  const [added, setAdded] = useState(false);
  const busyRef = useRef(false);
  const cardRef = useRef(card);
  cardRef.current = card;

  const wishOf = (list: WishlistItem[], c: Card): WishState => list.find((w) => w.card.oracle_id === c.oracle_id) ?? 'none';

  const load = useCallback(async () => {
    const c = cardRef.current;
    const [items, decks, wishes] = await Promise.all([empty(listCollection(c.name)), empty(listDecks()), empty(listWishlist())]);
    if (cardRef.current.scryfall_id !== c.scryfall_id) return;
    setOwned(ownedCopies(items, c.oracle_id));
    setFits(fittingDecks(c.legalities, decks));
    setWish(wishOf(wishes, c));
  }, []);

  useEffect(() => {
    setOwned(null);
    setFits(null);
    setWish('unknown');
    load();
  }, [card.scryfall_id, load]);

  const run = async (work: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await work();
      changedRef.current?.();
    } catch {
      // The view keeps what it showed; the user may tap again.
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const toggleWish = () => {
    if (wish === 'unknown') return;
    run(async () => {
      if (wish !== 'none') {
        await removeWishlistItem(wish.id);
        setWish('none');
        return;
      }
      await addWishlistItem({ scryfall_id: card.scryfall_id, quantity: 1, foil: false });
      setWish(wishOf(await listWishlist(), card));
    });
  };

  const addOne = () =>
    run(async () => {
      await addCollectionItem({ scryfall_id: card.scryfall_id, quantity: 1, condition: 'NM', foil: false, language: 'en' });
      setAdded(true);
      await load();
    });

  const picture = card.image_normal ? 'normal' : 'small';
  const fitCount = fits?.length ?? 0;
  const canOpenDecks = !!onOpenDecks && fitCount > 0;

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="card-quick-view">
      <div className="min-h-0 flex-1 overflow-y-auto overscroll-contain px-4 pb-4">
        {focus && (
          <CardImage card={card} size={picture} preview={false} className="mx-auto mb-4 w-full max-w-[22rem] rounded-2xl" />
        )}
        <div className="flex items-start gap-3 pt-1">
          {!focus && <CardThumb card={card} className="w-14" />}
          <div className="min-w-0">
            <h2 className="font-display text-xl font-semibold leading-tight">{card.name}</h2>
            <p className="mt-1 text-sm text-surface-muted">
              {card.set_code?.toUpperCase()}
              {card.collector_number ? ` · #${card.collector_number}` : ''}
              {card.rarity && (
                <>
                  {' · '}
                  <span className={rarityColors[card.rarity] ?? ''}>{card.rarity}</span>
                </>
              )}
            </p>
          </div>
        </div>
        <div className="mt-3">
          <Row label="Owned">
            <span data-testid="quick-owned" className={owned?.qty ? 'font-semibold tabular-nums' : 'text-surface-muted'}>
              {ownedText(owned)}
            </span>
          </Row>
          <Row label="Value">
            <span className="tabular-nums">
              {formatPrice(card.usd)} <span className="text-surface-muted">·</span> {formatPrice(card.usd_foil)}{' '}
              <span className="text-surface-muted">foil</span>
            </span>
          </Row>
          <Row label="Fits" onClick={canOpenDecks ? () => onOpenDecks!(fits!) : undefined} name={canOpenDecks ? 'Show the decks it fits' : undefined}>
            <span className="tabular-nums">{fits ? `${fitCount} ${fitCount === 1 ? 'deck' : 'decks'}` : '…'}</span>
            {canOpenDecks && <ChevronRight size={17} className="text-surface-muted" />}
          </Row>
          <Row label="Wishlist" onClick={toggleWish} name={wish === 'unknown' ? undefined : wish === 'none' ? 'Add to wishlist' : 'Remove from wishlist'}>
            {wish === 'unknown' ? (
              '…'
            ) : wish === 'none' ? (
              <>
                <Heart size={17} className="text-surface-muted" /> Not listed
              </>
            ) : (
              <>
                <Heart size={17} className="fill-current text-rose-400" /> On it
              </>
            )}
          </Row>
          <Row label="Buy" onClick={() => openExternal(tcgplayerSearchUrl({ name: card.name, game: card.game })).catch(() => {})} name="Buy on TCGplayer">
            TCGplayer <ExternalLink size={15} className="text-surface-muted" />
          </Row>
        </div>
      </div>
      <div className="shrink-0 border-t border-surface-border/70 px-4 pt-3" style={{ paddingBottom: 'max(1rem, env(safe-area-inset-bottom))' }}>
        <button type="button" className="btn-primary min-h-12 w-full text-base" disabled={busy} onClick={addOne}>
          {added ? 'Added ✓' : '+ Add to collection'}
        </button>
      </div>
    </div>
  );
}
