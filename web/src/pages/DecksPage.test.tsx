// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Deck, DeckCard, DeckDetail, DeckStats } from '../host/types';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { row } from '../test/deckRows';
import { ToastHost } from '../ui/toast';
import DecksPage from './DecksPage';

const deck = (id: number, name: string, format = 'commander'): Deck => ({
  id,
  name,
  format,
  description: null,
  color_identity: '["G"]',
  game: 'mtg',
  cover_image: null,
  created_at: '2026-03-01 10:00:00',
  updated_at: '2026-03-02 10:00:00',
});

const stats = (entries: DeckCard[]): DeckStats => ({
  total_cards: entries.reduce((n, e) => n + e.quantity, 0),
  mainboard_cards: 0,
  land_count: 0,
  creature_count: 0,
  noncreature_count: 0,
  average_mana_value: 0,
  mana_curve: [0, 0, 0, 0, 0, 0, 0, 0],
  color_distribution: {},
  ink_distribution: {},
  color_identity: [],
  estimated_value_usd: 0,
  legality: { format: 'commander', is_legal: false, messages: [], over_limit: [], off_color: [], rule_source: '' },
  power: { bracket: 2, label: 'Core', score: 0, signals: [] },
});

let host: FakeHost;
let rows: DeckCard[];

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tq_deck_view', 'text');
  rows = [
    row('Llanowar Elves', { type_line: 'Creature — Elf Druid', cmc: 1 }, { quantity: 2, custom_category: 'Ramp', tags: ['mana'] }),
  ];
  host = installFakeHost({
    get_deck: (): DeckDetail => ({ deck: deck(7, 'Elves'), entries: rows, stats: stats(rows) }),
    owned_oracle_quantities: () => ({}),
    list_deck_categories: () => ['Ramp'],
    list_deck_tags: () => ['mana'],
    game_changer_names: () => [],
    set_deck_card: () => null,
    replace_deck_cards: () => null,
    move_deck_card: () => null,
    list_decks: () => [deck(7, 'Elves'), deck(8, 'Goblins')],
    list_supported_games: () => [],
  });
});
afterEach(() => {
  cleanup();
  host.remove();
});

function show(path: string) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <ToastHost />
      <Routes>
        <Route path="/decks" element={<DecksPage />} />
        <Route path="/decks/:deckId" element={<DecksPage />} />
      </Routes>
    </MemoryRouter>,
  );
}

const callsOf = (cmd: string) => host.calls.filter((c) => c.cmd === cmd);
const toastTexts = () => Array.from(document.querySelectorAll('[data-tone]')).map((t) => t.textContent);

