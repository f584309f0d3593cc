// The front of the local storefront: a buy-and-sell simulation kept in the
// user's own database, with no network and no payment. Storefront, the
// user's own listings, the cart, orders and messages with sellers. Store
// amounts are US dollars by nature and always print as dollars.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { ExternalLink, Mail, Minus, Plus, ShoppingCart, Sparkles, X } from 'lucide-react';
import { errorText } from '../host/bridge';
import {
  addToCart,
  checkout,
  clearCart,
  createListing,
  deleteListing,
  getCart,
  getThread,
  listCollection,
  listConversations,
  listListings,
  listOrders,
  marketplaceOverview,
  messageSeller,
  publishListing,
  removeCartItem,
  seedDemoMarketplace,
  sendMessage,
  storefrontListings,
  unreadMessageCount,
  updateCartItem,
} from '../host/commands';
import type {
  Card,
  Cart,
  CollectionItem,
  MarketplaceOverview,
  MyListing,
  Order,
  StoreConversation,
  StorefrontListing,
  ThreadMessage,
} from '../host/types';
import { cardRecord } from '../lib/cardRecord';
import { cardmarketSearchUrl, tcgplayerMassEntryUrl, tcgplayerSearchUrl } from '../lib/externalLinks';
import { formatCount, formatDate, formatUsd } from '../lib/formatting';
import { storedActiveGame } from '../lib/games';
import { CardImage } from '../ui/CardImage';
import { CardSearch } from '../ui/CardSearch';
import { Badge, EmptyState, ErrorBanner, Modal, openExternal, PageBody, PageHeader, Panel, Spinner, StatCard } from '../ui/kit';

export type MarketTab = 'storefront' | 'listings' | 'cart' | 'orders' | 'messages';

export const SUCCESS_MS = 2500;
/** Storefront listings asked for at a time; a big store loads as the buyer scrolls. */
export const STOREFRONT_PAGE = 60;
export const CONDITIONS = ['NM', 'LP', 'MP', 'HP', 'DMG'];

/** A listing as a card record for its picture. */
export function listingCard(l: Pick<StorefrontListing, 'scryfall_id' | 'set_code' | 'card_name' | 'image_small' | 'price'>): Card {
  return cardRecord({
    scryfall_id: l.scryfall_id,
    name: l.card_name || 'Card',
    set_code: l.set_code,
    image_small: l.image_small,
    image_normal: l.image_small,
    usd: l.price,
  });
}

