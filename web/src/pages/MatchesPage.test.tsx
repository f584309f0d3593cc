// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Deck, MatchRecord, MatchStats, RecordBucket } from '../host/types';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { ToastHost } from '../ui/toast';
import MatchesPage from './MatchesPage';

const empty = (label: string): RecordBucket => ({ label, wins: 0, losses: 0, draws: 0, total: 0, win_rate: null, low: null, high: null });
const decks = [
  { id: 1, name: 'Izzet', format: 'modern', game: 'mtg' },
  { id: 2, name: 'Lorcana Amber', format: 'core', game: 'lorcana' },
] as Deck[];

const match = (over: Partial<MatchRecord>): MatchRecord => ({
  id: 1,
  game: 'mtg',
  format: 'modern',
  deck_id: 1,
  deck_name: 'Izzet',
  deck_version_id: null,
  deck_version_name: null,
  opponent: null,
  opponent_archetype: null,
  result: 'win',
  games_won: null,
  games_lost: null,
  on_play: null,
  duration_minutes: null,
  remote: false,
  connection_issues: false,
  notes: null,
  strong_cards: null,
  weak_cards: null,
  sideboard_notes: null,
  played_at: '2026-02-01T19:00:00.000Z',
  ...over,
});

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost({
    list_matches: () => [],
    match_stats: (): MatchStats => ({
      overall: empty('Overall'),
      by_deck: [],
      by_version: [],
      by_matchup: [],
      remote: empty('Remote'),
      in_person: empty('In person'),
      avg_duration_minutes: null,
      duration_sample: 0,
      total_matches: 0,
    }),
    list_decks: () => decks,
    list_deck_versions: (a) => (a.deckId === 1 ? [{ id: 5, name: 'v2', card_count: 60, created_at: '', notes: null }] : [{ id: 6, name: 'v2', card_count: 60, created_at: '', notes: null }]),
    record_match: () => 3,
  });
});
afterEach(() => {
  cleanup();
  host.remove();
});

const show = () =>
  render(
    <>
      <ToastHost />
      <MatchesPage />
    </>,
  );

async function openDialog() {
  show();
  fireEvent.click(await screen.findByRole('button', { name: 'Record your first match' }));
  return screen.getByRole('dialog', { name: 'Record a match' });
}

