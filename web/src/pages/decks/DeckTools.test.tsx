// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setCurrency } from '../../lib/formatting';
import { card } from '../../test/deckRows';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { ToastHost } from '../../ui/toast';
import { CombosDialog, ownedBadge, roleLabel, SuggestionsDialog } from './DeckCombos';
import { basicsToast, OptimizePrintingsDialog, printingsDescription, swapToast } from './DeckOptimizers';
import { DeckVersionsDialog, diffDetail, netCardsText, type VersionDiffLine } from './DeckVersions';

let host: FakeHost;
afterEach(() => {
  cleanup();
  host?.remove();
  setCurrency('usd');
});

const refresh = { flush: async () => undefined, reload: async () => undefined };
const version = { id: 7, name: 'Before the swap', card_count: 100, created_at: '2026-03-01T10:00:00Z', notes: null };
const toasts = () => Array.from(document.querySelectorAll('[data-tone]')).map((t) => `${t.getAttribute('data-tone')}: ${t.textContent}`);

describe('texts of the deck tools', () => {
  const line = (kind: VersionDiffLine['kind'], fields: Partial<VersionDiffLine> = {}): VersionDiffLine => ({
    name: 'x',
    kind,
    before_qty: 0,
    after_qty: 0,
    before_printing: null,
    after_printing: null,
    ...fields,
  });

  it.each([
    [line('added', { after_qty: 3 }), '+3'],
    [line('removed', { before_qty: 2 }), '-2'],
    [line('quantity', { before_qty: 1, after_qty: 4 }), '1 → 4'],
    [line('printing', { before_printing: 'lea', after_printing: null }), 'lea → ?'],
  ])('diff detail %#', (l, text) => expect(diffDetail(l)).toBe(text));

  it.each([
    [0, 'Same card count.'],
    [3, '+3 cards.'],
    [-2, '-2 cards.'],
  ])('net %i cards', (n, text) => expect(netCardsText(n)).toBe(text));

  it.each([
    [{ swapped: 0, value_before: 5, value_after: 5 }, 'Already optimal — nothing to swap.'],
    [{ swapped: 1, value_before: 10, value_after: 12.5 }, 'Swapped 1 printing · $10.00 → $12.50 (+$2.50)'],
    [{ swapped: 3, value_before: 40.25, value_after: 30 }, 'Swapped 3 printings · $40.25 → $30.00 (−$10.25)'],
    [{ swapped: 2, value_before: 7, value_after: 7.001 }, 'Swapped 2 printings · $7.00 → $7.00 ($0.00)'],
  ])('swap toast %#', (r, text) => expect(swapToast(r)).toBe(text));

  it('prints money in the display currency', () => {
    setCurrency('eur');
    expect(swapToast({ swapped: 2, value_before: 3, value_after: 1 })).toMatch(/^Swapped 2 printings · 3,00\s€ → 1,00\s€ \(−2,00\s€\)$/);
  });

  it.each([
    ['cheapest', false, true, 'Every card is swapped to the cheapest available printing of the same card, ignoring printings with no price or $0 (usually data gaps).'],
    ['most_expensive', true, false, 'Every card is swapped to the most expensive available printing of the same card that you already own, allowing $0 / unpriced printings.'],
    ['oldest', false, true, 'Every card is swapped to the oldest available printing of the same card.'],
  ] as const)('description for %s', (criterion, limit, skip, start) => {
    expect(printingsDescription(criterion, limit, skip)).toBe(`${start} Card choices and quantities don't change — only which printing is used.`);
  });

  it('basics, roles and owned marks', () => {
    expect(basicsToast({ changed: false, total: 0, counts: [] })).toBe('Nothing to rebalance — add basic lands and some colored cards first.');
    expect(basicsToast({ changed: true, total: 10, counts: [['Island', 6], ['Forest', 4]] })).toBe('Rebalanced 10 basics → 6 Island, 4 Forest');
    expect([roleLabel('card draw'), roleLabel('other'), roleLabel('monsters')]).toEqual(['Card Draw', 'Popular Picks', 'monsters']);
    expect([ownedBadge(undefined), ownedBadge(1), ownedBadge(3)]).toEqual([undefined, '✓ Owned', '✓ Owned ×3']);
  });
});

