import { describe, expect, it, vi } from 'vitest';
import type { CollectionItem, DeckCard } from '../host/types';
import type { MenuItem } from '../ui/ContextMenu';
import {
  collectionItemMenu,
  deckEntryMenu,
  toggledTags,
  type CollectionMenuActions,
  type DeckMenuActions,
  type DeckMenuContext,
} from './cardMenus';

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

describe('deckEntryMenu', () => {
  const entry = (over: Partial<DeckCard> = {}): DeckCard =>
    ({ id: 1, quantity: 2, category: 'sideboard', custom_category: null, tags: ['Ramp'], card: { name: 'Sol Ring' }, ...over }) as DeckCard;
  const context = (over: Partial<DeckMenuContext> = {}): DeckMenuContext => ({
    moveTargets: ['mainboard', 'sideboard'],
    categoryLabel: { mainboard: 'Main deck', sideboard: 'Sideboard' },
    deckCategories: ['Rocks'],
    deckTags: ['ramp', 'wincon'],
    commanderEligible: true,
    ...over,
  });
  const deckActions = (): DeckMenuActions => ({
    viewDetails: vi.fn(),
    changePrinting: vi.fn(),
    setQuantity: vi.fn(),
    move: vi.fn(),
    setCategory: vi.fn(),
    newCategory: vi.fn(),
    toggleTag: vi.fn(),
    newTag: vi.fn(),
    clearTags: vi.fn(),
    setAsCommander: vi.fn(),
  });
  const sub = (menu: MenuItem[], label: string) => (labelled(menu, label) as { submenu: MenuItem[] }).submenu;
  const texts = (items: MenuItem[]) => items.map((i) => ('label' in i ? i.label : '—'));

  it('moves only to other boards, checks tags case-blind, and ends with the danger entry', () => {
    const a = deckActions();
    const menu = deckEntryMenu(entry(), context(), a);
    expect(texts(sub(menu, 'Move to'))).toEqual(['Main deck']);
    expect(sub(menu, 'Tags').map((i) => ('checked' in i ? i.checked : undefined))).toEqual([true, false, undefined, undefined]);
    expect(texts(sub(menu, 'Set category'))).toEqual(['Rocks', 'New category…']);
    const last = menu.at(-1) as { label: string; danger: boolean; onClick: () => void };
    expect(last).toMatchObject({ label: 'Remove all copies', danger: true });
    last.onClick();
    expect(a.setQuantity).toHaveBeenCalledWith(expect.anything(), 0);
  });

  it.each([
    ['eligible, outside the zone', entry(), true, true],
    ['already a commander', entry({ category: 'commander' }), true, false],
    ['not eligible', entry(), false, false],
  ])('"Set as commander" when %s', (_, e, eligible, shown) => {
    const menu = deckEntryMenu(e, context({ commanderEligible: eligible }), deckActions());
    expect(labelled(menu, 'Set as commander') !== undefined).toBe(shown);
  });

  it.each([
    [['Ramp', 'wincon'], 'RAMP', ['wincon']],
    [['wincon'], 'Ramp', ['wincon', 'Ramp']],
    [['ramp', 'Ramp'], 'ramp', []],
  ])('toggling %j with %s gives %j', (tags, tag, out) => {
    expect(toggledTags(tags, tag)).toEqual(out);
  });
});
