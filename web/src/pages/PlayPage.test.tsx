// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Deck, PlayStats, RecordBucket } from '../host/types';
import { AuthProvider } from '../cloud/session';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { IDLE_STATUS } from '../play/RemotePlayPanel';
import { LifeCounterPanel } from '../play/LifeCounterPanel';
import { ToastHost } from '../ui/toast';
import PlayPage from './PlayPage';

const bucket = (label: string, wins: number, losses: number, draws: number, rate: number | null, low: number | null, high: number | null): RecordBucket => ({
  label,
  wins,
  losses,
  draws,
  total: wins + losses + draws,
  win_rate: rate,
  low,
  high,
});

const stats: PlayStats = {
  total_games: 9,
  total_wins: 5,
  total_losses: 2,
  total_draws: 2,
  overall: bucket('overall', 5, 2, 2, 71.4, 35.9, 91.8),
  records: [
    { deck_id: 1, deck_name: 'Draw Machine', format: 'commander', games: 2, wins: 0, losses: 0, draws: 2, rate: bucket('Draw Machine', 0, 0, 2, null, null, null) },
    { deck_id: 2, deck_name: 'First Listed', format: 'modern', games: 3, wins: 2, losses: 1, draws: 0, rate: bucket('First Listed', 2, 1, 0, 66.7, 20.8, 93.9) },
    { deck_id: 3, deck_name: 'Same Bound', format: 'pauper', games: 4, wins: 3, losses: 1, draws: 0, rate: bucket('Same Bound', 3, 1, 0, 75, 20.8, 95.4) },
  ],
  recent: [{ id: 11, deck_id: 2, deck_name: 'First Listed', result: 'win', opponents: 'Alex, Sam', pod_size: 4, notes: 'Close one', played_at: '2026-03-05T20:00:00Z' }],
};

let host: FakeHost;
beforeEach(() => {
  localStorage.clear();
  host = installFakeHost({
    play_stats: () => stats,
    list_decks: () => [] as Deck[],
    netplay_status: () => IDLE_STATUS,
    netplay_join_relay: () => null,
    get_setting: () => null,
    log_game: () => 12,
  });
});
afterEach(() => {
  cleanup();
  host.remove();
});

function show(path = '/play') {
  render(
    <MemoryRouter initialEntries={[path]}>
      <AuthProvider>
        <ToastHost />
        <PlayPage />
      </AuthProvider>
    </MemoryRouter>,
  );
}

describe('play page', () => {
  it('without decks: stats still show, "Log game" is disabled; the best deck is the first of equal lower bounds, never a draws-only deck', async () => {
    show();
    await screen.findByText('Deck records');
    const log = screen.getByRole('button', { name: 'Log game' }) as HTMLButtonElement;
    expect(log.disabled).toBe(true);
    expect(log.title).toBe('Create a deck first');
    expect(screen.getAllByText('First Listed')[0].closest('.panel')?.textContent).toContain('Best Deck');
    expect(screen.getByText('67% · 3 matches')).not.toBeNull();
    expect(screen.getByText('5–2–2 · 9 matches')).not.toBeNull();
    expect(screen.getByText('No decisive games yet')).not.toBeNull();
    expect(screen.getByRole('img', { name: 'Win rate 75%, 95% confidence range 21–95%, from 4 matches' })).not.toBeNull();
    expect(screen.getByText('Mar 5, 2026 · 4-player · vs Alex, Sam')).not.toBeNull();
  });

  it('a join link opens remote play, and its panel joins', async () => {
    show('/play?join=QWERT-YUPAS');
    const layer = await screen.findByRole('dialog', { name: 'Remote play' });
    expect(within(layer).getByRole('button', { name: 'Leave' })).not.toBeNull();
    await waitFor(() => expect(host.calls.filter((c) => c.cmd === 'netplay_join_relay')).toHaveLength(1));
  });

  it('minimising keeps the panel mounted; restoring shows it again', async () => {
    show();
    fireEvent.click(await screen.findByRole('button', { name: 'Remote play' }));
    fireEvent.change(await screen.findByRole('textbox', { name: 'Room code' }), { target: { value: 'typed' } });
    fireEvent.click(screen.getByRole('button', { name: /Minimize/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Remote play running — restore' }));
    expect((screen.getByRole('textbox', { name: 'Room code' }) as HTMLInputElement).value).toBe('typed');
  });

  it('logs a game with the first deck chosen and trimmed texts', async () => {
    host.on('list_decks', () => [{ id: 4, name: 'Gruul', format: 'commander', game: 'mtg' }] as Deck[]);
    show();
    const open = await screen.findByRole('button', { name: 'Log game' });
    await waitFor(() => expect((open as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(open);
    const dialog = screen.getByRole('dialog', { name: 'Log a game' });
    fireEvent.change(within(dialog).getByPlaceholderText('e.g. Alex, Sam, Jordan'), { target: { value: '  Kim ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Log game' }));
    await waitFor(() =>
      expect(host.calls.find((c) => c.cmd === 'log_game')?.args).toEqual({
        game: { deck_id: 4, result: 'win', pod_size: 4, opponents: 'Kim', notes: null },
      }),
    );
    expect(await screen.findByText('Game logged')).not.toBeNull();
  });
});

describe('life counter', () => {
  it('with commander damage on and two players, each lists only the other; "−" at 0 leaves life alone', () => {
    render(<LifeCounterPanel />);
    fireEvent.click(screen.getByRole('button', { name: '2' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Commander damage' }));
    const p1 = screen.getByRole('region', { name: 'Player 1' });
    expect(within(p1).getAllByRole('listitem').map((li) => li.querySelector('span')?.textContent)).toEqual(['Player 2']);
    fireEvent.click(within(p1).getByRole('button', { name: 'Less damage to Player 1 from Player 2' }));
    expect(within(p1).getByTestId('life').textContent).toBe('40');
    for (let i = 0; i < 21; i += 1) fireEvent.click(within(p1).getByRole('button', { name: 'More damage to Player 1 from Player 2' }));
    expect(within(p1).getByTestId('life').textContent).toBe('19');
    expect(p1.getAttribute('data-out')).toBe('true');
  });

  it('a new player count keeps the starting life but resets names and totals', () => {
    render(<LifeCounterPanel />);
    fireEvent.click(screen.getByRole('button', { name: '20' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Name of player 1' }), { target: { value: 'Ana' } });
    fireEvent.click(screen.getByRole('button', { name: 'Ana: lose one life' }));
    fireEvent.click(screen.getByRole('button', { name: '3' }));
    expect(screen.getAllByTestId('life').map((e) => e.textContent)).toEqual(['20', '20', '20']);
    expect((screen.getByRole('textbox', { name: 'Name of player 1' }) as HTMLInputElement).value).toBe('Player 1');
  });
});
