// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Card } from '../host/types';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { boardChoices, CardDetail, legalityBadges, priceTrend } from './CardDetail';
import { ToastHost } from './toast';

const card = (over: Partial<Card> = {}): Card =>
  ({
    scryfall_id: 'p1',
    oracle_id: 'o1',
    name: 'Elemental HERO Flame Wingman',
    mana_cost: null,
    cmc: 6,
    type_line: 'Fusion Monster',
    oracle_text: '"Elemental HERO Avian" + "Elemental HERO Burstinatrix"',
    legalities: null,
    rarity: 'ultra_rare',
    set_code: 'lod',
    set_name: 'Legacy of Darkness',
    collector_number: '001',
    image_small: null,
    image_normal: null,
    usd: 1.25,
    usd_foil: 4,
    ...over,
  }) as Card;

let host: FakeHost;
afterEach(() => {
  cleanup();
  host?.remove();
});

function mount(c: Card, game: string | null, extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  host = installFakeHost({
    list_decks: () => [{ id: 9, name: 'Heroes' }],
    get_printings: () => [c, { ...c, scryfall_id: 'p2', set_code: 'dr1', set_name: 'Dark Revelation', collector_number: '7' }],
    related_cards: () => [],
    price_history_for: () => [],
    get_card: (args) => ({ ...c, scryfall_id: args.scryfallId, game, power: null, toughness: null, loyalty: null, attributes: '{"atk":2100,"def":1200,"level":6,"attribute":"WIND"}' }),
    ...extra,
  });
  render(
    <>
      <ToastHost />
      <CardDetail card={c} onClose={() => {}} />
    </>,
  );
}

describe('card detail', () => {
  it('"+ Deck" adds the chosen quantity, and a fusion monster chosen for Main lands on the extra board', async () => {
    mount(card(), 'yugioh', { increment_deck_card: () => 5 });
    await screen.findByText('ATK 2100');
    fireEvent.change(screen.getByLabelText('Quantity'), { target: { value: '4' } });
    const add = screen.getByRole('button', { name: '+ Deck' });
    expect((add as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Deck'), { target: { value: '9' } });
    fireEvent.click(add);
    await screen.findByText('✓ Added to deck');
    expect(host.calls.find((c) => c.cmd === 'increment_deck_card')?.args).toEqual({
      deckId: 9,
      scryfallId: 'p1',
      category: 'extra',
      delta: 4,
    });
    expect(host.calls.some((c) => c.cmd === 'set_deck_card')).toBe(false);
  });

  it('an addition that fails shows the host text and no confirmation', async () => {
    mount(card({ type_line: 'Legendary Creature' }), 'mtg', {
      add_collection_item: () => {
        throw 'database error: database is locked';
      },
    });
    fireEvent.click(screen.getByLabelText('Foil'));
    fireEvent.click(screen.getByRole('button', { name: '+ Collection' }));
    expect(await screen.findByText('database error: database is locked')).not.toBeNull();
    expect(screen.queryByText(/✓/)).toBeNull();
    expect(host.calls.find((c) => c.cmd === 'add_collection_item')?.args).toEqual({
      item: { scryfall_id: 'p1', quantity: 1, condition: 'NM', foil: true, purchase_price: 4 },
    });
  });

  it('another printing reloads its prices and stats but not the printing list; no rulings outside Magic', async () => {
    mount(card(), 'pokemon');
    const other = await screen.findByTitle('Dark Revelation #7');
    await waitFor(() => expect(host.calls.filter((c) => c.cmd === 'get_card')).toHaveLength(1));
    await act(async () => fireEvent.click(other));
    await waitFor(() => expect(host.calls.filter((c) => c.cmd === 'get_card')).toHaveLength(2));
    const cmds = host.calls.map((c) => c.cmd);
    expect(cmds.filter((c) => c === 'price_history_for')).toHaveLength(2);
    expect(cmds.filter((c) => c === 'get_printings')).toHaveLength(1);
    expect(host.calls.filter((c) => c.cmd === 'get_card').at(-1)!.args).toEqual({ scryfallId: 'p2' });
    expect(screen.queryByTestId('rulings')).toBeNull();
  });
});

describe('card detail parts', () => {
  it('legality badges keep the seven formats in the text order with their tone', () => {
    const text = '{"standard":"not_legal","alchemy":"legal","modern":"legal","legacy":"banned","vintage":"restricted","commander":"legal"}';
    expect(legalityBadges(text)).toEqual([
      { label: 'Standard · —', tone: 'default' },
      { label: 'Modern', tone: 'good' },
      { label: 'Legacy · banned', tone: 'bad' },
      { label: 'Vintage · restricted', tone: 'warn' },
      { label: 'Commander', tone: 'good' },
    ]);
    expect(legalityBadges('not json')).toEqual([]);
  });

  it.each([
    [[{ captured_at: '2026-03-01T00:00:00Z', usd: 2, usd_foil: null }], null],
    [
      [
        { captured_at: '2026-03-01T00:00:00Z', usd: 0, usd_foil: null },
        { captured_at: '2026-03-02T00:00:00Z', usd: null, usd_foil: 3 },
        { captured_at: '2026-03-08T00:00:00Z', usd: 5, usd_foil: null },
      ],
      { labels: ['03-01', '03-08'], text: '+0.0%' },
    ],
    [
      [
        { captured_at: '2026-03-01T00:00:00Z', usd: 4, usd_foil: null },
        { captured_at: '2026-04-01T00:00:00Z', usd: 3, usd_foil: null },
      ],
      { labels: ['03-01', '04-01'], text: '-25.0%' },
    ],
  ])('price trend %#', (history, expected) => {
    const trend = priceTrend(history);
    expect(trend && { labels: trend.points.map((p) => p.label), text: trend.text }).toEqual(expected);
  });

  it.each([
    ['mtg', ['Main', 'Side', 'Maybe', 'Commander']],
    ['yugioh', ['Main', 'Extra', 'Side']],
    ['lorcana', ['Main', 'Side', 'Maybe']],
  ])('boards for %s', (game, labels) => {
    expect(boardChoices(game).map((b) => b.label)).toEqual(labels);
  });
});