describe('deck editor edits', () => {
  it('three quick "+" presses on a row of 2 make one write of 5', async () => {
    localStorage.setItem('tq_deck_view', 'grid');
    show('/decks/7');
    const add = await screen.findByRole('button', { name: 'Add one Llanowar Elves' });
    fireEvent.click(add);
    fireEvent.click(add);
    fireEvent.click(add);
    expect(screen.getByText('5×')).toBeTruthy(); // shown at once
    expect(callsOf('set_deck_card')).toHaveLength(0); // an existing row waits for the pause
    await waitFor(() => expect(callsOf('set_deck_card')).toHaveLength(1));
    expect(callsOf('set_deck_card')[0].args.entry).toEqual({ deck_id: 7, scryfall_id: 'llanowar-elves', category: 'mainboard', quantity: 5 });
  });

  it('undo first writes what is pending, then rewrites the rows with their category and tags', async () => {
    localStorage.setItem('tq_deck_view', 'grid');
    show('/decks/7');
    fireEvent.click(await screen.findByRole('button', { name: 'Add one Llanowar Elves' }));
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await waitFor(() => expect(callsOf('replace_deck_cards')).toHaveLength(1));
    const order = host.calls.map((c) => c.cmd).filter((c) => c === 'set_deck_card' || c === 'replace_deck_cards');
    expect(order).toEqual(['set_deck_card', 'replace_deck_cards']);
    expect(callsOf('replace_deck_cards')[0].args).toEqual({
      deckId: 7,
      cards: [{ scryfall_id: 'llanowar-elves', category: 'mainboard', quantity: 2, custom_category: 'Ramp', tags: ['mana'] }],
    });
  });

  it('Ctrl+Z in the filter field is the field\'s own; elsewhere it undoes the deck', async () => {
    localStorage.setItem('tq_deck_view', 'grid');
    show('/decks/7');
    fireEvent.click(await screen.findByRole('button', { name: 'Add one Llanowar Elves' }));
    await waitFor(() => expect(callsOf('set_deck_card')).toHaveLength(1));
    const field = screen.getByPlaceholderText('Filter deck…');
    field.focus();
    fireEvent.keyDown(field, { key: 'z', ctrlKey: true });
    await new Promise((r) => setTimeout(r, 50)); // an undo would have reached the host by now
    expect(callsOf('replace_deck_cards')).toHaveLength(0);
    field.blur();
    fireEvent.keyDown(window, { key: 'z', ctrlKey: true });
    await waitFor(() => expect(callsOf('replace_deck_cards')).toHaveLength(1));
  });

  it('a refused undo shows the host text and keeps the undo step', async () => {
    localStorage.setItem('tq_deck_view', 'grid');
    host.on('replace_deck_cards', () => {
      throw 'database is locked';
    });
    show('/decks/7');
    fireEvent.click(await screen.findByRole('button', { name: 'Add one Llanowar Elves' }));
    const undo = screen.getByRole('button', { name: 'Undo' }) as HTMLButtonElement;
    fireEvent.click(undo);
    await waitFor(() => expect(toastTexts()).toContain('database is locked'));
    expect(undo.disabled).toBe(false);
    expect((screen.getByRole('button', { name: 'Redo' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('a non-legendary creature dropped on the command zone is refused and not moved', async () => {
    show('/decks/7');
    const elves = await screen.findByTestId('deck-row');
    const zone = screen.getByRole('region', { name: 'Command zone' });
    fireEvent.dragStart(elves, { dataTransfer: { setData: () => undefined, effectAllowed: '' } });
    fireEvent.dragOver(zone, { dataTransfer: { dropEffect: '' } });
    fireEvent.drop(zone, { dataTransfer: {} });
    await waitFor(() =>
      expect(toastTexts()).toContain('Only legendary creatures (or “can be your commander” cards) can go in the command zone.'),
    );
    expect(callsOf('move_deck_card')).toHaveLength(0);
  });

  it('a legendary creature dropped on the command zone moves there', async () => {
    rows = [row('Lathril', { type_line: 'Legendary Creature — Elf Noble' })];
    show('/decks/7');
    const lathril = await screen.findByTestId('deck-row');
    fireEvent.dragStart(lathril, { dataTransfer: { setData: () => undefined, effectAllowed: '' } });
    fireEvent.drop(screen.getByRole('region', { name: 'Command zone' }), { dataTransfer: {} });
    await waitFor(() => expect(callsOf('move_deck_card')).toHaveLength(1));
    expect(callsOf('move_deck_card')[0].args).toEqual({ deckId: 7, scryfallId: 'lathril', fromCategory: 'mainboard', toCategory: 'commander' });
  });

  it.each([
    [null, 'Primer'],
    ['  \n', 'Primer'],
    ['Ramp early, then swarm.', 'Primer •'],
  ])('with the description %j the primer button reads %j', async (description, label) => {
    host.on('get_deck', () => ({ deck: { ...deck(7, 'Elves'), description }, entries: rows, stats: stats(rows) }));
    show('/decks/7');
    const tools = await screen.findByRole('toolbar', { name: 'Deck tools' });
    expect(within(tools).getByRole('button', { name: /^Primer/ }).textContent).toBe(label);
  });

  const menu = async (submenu: string, entry: string) => {
    fireEvent.contextMenu(screen.getByTestId('deck-card'));
    fireEvent.mouseEnter(screen.getByRole('menuitem', { name: new RegExp(`^${submenu}`) }).parentElement!);
    fireEvent.click(await screen.findByRole('menuitem', { name: new RegExp(`${entry}$`) }));
  };
  it.each([
    ['set_deck_card_category', () => menu('Set category', 'Clear category')],
    ['set_deck_card_tags', () => menu('Tags', 'mana')],
    ['update_deck', async () => fireEvent.change(screen.getByRole('combobox', { name: 'Format' }), { target: { value: 'modern' } })],
  ])('a "+" still waiting for its write lands before %s reloads the deck', async (cmd, edit) => {
    localStorage.setItem('tq_deck_view', 'grid');
    host.on(cmd, () => null);
    show('/decks/7');
    fireEvent.click(await screen.findByRole('button', { name: 'Add one Llanowar Elves' }));
    await edit();
    await waitFor(() => expect(callsOf(cmd)).toHaveLength(1));
    await waitFor(() => expect(callsOf('set_deck_card')).toHaveLength(1));
    expect(host.calls.map((c) => c.cmd).filter((c) => c === 'set_deck_card' || c === cmd)).toEqual(['set_deck_card', cmd]);
    expect(callsOf('set_deck_card')[0].args.entry).toMatchObject({ scryfall_id: 'llanowar-elves', quantity: 3 });
  });

  const press = (name: string) => async () => fireEvent.click(await screen.findByRole('button', { name }));
  it.each([
    ['duplicate_deck', press('Duplicate')],
    [
      'delete_deck',
      async () => {
        await press('Delete')();
        fireEvent.click(await screen.findByRole('button', { name: 'Delete deck' }));
      },
    ],
    [
      'set_setting',
      async () => fireEvent.change(await screen.findByRole('combobox', { name: /Price source/ }), { target: { value: 'eur' } }),
    ],
  ])('a failed %s shows the host text', async (cmd, act) => {
    host.on(cmd, () => {
      throw 'disk full';
    });
    show('/decks/7');
    await act();
    await waitFor(() => expect(toastTexts()).toContain('disk full'));
  });
});

describe('deck list', () => {
  it('after a partial import the button opens the deck made instead of importing again', async () => {
    host.on('import_deck', () => ({ deck_id: 9, imported: 1, unmatched: ['Nonexistent Card'] }));
    host.on('get_deck', () => ({ deck: deck(9, 'Imported deck'), entries: [], stats: stats([]) }));
    show('/decks');
    fireEvent.click(await screen.findByRole('button', { name: 'Import' }));
    const dialog = screen.getByRole('dialog', { name: 'Import decklist' });
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Decklist' }), { target: { value: '1 Sol Ring\n1 Nonexistent Card' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Import' }));
    await within(dialog).findByText('Imported 1 cards.');
    within(dialog).getByText('Unmatched (1): Nonexistent Card');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Open deck' }));
    await screen.findByRole('button', { name: 'Imported deck' });
    expect(callsOf('import_deck')).toHaveLength(1);
  });

  it.each([
    [[], 'success: Deck imported'],
    [['Mox Topaz', 'Lotus Petal'], 'info: Imported with 2 unmatched card(s)'],
  ])('a deck code with unmatched %j says so and opens the new deck', async (unmatched, toast) => {
    host.on('import_deck_code', () => ({ deck_id: 9, imported: 3, unmatched }));
    host.on('get_deck', (a) => ({ deck: deck(a.deckId as number, 'Shared Elves'), entries: [], stats: stats([]) }));
    show('/decks');
    fireEvent.click(await screen.findByRole('button', { name: 'Import code' }));
    const dialog = screen.getByRole('dialog', { name: 'Import deck from code' });
    const importButton = within(dialog).getByRole('button', { name: 'Import deck' }) as HTMLButtonElement;
    expect(importButton.disabled).toBe(true);
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Deck code' }), { target: { value: '  TQDECK1:eyJ9\n' } });
    fireEvent.click(importButton);
    await screen.findByRole('button', { name: 'Shared Elves' });
    expect(callsOf('import_deck_code').map((c) => c.args)).toEqual([{ code: 'TQDECK1:eyJ9' }]);
    expect(callsOf('get_deck')[0].args).toEqual({ deckId: 9 });
    expect(Array.from(document.querySelectorAll('[data-tone]')).map((t) => `${t.getAttribute('data-tone')}: ${t.textContent}`)).toEqual([toast]);
  });

  it('a refused deck code stays in its dialog with the host text', async () => {
    host.on('import_deck_code', () => {
      throw 'invalid input: That is not a Corvalunde deck code.';
    });
    show('/decks');
    fireEvent.click(await screen.findByRole('button', { name: 'Import code' }));
    const dialog = screen.getByRole('dialog', { name: 'Import deck from code' });
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Deck code' }), { target: { value: 'hello' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Import deck' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('invalid input: That is not a Corvalunde deck code.');
    expect((within(dialog).getByRole('textbox', { name: 'Deck code' }) as HTMLTextAreaElement).value).toBe('hello');
  });

  it('compares the first two decks at once', async () => {
    host.on('compare_decks', () => ({
      deck_a: 'Elves',
      deck_b: 'Goblins',
      shared: [{ name: 'Forest', qty_a: 10, qty_b: 2 }],
      only_a: [],
      only_b: [{ name: 'Goblin Guide', qty_a: 0, qty_b: 4 }],
      value_a: 1,
      value_b: 2,
      shared_value: 0.5,
    }));
    show('/decks');
    fireEvent.click(await screen.findByRole('button', { name: 'Compare' }));
    const dialog = screen.getByRole('dialog', { name: 'Compare decks' });
    await within(dialog).findByText('Shared (1)');
    expect(callsOf('compare_decks')[0].args).toEqual({ aId: 7, bId: 8 });
    within(dialog).getByText('None');
    within(dialog).getByText('10 / 2');
  });
});
