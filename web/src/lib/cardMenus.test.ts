import { describe, expect, it, vi } from 'vitest';
import type { CollectionItem } from '../host/types';
import type { MenuItem } from '../ui/ContextMenu';
import { collectionItemMenu, type CollectionMenuActions } from './cardMenus';

const item = (over: Partial<CollectionItem> = {}): CollectionItem =>
  ({ id: 7, quantity: 2, condition: 'LP', foil: false, purchase_price: null, for_trade: false, card: { name: 'Sol Ring' }, ...over }) as CollectionItem;

function actions(): CollectionMenuActions {
  return {
    viewDetails: vi.fn(),
    patch: vi.fn(),
    remove: vi.fn(),
    setPurchasePrice: vi.fn(),
    setForTrade: vi.fn(),
    addToWishlist: vi.fn(),
    addToDeck: vi.fn(),
  };
}

const labelled = (menu: MenuItem[], label: string) =>
  menu.find((m) => 'label' in m && m.label === label) as Extract<MenuItem, { label: string }> & {
    onClick?: () => void;
    checked?: boolean;
    submenu?: MenuItem[];
  };

describe('collection item menu', () => {
  it('lists its entries in order', () => {
    const menu = collectionItemMenu(item(), [], 'mtg', actions());
    expect(menu.map((m) => ('separator' in m ? '—' : m.label))).toEqual([
      'Sol Ring',
      'View details',
      '—',
      'Add one',
      'Remove one',
      'Condition',
      'Foil',
      'Set purchase price…',
      'Mark for trade',
      'Add to wishlist',
      'Add to deck',
      '—',
      'Remove from collection',
    ]);
  });

  it('removes a single copy rather than patching it to 0, and patches otherwise', () => {
    const a = actions();
    labelled(collectionItemMenu(item({ quantity: 1 }), [], 'mtg', a), 'Remove one').onClick!();
    expect(a.remove).toHaveBeenCalledWith(7);
    expect(a.patch).not.toHaveBeenCalled();
    labelled(collectionItemMenu(item({ quantity: 3 }), [], 'mtg', a), 'Remove one').onClick!();
    expect(a.patch).toHaveBeenCalledWith(7, { quantity: 2 });
  });

  it('checks the condition, flips the finish, and names foils per game', () => {
    const a = actions();
    const menu = collectionItemMenu(item({ foil: true, purchase_price: 2, for_trade: true }), [], 'pokemon', a);
    const conditions = labelled(menu, 'Condition').submenu!;
    expect(conditions.filter((c) => 'checked' in c && c.checked).map((c) => 'label' in c && c.label)).toEqual(['LP']);
    const holo = labelled(menu, 'Holofoil');
    expect(holo.checked).toBe(true);
    holo.onClick!();
    expect(a.patch).toHaveBeenCalledWith(7, { foil: false });
    expect(labelled(menu, 'Edit purchase price…')).toBeDefined();
    labelled(menu, 'Remove from trade binder').onClick!();
    expect(a.setForTrade).toHaveBeenCalledWith(expect.objectContaining({ id: 7 }), false);
  });

  it('offers the decks, or one disabled entry without any, and a buy entry only when given', () => {
    const a = actions();
    const none = labelled(collectionItemMenu(item(), [], 'mtg', a), 'Add to deck').submenu!;
    expect(none).toEqual([{ label: 'No decks yet', disabled: true }]);
    const decks = [{ id: 4, name: 'Elves' }];
    const menu = collectionItemMenu(item(), decks, 'mtg', { ...a, buy: vi.fn() });
    labelled(labelled(menu, 'Add to deck').submenu!, 'Elves').onClick!();
    expect(a.addToDeck).toHaveBeenCalledWith(expect.objectContaining({ id: 7 }), decks[0]);
    expect(labelled(menu, 'Buy on TCGplayer')).toBeDefined();
  });
});
