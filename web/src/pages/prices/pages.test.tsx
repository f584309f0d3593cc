// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReactElement } from 'react';
import { AuthProvider } from '../../cloud/session';
import { installFakeHost } from '../../test/fakeHost';
import { ToastHost } from '../../ui/toast';
import DashboardPage from '../DashboardPage';
import PricesPage from '../PricesPage';
import { TradeBinderPanel } from '../collection/TradeBinderPanel';
import { SetCompletionPanel } from '../collection/SetCompletionPanel';
import { PriceCoveragePanel } from './PriceCoveragePanel';

const host = installFakeHost();

afterEach(() => {
  cleanup();
  host.calls.length = 0;
});

const show = (ui: ReactElement) =>
  render(
    <MemoryRouter>
      <AuthProvider>
        {ui}
        <ToastHost />
      </AuthProvider>
    </MemoryRouter>,
  );

const point = (day: number, value: number) => ({ captured_at: `2026-03-0${day}T12:00:00Z`, value });

const summary = {
  collection_value_usd: 1234.5,
  cards_owned: 3,
  unique_cards_owned: 2,
  deck_count: 0,
  wishlist_count: 0,
  wishlist_value_usd: 0,
  card_db_count: 12345,
  last_sync_at: null,
  recent_decks: [],
};

describe('dashboard', () => {
  it('one snapshot shows the hint, a fall shows ▼ and the size in red', async () => {
    host.on('dashboard_summary', () => summary);
    host.on('wishlist_alert_count', () => 0);
    host.on('list_supported_games', () => []);
    host.on('portfolio_value_history', () => [point(1, 40)]);
    show(<DashboardPage />);
    expect(await screen.findByText('Sync on multiple days to build your value-over-time trend.')).toBeTruthy();
    expect(screen.getByText('$1,234.50')).toBeTruthy();
    expect(screen.getByText('12,345')).toBeTruthy();
    expect(screen.getByText('Never')).toBeTruthy();
    expect(screen.getByText('none')).toBeTruthy();
    cleanup();

    host.on('portfolio_value_history', () => [point(1, 20), point(2, 15)]);
    show(<DashboardPage />);
    const change = await screen.findByTestId('trend-change');
    expect(change.textContent).toBe('▼ $5.00');
    // The trend's figure is the collection's value now, as on the card beside it.
    expect(screen.getAllByText('$1,234.50')).toHaveLength(2);
    expect(change.className).toContain('text-red');
    expect(document.querySelector('polyline')?.getAttribute('stroke')).toBe('#ef4444');
  });

  it('a failing summary leaves only the error; the other reads degrade', async () => {
    host.on('dashboard_summary', () => {
      throw 'database error: disk I/O error';
    });
    host.on('portfolio_value_history', () => {
      throw 'boom';
    });
    show(<DashboardPage />);
    expect((await screen.findByRole('alert')).textContent).toBe('database error: disk I/O error');
    expect(screen.queryByText('Collection Value')).toBeNull();
    expect(screen.queryByText('Loading dashboard…')).toBeNull();
  });
});

describe('prices page', () => {
  beforeEach(() => host.on('dashboard_summary', () => summary));
  const mover = (name: string, prev: number, latest: number, owned: number) => ({
    scryfall_id: name,
    name,
    owned,
    prev_usd: prev,
    latest_usd: latest,
    delta_usd: latest - prev,
    delta_total: (latest - prev) * owned,
  });

  it('one snapshot: zero change and "Not enough history yet"', async () => {
    host.on('portfolio_value_history', () => [point(1, 0)]);
    host.on('top_movers', () => []);
    show(<PricesPage />);
    expect(await screen.findByText('Not enough history yet')).toBeTruthy();
    expect(screen.getByText('+$0.00')).toBeTruthy();
    expect(screen.queryByText(/%$/)).toBeNull();
    expect(screen.getByText('No movers yet — needs at least two price snapshots of cards you own.')).toBeTruthy();
    expect(host.calls.find((c) => c.cmd === 'top_movers')?.args).toEqual({ limit: 12 });
  });

  it('a fall reads -$5.00; movers show their direction', async () => {
    host.on('portfolio_value_history', () => [point(1, 100), point(2, 95)]);
    host.on('top_movers', () => [mover('Falling Star', 10, 7.5, 2), mover('Rising Sun', 1, 2, 1)]);
    show(<PricesPage />);
    expect(await screen.findByText('-$5.00')).toBeTruthy();
    expect(screen.getByText('-5.0%')).toBeTruthy();
    // The current value is the dashboard's, not the last snapshot's.
    const current = screen.getByText('Current Value').closest('.panel') as HTMLElement;
    expect(within(current).getByText('$1,234.50')).toBeTruthy();
    const rows = screen.getAllByTestId('mover');
    expect(within(rows[0]).getByText('▼ $5.00')).toBeTruthy();
    expect(within(rows[0]).getByText('-$2.50')).toBeTruthy();
    expect(rows[0].className).toContain('text-red');
    expect(within(rows[1]).getByText('+$1.00')).toBeTruthy();
    expect(within(rows[1]).getByText('▲ $1.00')).toBeTruthy();
    expect(screen.getByText('Your current collection valued at each past price snapshot.')).toBeTruthy();
  });

  it('a failing mount command shows its text and nothing else', async () => {
    host.on('portfolio_value_history', () => []);
    host.on('top_movers', () => {
      throw 'database is locked';
    });
    show(<PricesPage />);
    expect((await screen.findByRole('alert')).textContent).toBe('database is locked');
    expect(screen.queryByText('Loading price history…')).toBeNull();
    expect(screen.queryByText('Snapshots')).toBeNull();
  });
});