/** A typed price: a finite number above 0, or null. */
export function parseDraftPrice(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/**
 * Why adding one more copy of a storefront listing would add nothing: the
 * cart already holds all it has left (the host holds a line at the stock).
 * Null when there is room.
 */
export function cartHoldsAll(cart: Cart | null, listing: StorefrontListing): string | null {
  const line = cart?.lines.find((c) => c.listing_id === listing.id);
  if (!line || line.quantity < listing.quantity) return null;
  const name = listing.card_name || 'Card';
  return listing.quantity === 1
    ? `Your cart already holds the last copy of ${name}.`
    : `Your cart already holds all ${formatCount(listing.quantity)} copies of ${name}.`;
}

interface StoreData {
  overview: MarketplaceOverview | null;
  storefront: StorefrontListing[];
  /** Where the storefront goes on beyond the listings shown, or null at its end. */
  storefrontNext: string | null;
  listings: MyListing[];
  cart: Cart | null;
  orders: Order[];
  conversations: StoreConversation[];
  unread: number;
}

const NOTHING: StoreData = { overview: null, storefront: [], storefrontNext: null, listings: [], cart: null, orders: [], conversations: [], unread: 0 };

function TabButton(props: { id: MarketTab; current: MarketTab; onPick: (t: MarketTab) => void; children: ReactNode }) {
  const on = props.id === props.current;
  return (
    <button
      type="button"
      role="tab"
      aria-selected={on}
      onClick={() => props.onPick(props.id)}
      className={`-mb-px whitespace-nowrap border-b-2 px-4 py-2.5 text-sm transition-colors ${
        on ? 'border-prism font-semibold text-surface-text' : 'border-transparent text-surface-muted hover:text-surface-text'
      }`}
    >
      {props.children}
    </button>
  );
}

/** Calls `onSeen` whenever the element scrolls into view, while `active`. */
function useWhenSeen(onSeen: () => void, active: boolean) {
  const ref = useRef<HTMLDivElement>(null);
  const latest = useRef(onSeen);
  latest.current = onSeen;
  useEffect(() => {
    const el = ref.current;
    if (!el || !active || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) latest.current();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [active]);
  return ref;
}

function Storefront(props: {
  items: StorefrontListing[];
  more: boolean;
  loadingMore: boolean;
  /** False after a page failed: scrolling would only ask again at once, so the button retries. */
  autoMore: boolean;
  onMore: () => void;
  busy: boolean;
  onAdd: (l: StorefrontListing) => void;
  onMessage: (l: StorefrontListing) => void;
}) {
  // The next page loads when the end of the grid comes into view; the button
  // is there for a buyer who gets there first, or without scrolling.
  const end = useWhenSeen(props.onMore, props.more && !props.loadingMore && props.autoMore);
  if (props.items.length === 0)
    return <EmptyState icon="◇" title="Storefront is empty" hint="Use “Populate demo storefront”, or publish one of your own listings from the My Listings tab." />;
  return (
    <>
      <div className="grid grid-cols-2 gap-4 md:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5">
        {props.items.map((l) => (
          <article key={l.id} className="panel card-lift flex flex-col p-3" data-testid="storefront-listing" data-listing-id={l.id}>
            <CardImage card={listingCard(l)} size="small" />
            <h3 className="mt-2.5 truncate text-sm font-semibold" title={l.card_name ?? undefined}>
              {l.card_name || 'Card'}
            </h3>
            <p className="truncate text-xs text-surface-muted">
              {l.seller} · {l.condition}
              {l.foil ? ' · Foil' : ''}
            </p>
            <div className="mt-2 flex items-baseline justify-between">
              <span className="font-display text-lg font-semibold tabular-nums">{formatUsd(l.price)}</span>
              <span className="text-xs text-surface-muted">{l.quantity} left</span>
            </div>
            <div className="mt-2.5 flex gap-1.5">
              <button type="button" className="btn-primary flex-1 px-2 py-1.5 text-xs" disabled={props.busy} onClick={() => props.onAdd(l)}>
                <ShoppingCart size={13} /> Add to cart
              </button>
              <button
                type="button"
                className="btn-ghost px-2.5 py-1.5"
                title={`Message ${l.seller}`}
                aria-label={`Message ${l.seller}`}
                onClick={() => props.onMessage(l)}
              >
                ✉
              </button>
            </div>
          </article>
        ))}
      </div>
      {props.more && (
        <div ref={end} className="mt-5 flex justify-center">
          <button type="button" className="btn-ghost" disabled={props.loadingMore} aria-busy={props.loadingMore} onClick={props.onMore}>
            {props.loadingMore ? 'Loading…' : 'Show more'}
          </button>
        </div>
      )}
    </>
  );
}

const STATUS_TONE: Record<string, 'good' | 'warn' | 'default'> = { active: 'good', sold: 'warn' };

function Listings(props: { items: MyListing[]; run: Runner }) {
  const { items, run } = props;
  if (items.length === 0)
    return <EmptyState icon="◇" title="No listings" hint="Create a draft listing, then publish it to put it on the storefront." />;
  return (
    <Panel title="Your Listings">
      <table className="w-full text-sm">
        <thead>
          <tr className="border-b border-surface-border/60 text-left text-2xs uppercase tracking-[0.1em] text-surface-muted">
            <th className="pb-2 pr-3 font-semibold">Card</th>
            <th className="px-3 pb-2 font-semibold">Cond.</th>
            <th className="px-3 pb-2 text-center font-semibold">Foil</th>
            <th className="px-3 pb-2 text-right font-semibold">Qty</th>
            <th className="px-3 pb-2 text-right font-semibold">Price</th>
            <th className="px-3 pb-2 font-semibold">Status</th>
            <th className="pb-2 pl-3 text-right font-semibold">Actions</th>
          </tr>
        </thead>
        <tbody>
          {items.map((l) => (
            <tr key={l.id} className="table-row" data-testid="my-listing">
              <td className="py-2.5 pr-3 font-medium">{l.card_name || l.scryfall_id}</td>
              <td className="px-3">{l.condition}</td>
              <td className="px-3 text-center">{l.foil ? '✓' : '—'}</td>
              <td className="px-3 text-right tabular-nums">{l.quantity}</td>
              <td className="px-3 text-right tabular-nums">{formatUsd(l.price)}</td>
              <td className="px-3">
                <Badge tone={STATUS_TONE[l.status] ?? 'default'}>{l.status}</Badge>
              </td>
              <td className="py-2 pl-3">
                <div className="flex justify-end gap-1.5">
                  {l.status === 'active' && (
                    <button type="button" className="btn-ghost px-2.5 py-1 text-xs" onClick={() => run(() => publishListing(l.id, false))}>
                      Unpublish
                    </button>
                  )}
                  {l.status === 'draft' && (
                    <button type="button" className="btn-primary px-2.5 py-1 text-xs" onClick={() => run(() => publishListing(l.id, true))}>
                      Publish
                    </button>
                  )}
                  <button
                    type="button"
                    className="rounded-md p-1.5 text-surface-faint hover:bg-surface-hover hover:text-red-300"
                    aria-label={`Delete listing of ${l.card_name || l.scryfall_id}`}
                    title="Delete"
                    onClick={() => run(() => deleteListing(l.id))}
                  >
                    <X size={14} />
                  </button>
                </div>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </Panel>
  );
}

function CartView(props: { cart: Cart | null; printing: Map<number, StorefrontListing>; busy: boolean; run: Runner; onCheckout: () => void }) {
  const { cart, busy, run, printing } = props;
  if (!cart) return null;
  if (cart.lines.length === 0) return <EmptyState icon="🛒" title="Your cart is empty" hint="Add cards from the Storefront tab." />;
  const compare = () =>
    openExternal(
      tcgplayerMassEntryUrl(
        storedActiveGame(),
        cart.lines.map((l) => ({ card: { name: l.card_name || 'Card' }, quantity: l.quantity })),
      ),
    ).catch(() => {});
  return (
    <Panel title="Cart" className="max-w-4xl">
      <ul>
        {cart.lines.map((l) => (
          <li key={l.id} className="table-row flex items-center gap-4 py-3" data-testid="cart-line" data-listing-id={l.listing_id}>
            <div className="w-10 shrink-0">
              {printing.has(l.listing_id) ? (
                <CardImage card={listingCard(printing.get(l.listing_id)!)} size="small" preview={false} />
              ) : (
                <div className="aspect-[5/7] rounded bg-surface-panel2" />
              )}
            </div>
            <div className="min-w-0 flex-1">
              <div className="truncate font-medium">{l.card_name || 'Card'}</div>
              <div className="text-xs text-surface-muted">
                {l.condition}
                {l.foil ? ' · Foil' : ''} · {formatUsd(l.unit_price)} ea
              </div>
            </div>
            <div className="flex items-center rounded-lg border border-surface-border bg-surface-panel2">
              <button
                type="button"
                aria-label={`One fewer ${l.card_name || 'card'}`}
                className="px-2 py-1 text-surface-muted hover:text-surface-text"
                onClick={() => run(() => updateCartItem(l.id, l.quantity - 1))}
              >
                <Minus size={13} />
              </button>
              <span className="w-8 text-center text-sm tabular-nums" data-testid="cart-quantity">
                {l.quantity}
              </span>
              <button
                type="button"
                aria-label={`One more ${l.card_name || 'card'}`}
                className="px-2 py-1 text-surface-muted hover:text-surface-text disabled:opacity-35"
                disabled={l.quantity >= l.available}
                onClick={() => run(() => updateCartItem(l.id, l.quantity + 1))}
              >
                <Plus size={13} />
              </button>
            </div>
            <span className="w-20 text-right font-medium tabular-nums">{formatUsd(l.unit_price * l.quantity)}</span>
            <button
              type="button"
              aria-label={`Remove ${l.card_name || 'card'} from the cart`}
              className="rounded-md p-1.5 text-surface-faint hover:bg-surface-hover hover:text-red-300"
              onClick={() => run(() => removeCartItem(l.id))}
            >
              <X size={14} />
            </button>
          </li>
        ))}
      </ul>
      <div className="mt-4 flex items-center gap-3">
        <button type="button" className="btn-ghost" disabled={busy} onClick={() => run(() => clearCart())}>
          Clear cart
        </button>
        <button type="button" className="btn-ghost" title="Open these cards in a TCGplayer cart to compare prices" onClick={compare}>
          <ExternalLink size={14} /> Compare on TCGplayer
        </button>
        <div className="ml-auto text-right">
          <div className="text-xs uppercase tracking-[0.1em] text-surface-muted">Total</div>
          <div className="font-display text-xl font-semibold tabular-nums" data-testid="cart-total">
            {formatUsd(cart.total)}
          </div>
        </div>
        <button type="button" className="btn-primary" disabled={busy} onClick={props.onCheckout}>
          Checkout
        </button>
      </div>
    </Panel>
  );
}

function Orders(props: { orders: Order[] }) {
  if (props.orders.length === 0) return <EmptyState icon="▤" title="No orders yet" hint="Checked-out carts appear here as orders." />;
  return (
    <div className="flex max-w-4xl flex-col gap-4">
      {props.orders.map((o) => (
        <section key={o.id} className="panel p-5" aria-label={`Order #${o.id}`} data-testid="order">
          <div className="flex items-center gap-3">
            <h3 className="font-display text-base font-semibold">Order #{o.id}</h3>
            <Badge tone="good">{o.status}</Badge>
            <span className="text-xs text-surface-muted">{formatDate(o.created_at)}</span>
            <span className="ml-auto font-display text-lg font-semibold tabular-nums">{formatUsd(o.total)}</span>
          </div>
          <ul className="mt-3">
            {o.lines.map((line, i) => (
              <li key={i} className="flex justify-between border-t border-surface-border/50 py-2 text-sm">
                <span>
                  {line.quantity}× {line.card_name}
                </span>
                <span className="tabular-nums text-surface-muted">{formatUsd(line.unit_price * line.quantity)}</span>
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

function Messages(props: {
  conversations: StoreConversation[];
  selected: number | null;
  thread: ThreadMessage[] | null;
  onOpen: (c: StoreConversation) => void;
  onSend: (text: string) => Promise<string | null>;
}) {
  const { conversations, selected, thread } = props;
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const threadRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = threadRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [thread]);
  if (conversations.length === 0)
    return <EmptyState icon="✉" title="No conversations" hint="Use the ✉ button on a storefront listing to message a seller." />;
  const current = conversations.find((c) => c.other_user_id === selected);
  const send = async () => {
    const typed = text;
    if (!typed.trim() || selected === null) return;
    setText('');
    setError('');
    const failure = await props.onSend(typed.trim());
    if (failure) {
      setError(failure);
      setText((now) => (now === '' ? typed : now));
    }
  };
  return (
    <div className="grid grid-cols-[18rem_minmax(0,1fr)] items-start gap-5">
      <Panel title="Conversations" className="p-3">
        <ul className="-mx-1 flex flex-col gap-0.5">
          {conversations.map((c) => (
            <li key={c.other_user_id}>
              <button
                type="button"
                onClick={() => props.onOpen(c)}
                aria-current={c.other_user_id === selected || undefined}
                className={`w-full rounded-lg px-3 py-2 text-left ${
                  c.other_user_id === selected ? 'bg-surface-hover ring-1 ring-prism/40' : 'hover:bg-surface-hover/60'
                }`}
              >
                <div className="flex items-center gap-2">
                  <span className="min-w-0 flex-1 truncate text-sm font-medium">{c.other_name}</span>
                  {c.unread > 0 && <Badge tone="good">{c.unread}</Badge>}
                </div>
                <div className="truncate text-xs text-surface-muted">{c.last_body}</div>
              </button>
            </li>
          ))}
        </ul>
      </Panel>
      <Panel title={current ? current.other_name : 'Select a conversation'}>
        {selected === null ? (
          <p className="py-16 text-center text-sm text-surface-muted">Pick a conversation to view the thread.</p>
        ) : (
          <>
            <div ref={threadRef} className="flex h-[420px] flex-col gap-2 overflow-y-auto rounded-lg bg-surface-panel2/40 p-3" data-testid="thread">
              {thread === null ? (
                <Spinner label="Loading…" className="m-auto" />
              ) : (
                thread.map((m) => (
                  <div
                    key={m.id}
                    className={`selectable max-w-[75%] rounded-2xl px-3.5 py-2 text-sm leading-relaxed ${
                      m.from_me ? 'self-end rounded-br-md bg-prism/20 text-surface-text' : 'self-start rounded-bl-md bg-surface-hover'
                    }`}
                    data-from-me={m.from_me || undefined}
                  >
                    {m.body}
                  </div>
                ))
              )}
            </div>
            {error && <p className="mt-2 text-sm text-red-300" role="alert">{error}</p>}
            <div className="mt-3 flex gap-2">
              <input
                className="input"
                aria-label="Message"
                placeholder="Type a message…"
                value={text}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') send();
                }}
              />
              <button type="button" className="btn-primary" disabled={!text.trim()} onClick={send}>
                Send
              </button>
            </div>
          </>
        )}
      </Panel>
    </div>
  );
}

function MessageDialog(props: { listing: StorefrontListing | null; onClose: () => void; onSent: (otherUserId: number) => void }) {
  const { listing, onClose, onSent } = props;
  const [body, setBody] = useState('');
  const [error, setError] = useState('');
  const [sending, setSending] = useState(false);
  useEffect(() => {
    setBody('');
    setError('');
  }, [listing]);
  if (!listing) return null;
  const send = async () => {
    if (!body.trim()) return;
    setSending(true);
    try {
      const other = await messageSeller(listing.id, body.trim());
      setBody('');
      onSent(other);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSending(false);
    }
  };
  return (
    <Modal open onClose={onClose} title={`Message ${listing.seller}`}>
      <p className="text-sm text-surface-muted">
        About {listing.card_name || 'Card'} — {formatUsd(listing.price)} ({listing.condition})
      </p>
      <textarea
        autoFocus
        className="input mt-3 min-h-28"
        placeholder="Hi! Is this still available?"
        value={body}
        onChange={(e) => setBody(e.target.value)}
      />
      {error && <p className="mt-2 text-sm text-red-300">{error}</p>}
      <div className="mt-4 flex justify-end">
        <button type="button" className="btn-primary" disabled={!body.trim() || sending} onClick={send}>
          <Mail size={15} /> Send message
        </button>
      </div>
    </Modal>
  );
}

interface DraftDefaults {
  condition: string;
  foil: boolean;
  quantity: number;
}

function CollectionPicker(props: { onPick: (item: CollectionItem) => void }) {
  const [items, setItems] = useState<CollectionItem[] | null>(null);
  const [filter, setFilter] = useState('');
  useEffect(() => {
    listCollection(null).then(setItems, () => setItems([]));
  }, []);
  if (items === null) return <Spinner label="Loading your collection…" />;
  if (items.length === 0)
    return <p className="py-6 text-center text-sm text-surface-muted">Your collection is empty. Search all cards instead.</p>;
  const shown = items.filter((i) => i.card.name.toLowerCase().includes(filter.trim().toLowerCase())).slice(0, 60);
  return (
    <div className="flex flex-col gap-2">
      <input className="input" aria-label="Filter your collection" placeholder="Filter your collection…" value={filter} onChange={(e) => setFilter(e.target.value)} autoFocus />
      <ul className="max-h-[18rem] overflow-y-auto rounded-lg border border-surface-border bg-surface-panel2/50">
        {shown.map((item) => (
          <li key={item.id}>
            <button
              type="button"
              className="table-row flex w-full items-center gap-3 px-3 py-2 text-left text-sm"
              data-card-image={item.card.image_normal || item.card.image_small || undefined}
              onClick={() => props.onPick(item)}
            >
              <span className="min-w-0 flex-1 truncate font-medium">{item.card.name}</span>
              <span className="text-2xs uppercase tracking-wider text-surface-faint">{item.card.set_code}</span>
              <span className="text-xs text-surface-muted">
                {item.condition}
                {item.foil ? ' · Foil' : ''} · ×{item.quantity}
              </span>
            </button>
          </li>
        ))}
        {shown.length === 0 && <li className="px-3 py-3 text-sm text-surface-muted">No owned card matches.</li>}
      </ul>
    </div>
  );
}

function DraftDialog(props: { open: boolean; onClose: () => void; onCreated: () => void }) {
  const { open, onClose, onCreated } = props;
  const [source, setSource] = useState<'collection' | 'catalogue'>('collection');
  const [card, setCard] = useState<Card | null>(null);
  const [price, setPrice] = useState('');
  const [defaults, setDefaults] = useState<DraftDefaults>({ condition: 'NM', foil: false, quantity: 1 });
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);

  const pickCard = (c: Card, foil = defaults.foil) => {
    setCard(c);
    setError('');
    const suggested = foil ? (c.usd_foil ?? c.usd) : c.usd;
    setPrice(suggested === null || suggested === undefined ? '' : String(suggested));
  };
  const pickOwned = (item: CollectionItem) => {
    setDefaults((d) => ({ ...d, condition: item.condition, foil: item.foil }));
    pickCard(item.card, item.foil);
  };

  const create = async () => {
    if (!card) return;
    const amount = parseDraftPrice(price);
    if (amount === null) {
      setError('Enter a price above 0, in US dollars.');
      return;
    }
    setSaving(true);
    try {
      await createListing({
        scryfall_id: card.scryfall_id,
        condition: defaults.condition,
        foil: defaults.foil,
        price: amount,
        quantity: Math.max(1, Math.floor(defaults.quantity) || 1),
      });
      setCard(null);
      setPrice('');
      setError('');
      onClose();
      onCreated();
    } catch (err) {
      // The card and the typed price stay, so the draft can be fixed and sent again.
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal open={open} onClose={onClose} title="Draft listing" wide>
      {!card ? (
        <div className="flex flex-col gap-3">
          <div role="tablist" className="flex gap-1 self-start rounded-lg border border-surface-border bg-surface-panel2 p-0.5">
            {(
              [
                ['collection', 'Your collection'],
                ['catalogue', 'All cards'],
              ] as const
            ).map(([key, label]) => (
              <button
                key={key}
                type="button"
                role="tab"
                aria-selected={source === key}
                onClick={() => setSource(key)}
                className={`rounded-md px-3 py-1 text-sm ${source === key ? 'bg-surface-hover font-medium' : 'text-surface-muted hover:text-surface-text'}`}
              >
                {label}
              </button>
            ))}
          </div>
          {source === 'collection' ? <CollectionPicker onPick={pickOwned} /> : <CardSearch onPick={(c) => pickCard(c)} />}
        </div>
      ) : (
        <div className="flex flex-col gap-4">
          <div className="flex items-center gap-3">
            <div className="w-16 shrink-0">
              <CardImage card={card} size="small" />
            </div>
            <div className="min-w-0 flex-1">
              <div className="truncate font-semibold">{card.name}</div>
              <div className="text-xs uppercase tracking-wider text-surface-faint">{card.set_code}</div>
              <div className="mt-1 flex gap-3 text-xs">
                <button type="button" className="text-prism hover:underline" onClick={() => openExternal(tcgplayerSearchUrl(card)).catch(() => {})}>
                  TCGplayer ↗
                </button>
                <button type="button" className="text-prism hover:underline" onClick={() => openExternal(cardmarketSearchUrl(card)).catch(() => {})}>
                  Cardmarket ↗
                </button>
              </div>
            </div>
            <button type="button" className="text-sm text-prism hover:underline" onClick={() => setCard(null)}>
              change
            </button>
          </div>
          <div className="grid grid-cols-[1fr_1fr_6rem] items-end gap-3">
            <label className="flex flex-col gap-1.5 text-sm">
              <span className="text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted">Price (USD)</span>
              <input
                className="input"
                inputMode="decimal"
                placeholder="Price USD"
                value={price}
                onChange={(e) => {
                  setPrice(e.target.value);
                  setError('');
                }}
              />
            </label>
            <label className="flex flex-col gap-1.5 text-sm">
              <span className="text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted">Condition</span>
              <select className="input" value={defaults.condition} onChange={(e) => setDefaults({ ...defaults, condition: e.target.value })}>
                {CONDITIONS.map((c) => (
                  <option key={c}>{c}</option>
                ))}
              </select>
            </label>
            <label className="flex flex-col gap-1.5 text-sm">
              <span className="text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted">Quantity</span>
              <input
                className="input"
                type="number"
                min={1}
                value={defaults.quantity}
                onChange={(e) => setDefaults({ ...defaults, quantity: Math.max(1, Number(e.target.value) || 1) })}
              />
            </label>
          </div>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={defaults.foil} onChange={(e) => setDefaults({ ...defaults, foil: e.target.checked })} />
            Foil
          </label>
          {error && (
            <p role="alert" className="text-sm text-red-300">
              {error}
            </p>
          )}
          <p className="text-xs text-surface-muted">Created as a draft — publish it from the list to add it to the storefront.</p>
          <div className="flex justify-end">
            <button type="button" className="btn-primary" disabled={saving} onClick={create}>
              Create draft listing
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}

type Runner = (action: () => Promise<unknown>, success?: (result: unknown) => string) => Promise<boolean>;

export default function MarketplacePage() {
  const [tab, setTab] = useState<MarketTab>('storefront');
  const [data, setData] = useState<StoreData>(NOTHING);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const [busy, setBusy] = useState(false);
  const [messaging, setMessaging] = useState<StorefrontListing | null>(null);
  const [drafting, setDrafting] = useState(false);
  const [selected, setSelected] = useState<number | null>(null);
  const [thread, setThread] = useState<ThreadMessage[] | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const [autoMore, setAutoMore] = useState(true);
  const fetchingMore = useRef(false);
  const successTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // How many storefront listings are shown: a reload after an action reads
  // as many again, so the buyer keeps the place scrolled to.
  const shown = useRef(0);
  // Each reload starts a new generation; a page that arrives after one is dropped.
  const generation = useRef(0);
  // Every listing the storefront has shown, for the pictures of cart lines.
  const seen = useRef(new Map<number, StorefrontListing>());
  const remember = (items: StorefrontListing[]) => {
    for (const l of items) seen.current.set(l.id, l);
  };

  useEffect(() => {
    shown.current = data.storefront.length;
  }, [data.storefront]);

  const load = useCallback(async () => {
    generation.current += 1;
    try {
      const [overview, front, listings, cart, orders, conversations, unread] = await Promise.all([
        marketplaceOverview(),
        storefrontListings(Math.max(STOREFRONT_PAGE, shown.current)),
        listListings(),
        getCart(),
        listOrders(),
        listConversations(),
        unreadMessageCount(),
      ]);
      remember(front.listings);
      setData({ overview, storefront: front.listings, storefrontNext: front.next, listings, cart, orders, conversations, unread });
      setError('');
    } catch (err) {
      setError(errorText(err));
    } finally {
      setLoaded(true);
    }
  }, []);

  useEffect(() => {
    load();
    return () => clearTimeout(successTimer.current);
  }, [load]);

  const loadMore = useCallback(async () => {
    const after = data.storefrontNext;
    if (!after || fetchingMore.current) return;
    const started = generation.current;
    fetchingMore.current = true;
    setLoadingMore(true);
    try {
      const page = await storefrontListings(STOREFRONT_PAGE, after);
      if (started !== generation.current) return;
      remember(page.listings);
      setAutoMore(true);
      setData((d) => {
        const have = new Set(d.storefront.map((l) => l.id));
        return { ...d, storefront: [...d.storefront, ...page.listings.filter((l) => !have.has(l.id))], storefrontNext: page.next };
      });
    } catch (err) {
      setAutoMore(false);
      setError(errorText(err));
    } finally {
      fetchingMore.current = false;
      setLoadingMore(false);
    }
  }, [data.storefrontNext]);

  const flash = useCallback((text: string) => {
    clearTimeout(successTimer.current);
    setSuccess(text);
    successTimer.current = setTimeout(() => setSuccess(''), SUCCESS_MS);
  }, []);

  const run: Runner = useCallback(
    async (action, message) => {
      setBusy(true);
      try {
        const result = await action();
        // The reload clears an earlier error, or shows why it could not read.
        await load();
        if (message) flash(message(result));
        return true;
      } catch (err) {
        setError(errorText(err));
        return false;
      } finally {
        setBusy(false);
      }
    },
    [load, flash],
  );

  const openThread = useCallback(
    async (otherUserId: number) => {
      setSelected(otherUserId);
      setThread(null);
      try {
        setThread(await getThread(otherUserId));
      } catch {
        setThread([]);
      }
      load();
    },
    [load],
  );

  const sendInThread = async (text: string): Promise<string | null> => {
    if (selected === null) return null;
    try {
      await sendMessage(selected, text, null);
    } catch (err) {
      return errorText(err);
    }
    try {
      setThread(await getThread(selected));
    } catch {
      // The thread shows what it had; the next opening reads it again.
    }
    load();
    return null;
  };

  const doCheckout = async () => {
    const ok = await run(checkout, (r) => {
      const result = r as { order_id: number; total: number };
      return `Order #${result.order_id} placed — ${formatUsd(result.total)}`;
    });
    if (ok) setTab('orders');
  };

  const afterMessage = (otherUserId: number) => {
    setMessaging(null);
    setTab('messages');
    flash('Message sent');
    openThread(otherUserId);
  };

  const { overview, cart } = data;
  const cartLabel = cart && cart.item_count > 0 ? `Cart (${cart.item_count})` : 'Cart';
  const messagesLabel = data.unread > 0 ? `Messages (${data.unread})` : 'Messages';

  let action: ReactNode = null;
  if (tab === 'listings')
    action = (
      <button type="button" className="btn-primary" onClick={() => setDrafting(true)}>
        <Plus size={15} /> Draft listing
      </button>
    );
  else if (tab === 'storefront')
    action = (
      <button type="button" className="btn-ghost" disabled={busy} onClick={() => run(seedDemoMarketplace, () => 'Demo storefront populated')}>
        <Sparkles size={15} /> Populate demo storefront
      </button>
    );

  return (
    <div className="flex h-full flex-col">
      <PageHeader
        title="Marketplace (Preview)"
        subtitle="A local buy/sell simulation — nothing leaves this machine and no real payments are processed"
        actions={action}
      />
      <PageBody>
        <div className="flex flex-col gap-5">
          <p className="rounded-lg border border-surface-border bg-surface-panel2/60 px-4 py-2.5 text-sm text-surface-muted">
            <span className="font-semibold text-prism">Simulation.</span> Checkout creates real local orders and records
            transactions against the foundation tables, but no payment is processed and there is no live marketplace
            network.
          </p>
          {overview && (
            <div className="grid grid-cols-2 gap-3 sm:grid-cols-3 lg:grid-cols-6">
              <StatCard label="Listings" accent value={formatCount(overview.listings)} />
              <StatCard label="Orders" value={formatCount(overview.orders)} />
              <StatCard label="Sellers" value={formatCount(overview.sellers)} />
              <StatCard label="Stores" value={formatCount(overview.stores)} />
              <StatCard label="Users" value={formatCount(overview.users)} />
              <StatCard label="Messages" value={formatCount(overview.messages)} />
            </div>
          )}
          {success && (
            <div role="status" className="panel border-emerald-500/40 bg-emerald-500/10 px-4 py-3 text-sm text-emerald-200">
              {success}
            </div>
          )}
          <ErrorBanner error={error} />
          <div role="tablist" aria-label="Marketplace" className="flex flex-wrap border-b border-surface-border/70">
            <TabButton id="storefront" current={tab} onPick={setTab}>
              Storefront
            </TabButton>
            <TabButton id="listings" current={tab} onPick={setTab}>
              My Listings
            </TabButton>
            <TabButton id="cart" current={tab} onPick={setTab}>
              {cartLabel}
            </TabButton>
            <TabButton id="orders" current={tab} onPick={setTab}>
              Orders
            </TabButton>
            <TabButton id="messages" current={tab} onPick={setTab}>
              {messagesLabel}
            </TabButton>
          </div>
          {!loaded ? (
            <div className="flex justify-center py-16">
              <Spinner label="Loading…" />
            </div>
          ) : (
            <div role="tabpanel">
              {tab === 'storefront' && (
                <Storefront
                  items={data.storefront}
                  more={data.storefrontNext !== null}
                  loadingMore={loadingMore}
                  autoMore={autoMore}
                  onMore={loadMore}
                  busy={busy}
                  onAdd={(l) => {
                    const full = cartHoldsAll(data.cart, l);
                    if (!full) {
                      run(() => addToCart(l.id, 1), () => 'Added to cart');
                      return;
                    }
                    // An earlier "Added to cart" still on show would say the opposite.
                    clearTimeout(successTimer.current);
                    setSuccess('');
                    setError(full);
                  }}
                  onMessage={setMessaging}
                />
              )}
              {tab === 'listings' && <Listings items={data.listings} run={run} />}
              {tab === 'cart' && <CartView cart={cart} printing={seen.current} busy={busy} run={run} onCheckout={doCheckout} />}
              {tab === 'orders' && <Orders orders={data.orders} />}
              {tab === 'messages' && (
                <Messages
                  conversations={data.conversations}
                  selected={selected}
                  thread={thread}
                  onOpen={(c) => openThread(c.other_user_id)}
                  onSend={sendInThread}
                />
              )}
            </div>
          )}
        </div>
      </PageBody>
      <MessageDialog listing={messaging} onClose={() => setMessaging(null)} onSent={afterMessage} />
      <DraftDialog open={drafting} onClose={() => setDrafting(false)} onCreated={load} />
    </div>
  );
}
