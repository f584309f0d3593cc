// The context menu of a card in the user's own data. The builder only lists
// entries; the page decides which actions exist and what they do.

import type { CollectionItem } from '../host/types';
import type { MenuItem } from '../ui/ContextMenu';
import { foilLabel } from './games';

export const conditionCodes = ['NM', 'LP', 'MP', 'HP', 'DMG'] as const;

export interface ItemPatch {
  quantity?: number;
  condition?: string;
  foil?: boolean;
}

export interface CollectionMenuActions {
  viewDetails(item: CollectionItem): void;
  patch(id: number, changes: ItemPatch): void;
  remove(id: number): void;
  setPurchasePrice(item: CollectionItem): void;
  setForTrade(item: CollectionItem, on: boolean): void;
  addToWishlist(item: CollectionItem): void;
  addToDeck(item: CollectionItem, deck: { id: number; name: string }): void;
  buy?(item: CollectionItem): void;
}

export function collectionItemMenu(
  item: CollectionItem,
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
