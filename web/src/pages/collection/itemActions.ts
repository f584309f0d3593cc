// What the collection pages (desktop and phone) do with one item from its
// menu: the host calls, the questions asked first, and the toasts. A failure
// always shows the host's text as an error toast.

import { errorText } from '../../host/bridge';
import {
  addWishlistItem,
  incrementDeckCard,
  removeCollectionItem,
  setCollectionTrade,
  updateCollectionItem,
} from '../../host/commands';
import type { CollectionRow } from '../../host/types';
import type { CollectionMenuActions, ItemPatch } from '../../lib/cardMenus';
import { boardForCard } from '../../lib/games';
import { INVALID_PRICE, readPrice } from '../../lib/prices';
import { confirmDialog, promptDialog, toast, type PromptOptions } from '../../ui/toast';

export const failedToast = (err: unknown) => toast(errorText(err), 'error');

/** The wording of the purchase-price question, which differs between the layouts. */
export type PriceQuestion = (item: CollectionRow) => PromptOptions;

/**
 * The menu actions that change data; each reloads the page with `reload` on
 * success. The page adds its own `viewDetails` (and `buy`).
 */
export function itemActions(
  game: string,
  reload: () => unknown,
  priceQuestion: PriceQuestion,
): Omit<CollectionMenuActions, 'viewDetails' | 'buy' | 'remove'> & { remove: (item: CollectionRow) => Promise<void> } {
  const edit = (work: Promise<unknown>) => work.then(reload, failedToast);
  return {
    patch: (id: number, changes: ItemPatch) =>
      edit(
        updateCollectionItem({
          id,
          quantity: changes.quantity ?? null,
          condition: changes.condition ?? null,
          foil: changes.foil ?? null,
        }),
      ),
    async remove(item) {
      const yes = await confirmDialog({
        title: `Remove ${item.card.name}?`,
        body: 'It will be deleted from your collection. This cannot be undone.',
        confirmLabel: 'Remove',
        danger: true,
      });
      if (yes) await edit(removeCollectionItem(item.id));
    },
    // Read as the collection page reads every typed price: "$3.50" and "3,50" count, a negative or a word is refused.
    async setPurchasePrice(item) {
      const answer = await promptDialog(priceQuestion(item));
      if (answer === undefined) return;
      const price = readPrice(answer);
      if (price.kind !== 'price') {
        toast(INVALID_PRICE, 'error');
        return;
      }
      await updateCollectionItem({ id: item.id, purchase_price: price.value }).then(() => {
        reload();
        toast('Purchase price saved');
      }, failedToast);
    },
    setForTrade: (item, on) => edit(setCollectionTrade([item.id], on)),
    addToWishlist: (item) =>
      addWishlistItem({ scryfall_id: item.card.scryfall_id, quantity: 1 }).then(() => toast('Added to wishlist'), failedToast),
    addToDeck: (item, deck) =>
      incrementDeckCard(deck.id, item.card.scryfall_id, boardForCard(game, item.card.type_line, 'mainboard'), 1).then(
        () => toast(`Added ${item.card.name} to ${deck.name}`),
        failedToast,
      ),
  };
}