describe('record a match', () => {
  it('sends every field, nulls for the empty ones; a deck change resets the version', async () => {
    const dialog = await openDialog();
    const version = within(dialog).getAllByRole('combobox')[1] as HTMLSelectElement;
    await waitFor(() => expect(version.disabled).toBe(false));
    fireEvent.change(version, { target: { value: '5' } });
    fireEvent.change(within(dialog).getAllByRole('combobox')[0], { target: { value: '2' } });
    await waitFor(() => expect(within(dialog).getByRole('option', { name: 'v2' })).not.toBeNull());
    expect(version.value).toBe('');
    fireEvent.click(within(dialog).getByRole('radio', { name: 'loss' }));
    fireEvent.change(within(dialog).getByPlaceholderText('e.g. Izzet Murktide'), { target: { value: ' Mono Red ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'More details' }));
    expect(within(dialog).queryByRole('checkbox', { name: 'Had connection issues' })).toBeNull();
    fireEvent.click(within(dialog).getByRole('checkbox', { name: 'Played remotely' }));
    fireEvent.click(within(dialog).getByRole('checkbox', { name: 'Had connection issues' }));
    const [won, lost, minutes] = within(dialog).getAllByRole('spinbutton');
    fireEvent.change(won, { target: { value: '1' } });
    fireEvent.change(lost, { target: { value: '2' } });
    fireEvent.change(minutes, { target: { value: '' } });
    fireEvent.change(within(dialog).getAllByRole('combobox')[2], { target: { value: 'draw' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Record match' }));
    await waitFor(() =>
      expect(host.calls.find((c) => c.cmd === 'record_match')?.args.input).toEqual({
        game: 'lorcana',
        format: 'core',
        deck_id: 2,
        deck_version_id: null,
        result: 'loss',
        games_won: 1,
        games_lost: 2,
        duration_minutes: null,
        opponent: null,
        opponent_archetype: 'Mono Red',
        notes: null,
        strong_cards: null,
        weak_cards: null,
        sideboard_notes: null,
        on_play: false,
        remote: true,
        connection_issues: true,
      }),
    );
    expect(await screen.findByText('Match recorded')).not.toBeNull();
  });

  it.each([
    ['negative games won', ['-2', '', ''], "Games won can't be negative."],
    ['games lost in part', ['', '1.5', ''], 'Games lost must be a whole number.'],
    ['a negative length', ['2', '1', '-5'], "Length can't be negative."],
    ['a length in part, read as whole minutes', ['2', '0', '59.6'], { games_won: 2, games_lost: 0, duration_minutes: 60 }],
  ])('%s', async (_, [won, lost, minutes], outcome) => {
    const dialog = await openDialog();
    fireEvent.click(within(dialog).getByRole('button', { name: 'More details' }));
    const fields = within(dialog).getAllByRole('spinbutton');
    [won, lost, minutes].forEach((value, i) => fireEvent.change(fields[i], { target: { value } }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Record match' }));
    if (typeof outcome === 'string') {
      expect(within(dialog).getByRole('alert').textContent).toBe(outcome);
      expect(host.calls.filter((c) => c.cmd === 'record_match')).toEqual([]);
    } else {
      await waitFor(() => expect(host.calls.find((c) => c.cmd === 'record_match')?.args.input).toMatchObject(outcome));
    }
  });

  it('"No deck" records under the host game default; a refusal stays in the dialog', async () => {
    host.on('record_match', () => {
      throw "invalid input: result must be win, loss or draw (got 'x')";
    });
    const dialog = await openDialog();
    fireEvent.change(within(dialog).getAllByRole('combobox')[0], { target: { value: '' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Record match' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe("invalid input: result must be win, loss or draw (got 'x')");
    expect(host.calls.find((c) => c.cmd === 'record_match')?.args.input).toMatchObject({ game: 'mtg', format: null, deck_id: null });
    expect(screen.getByRole('dialog', { name: 'Record a match' })).not.toBeNull();
  });
});

it('lists matches with their details: deleted decks, games only when played, remote with issues', async () => {
  const overall: RecordBucket = { label: 'Overall', wins: 1, losses: 1, draws: 0, total: 2, win_rate: 50, low: 9.5, high: 90.5 };
  host.on('match_stats', () => ({
    overall,
    by_deck: [{ ...overall, label: 'Izzet' }],
    by_version: [],
    by_matchup: [],
    remote: { ...empty('Remote'), wins: 1, total: 1 },
    in_person: { ...empty('In person'), losses: 1, total: 1 },
    avg_duration_minutes: 65,
    duration_sample: 1,
    total_matches: 2,
  }));
  host.on('list_matches', () => [
    match({ id: 2, deck_id: null, games_won: 0, games_lost: 0, result: 'loss', opponent_archetype: 'Burn', on_play: true }),
    match({ id: 1, games_won: 2, games_lost: 0, duration_minutes: 65, remote: true, connection_issues: true, notes: 'line one\nline two' }),
  ]);
  show();
  const entries = await screen.findAllByTestId('match');
  expect(entries[0].textContent).toContain('(deck deleted)');
  expect(entries[0].textContent).toContain('vs Burn');
  expect(entries[0].textContent).not.toContain('games');
  expect(entries[0].textContent).toContain('on the play');
  expect(entries[1].textContent).toContain('2–0 games');
  expect(entries[1].textContent).toContain('1h 05m');
  expect(entries[1].textContent).toContain('remote (issues)');
  expect(screen.getByText('Recent matches (2)')).not.toBeNull();
  expect(screen.getByText('1–0 / 0–1')).not.toBeNull();
  expect(screen.getByText('1 remote · 1 in person')).not.toBeNull();
  expect(screen.getByText('from 1 of 2')).not.toBeNull();
  expect(screen.getByRole('button', { name: 'Delete match against Burn on 2026-02-01' })).not.toBeNull();
  expect(screen.getByRole('button', { name: 'Delete match against unknown on 2026-02-01' })).not.toBeNull();
  expect(screen.getByText('Add an opponent archetype when recording to build a matchup picture.')).not.toBeNull();
});