describe('price coverage panel', () => {
  it('1,000 printings, 900 priced, 50 recoverable: 95.0%, bar 90 + 5, three counts; the set list toggles', async () => {
    host.on('price_coverage', () => [
      {
        game: 'mtg',
        printings: 1000,
        priced: 900,
        recoverable_by_fallback: 50,
        captured_at: '2026-03-05T10:11:12Z',
        worst_sets: [{ set_code: 'pmoa', set_name: 'Magic Online Avatars', unpriced: 40 }],
      },
      { game: 'lorcana', printings: 4, priced: 4, recoverable_by_fallback: 0, captured_at: null, worst_sets: [] },
    ]);
    show(<PriceCoveragePanel />);
    const mtg = await screen.findByTestId('coverage-mtg');
    expect(within(mtg).getByText('Magic')).toBeTruthy();
    expect(within(mtg).getByText('95.0% priced')).toBeTruthy();
    expect((mtg.querySelector('[data-part="real"]') as HTMLElement).style.width).toBe('90%');
    expect((mtg.querySelector('[data-part="estimated"]') as HTMLElement).style.width).toBe('5%');
    expect(within(mtg).getByText('900 real')).toBeTruthy();
    expect(within(mtg).getByText('50 estimated')).toBeTruthy();
    expect(within(mtg).getByText('50 unpriced')).toBeTruthy();
    expect(within(mtg).getByText('1,000 printings · updated 2026-03-05')).toBeTruthy();
    fireEvent.click(within(mtg).getByText("what's missing?"));
    expect(within(mtg).getByText('pmoa · Magic Online Avatars')).toBeTruthy();
    fireEvent.click(within(mtg).getByText('hide'));
    expect(within(mtg).queryByText('pmoa · Magic Online Avatars')).toBeNull();

    const lorcana = screen.getByTestId('coverage-lorcana');
    expect(within(lorcana).getByText('4 printings')).toBeTruthy();
    expect(within(lorcana).queryByText(/estimated|unpriced|what's missing/)).toBeNull();
  });

  it.each([
    [() => [], "No card data synced yet, so there's nothing to price."],
    [
      () => {
        throw 'database is locked';
      },
      "Couldn't measure price coverage: database is locked",
    ],
  ])('empty and failed answers', async (answer, text) => {
    host.on('price_coverage', answer);
    show(<PriceCoveragePanel />);
    expect(await screen.findByText(text)).toBeTruthy();
  });
});

describe('collection panels', () => {
  it('set completion: total 0 shows 0 %, undated sets sort last under Newest', async () => {
    host.on('set_completion', () => [
      { code: 'old', name: 'Old Set', set_type: null, released_at: '2001-01-01', total: 10, owned: 5, value_owned: 1 },
      { code: 'xyz', name: 'Unknown', set_type: null, released_at: null, total: 0, owned: 3, value_owned: 0 },
      { code: 'new', name: 'New Set', set_type: null, released_at: '2025-01-01', total: 4, owned: 4, value_owned: 9 },
    ]);
    show(<SetCompletionPanel />);
    await screen.findAllByTestId('set-row');
    const codes = () => screen.getAllByTestId('set-row').map((r) => r.firstElementChild?.textContent);
    expect(codes()).toEqual(['new', 'old', 'xyz']);
    expect(within(screen.getAllByTestId('set-row')[2]).getByText('0%')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Sort sets'), { target: { value: 'released' } });
    expect(codes()).toEqual(['new', 'old', 'xyz']);
    fireEvent.change(screen.getByLabelText('Sort sets'), { target: { value: 'owned' } });
    expect(codes()).toEqual(['old', 'new', 'xyz']);
    fireEvent.change(screen.getByLabelText('Filter sets'), { target: { value: 'nothing' } });
    expect(screen.getByText('No sets match — add cards to your collection to track set completion.')).toBeTruthy();
  });

  it('trade binder copies "2 Sol Ring *F*"; a blank list never reaches the host', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    host.on('trade_binder', () => [
      { id: 1, quantity: 2, condition: 'NM', foil: true, card: { name: 'Sol Ring', usd: 1.5, image_normal: null } },
    ]);
    host.on('match_wishlist_haves', () => []);
    show(<TradeBinderPanel />);
    fireEvent.click(await screen.findByText('Copy list'));
    await screen.findByText('Trade list copied');
    expect(writeText).toHaveBeenCalledWith('2 Sol Ring *F*');

    const find = screen.getByText('Find matches') as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("Friend's have-list"), { target: { value: '   ' } });
    expect(find.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Friend's have-list"), { target: { value: '1 Sol Ring' } });
    fireEvent.click(find);
    expect(await screen.findByText('0 of your wants matched')).toBeTruthy();
    expect(host.calls.filter((c) => c.cmd === 'match_wishlist_haves')).toEqual([
      { cmd: 'match_wishlist_haves', args: { listText: '1 Sol Ring' } },
    ]);

    writeText.mockRejectedValueOnce(new Error('denied'));
    fireEvent.click(screen.getByText('Copy list'));
    await waitFor(() => expect(screen.getByText('Could not copy to the clipboard.')).toBeTruthy());
  });
});