describe('deck version failures', () => {
  it('a failed list shows its error instead of loading forever', async () => {
    host = installFakeHost({
      list_deck_versions: () => {
        throw 'database is locked';
      },
    });
    render(
      <>
        <ToastHost />
        <DeckVersionsDialog deckId={1} refresh={refresh} onClose={() => undefined} />
      </>,
    );
    await within(screen.getByRole('dialog')).findByText('database is locked');
    expect(screen.queryByText('Loading versions…')).toBeNull();
    expect(toasts()).toContain('error: database is locked');
  });

  it('a failed delete says why and keeps the list', async () => {
    host = installFakeHost({
      list_deck_versions: () => [version],
      delete_deck_version: () => {
        throw 'Query returned no rows';
      },
    });
    render(
      <>
        <ToastHost />
        <DeckVersionsDialog deckId={1} refresh={refresh} onClose={() => undefined} />
      </>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Delete Before the swap' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(toasts()).toContain('error: Query returned no rows'));
    expect(toasts().some((t) => t.includes('Version deleted'))).toBe(false);
    expect(screen.getByText('Before the swap')).toBeTruthy();
  });

  it('cancelling the note saves the version without one', async () => {
    host = installFakeHost({ list_deck_versions: () => [], save_deck_version: () => version });
    render(
      <>
        <ToastHost />
        <DeckVersionsDialog deckId={4} refresh={refresh} onClose={() => undefined} />
      </>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Save current' }));
    fireEvent.change(await screen.findByPlaceholderText('e.g. Before the reanimator swap'), { target: { value: 'v1' } });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await screen.findByPlaceholderText('e.g. cut the removal package for burn after game 3');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(host.calls.find((c) => c.cmd === 'save_deck_version')?.args).toEqual({ deckId: 4, name: 'v1', notes: null }));
  });
});

describe('combos, suggestions and the printing dialog', () => {
  it('an empty combo answer shows the empty sentence and no near misses', async () => {
    host = installFakeHost({ find_deck_combos: () => ({ included: [], almost: [] }) });
    render(<CombosDialog deckId={1} onClose={() => undefined} />);
    await screen.findByText('In your deck (0)');
    screen.getByText('No known combos found in this deck.');
    expect(screen.queryByText(/One card away/)).toBeNull();
  });

  it('adds a suggestion once, at the main-deck count plus one', async () => {
    const sol = card('Sol Ring', { usd: 1.5 });
    host = installFakeHost({
      deck_suggestions: () => ({ color_identity: ['G'], groups: [{ role: 'ramp', cards: [sol] }] }),
      owned_oracle_quantities: () => ({ [sol.oracle_id]: 3 }),
    });
    const setQuantity = vi.fn();
    render(<SuggestionsDialog deckId={1} mainQuantity={() => 2} setQuantity={setQuantity} onClose={() => undefined} />);
    await screen.findByText('Ramp & Mana');
    expect(screen.getByText('✓ Owned ×3').getAttribute('title')).toBe('You own 3');
    fireEvent.click(screen.getByRole('button', { name: '+ Add' }));
    const added = screen.getByRole('button', { name: '✓ Added' }) as HTMLButtonElement;
    expect(added.disabled).toBe(true);
    fireEvent.click(added);
    expect(setQuantity).toHaveBeenCalledTimes(1);
    expect(setQuantity).toHaveBeenCalledWith(sol, 3);
    expect(host.calls.find((c) => c.cmd === 'deck_suggestions')?.args).toEqual({ deckId: 1, limit: 16 });
  });

  it('sends requirePriced only for a price criterion', async () => {
    host = installFakeHost({ optimize_deck_printings: () => ({ swapped: 0, value_before: 0, value_after: 0 }) });
    render(<OptimizePrintingsDialog deckId={2} refresh={refresh} onClose={() => undefined} />);
    expect((screen.getByRole('checkbox', { name: 'Skip $0 / unpriced printings' }) as HTMLInputElement).checked).toBe(true);
    fireEvent.change(screen.getByRole('combobox', { name: 'Preferred printing' }), { target: { value: 'oldest' } });
    expect(screen.queryByRole('checkbox', { name: 'Skip $0 / unpriced printings' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Optimize printings' }));
    await waitFor(() =>
      expect(host.calls.find((c) => c.cmd === 'optimize_deck_printings')?.args).toEqual({
        deckId: 2,
        criterion: 'oldest',
        limitToCollection: false,
        requirePriced: false,
      }),
    );
  });
});
