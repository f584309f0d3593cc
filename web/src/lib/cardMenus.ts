// The context menu of a card in the user's own data. The builder only lists
// entries; the page decides which actions exist and what they do.

import type { CollectionRow, DeckCard } from '../host/types';
import type { MenuItem } from '../ui/ContextMenu';
import { foilLabel } from './games';

export const conditionCodes = ['NM', 'LP', 'MP', 'HP', 'DMG'] as const;

export interface ItemPatch {
  quantity?: number;
  condition?: string;
  foil?: boolean;
}

export interface CollectionMenuActions {
  viewDetails(item: CollectionRow): void;
  patch(id: number, changes: ItemPatch): void;
  remove(id: number): void;
  setPurchasePrice(item: CollectionRow): void;
  setForTrade(item: CollectionRow, on: boolean): void;
  addToWishlist(item: CollectionRow): void;
  addToDeck(item: CollectionRow, deck: { id: number; name: string }): void;
  buy?(item: CollectionRow): void;
}

export function collectionItemMenu(
  item: CollectionRow,
  decks: readonly { id: number; name: string }[],
  game: string,
  actions: CollectionMenuActions,
): MenuItem[] {
  const menu: MenuItem[] = [
    { header: true, label: item.card.name },
    { label: 'View details', onClick: () => actions.viewDetails(item) },
    { separator: true },
    { label: 'Add one', onClick: () => actions.patch(item.id, { quantity: item.quantity + 1 }) },
    {
      label: 'Remove one',
      onClick: () =>
        item.quantity > 1 ? actions.patch(item.id, { quantity: item.quantity - 1 }) : actions.remove(item.id),
    },
    {
      label: 'Condition',
      submenu: conditionCodes.map((code) => ({
        label: code,
        checked: item.condition === code,
        onClick: () => actions.patch(item.id, { condition: code }),
      })),
    },
    { label: foilLabel(game), checked: item.foil, onClick: () => actions.patch(item.id, { foil: !item.foil }) },
    {
      label: item.purchase_price != null ? 'Edit purchase price…' : 'Set purchase price…',
      onClick: () => actions.setPurchasePrice(item),
    },
    item.for_trade
      ? { label: 'Remove from trade binder', checked: true, onClick: () => actions.setForTrade(item, false) }
      : { label: 'Mark for trade', onClick: () => actions.setForTrade(item, true) },
    { label: 'Add to wishlist', onClick: () => actions.addToWishlist(item) },
    {
      label: 'Add to deck',
      submenu:
        decks.length === 0
          ? [{ label: 'No decks yet', disabled: true }]
          : decks.map((deck) => ({ label: deck.name, onClick: () => actions.addToDeck(item, deck) })),
    },
  ];
  const buy = actions.buy;
  if (buy) menu.push({ label: 'Buy on TCGplayer', onClick: () => buy(item) });
  menu.push({ separator: true }, { label: 'Remove from collection', danger: true, onClick: () => actions.remove(item.id) });
  return menu;
}

export interface DeckMenuContext {
  moveTargets: readonly string[];
  categoryLabel: Readonly<Record<string, string>>;
  deckCategories: readonly string[];
  deckTags: readonly string[];
  commanderEligible: boolean;
}

export interface DeckMenuActions {
  viewDetails(entry: DeckCard): void;
  changePrinting(entry: DeckCard): void;
  setQuantity(entry: DeckCard, quantity: number): void;
  move(entry: DeckCard, board: string): void;
  setCategory(entry: DeckCard, name: string | null): void;
  newCategory(entry: DeckCard): void;
  toggleTag(entry: DeckCard, tag: string): void;
  newTag(entry: DeckCard): void;
  clearTags(entry: DeckCard): void;
  setAsCommander(entry: DeckCard): void;
  buy?(entry: DeckCard): void;
}

export function deckEntryMenu(entry: DeckCard, context: DeckMenuContext, actions: DeckMenuActions): MenuItem[] {
  const targets = context.moveTargets.filter((b) => b !== entry.category);
  const tagged = new Set(entry.tags.map((t) => t.toLowerCase()));
  const menu: MenuItem[] = [
    { header: true, label: entry.card.name },
    { label: 'View details', onClick: () => actions.viewDetails(entry) },
    { label: 'Change art / printing…', onClick: () => actions.changePrinting(entry) },
    { separator: true },
    { label: 'Add one', onClick: () => actions.setQuantity(entry, entry.quantity + 1) },
    { label: 'Remove one', onClick: () => actions.setQuantity(entry, entry.quantity - 1) },
  ];
  if (targets.length > 0) {
    menu.push({
      label: 'Move to',
      submenu: targets.map((b) => ({ label: context.categoryLabel[b] ?? b, onClick: () => actions.move(entry, b) })),
    });
  }
  menu.push({
    label: 'Set category',
    submenu: [
      ...context.deckCategories.map((name) => ({
        label: name,
        checked: entry.custom_category === name,
        onClick: () => actions.setCategory(entry, name),
      })),
      { label: 'New category…', onClick: () => actions.newCategory(entry) },
      ...(entry.custom_category ? [{ label: 'Clear category', onClick: () => actions.setCategory(entry, null) }] : []),
    ],
  });
  menu.push({
    label: 'Tags',
    submenu: [
      ...context.deckTags.map((tag) => ({
        label: tag,
        checked: tagged.has(tag.toLowerCase()),
        onClick: () => actions.toggleTag(entry, tag),
      })),
      { label: 'New tag…', onClick: () => actions.newTag(entry) },
      ...(entry.tags.length > 0 ? [{ label: 'Clear tags', onClick: () => actions.clearTags(entry) }] : []),
    ],
  });
  if (context.commanderEligible && entry.category !== 'commander') {
    menu.push({ label: 'Set as commander', onClick: () => actions.setAsCommander(entry) });
  }
  const buy = actions.buy;
  if (buy) menu.push({ label: 'Buy on TCGplayer', onClick: () => buy(entry) });
  menu.push({ separator: true }, { label: 'Remove all copies', danger: true, onClick: () => actions.setQuantity(entry, 0) });
  return menu;
}

/** The tag list after toggling `tag`: every case-blind match removed, or the tag appended. */
export function toggledTags(tags: readonly string[], tag: string): string[] {
  const lower = tag.toLowerCase();
  return tags.some((t) => t.toLowerCase() === lower) ? tags.filter((t) => t.toLowerCase() !== lower) : [...tags, tag];
}
