// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Card, CardSearchResult } from '../host/types';
import { deferred, installFakeHost, type FakeHost } from '../test/fakeHost';
import { CardSearch } from './CardSearch';

const card = (name: string): Card =>
  ({ scryfall_id: name.toLowerCase(), name, set_code: 'tst', mana_cost: '{R}', usd: 1.5, image_normal: null, image_small: null }) as Card;

let host: FakeHost;
afterEach(() => {
  cleanup();
  host?.remove();
  vi.useRealTimers();
});

const type = (text: string) => fireEvent.change(screen.getByRole('textbox'), { target: { value: text } });

describe('card search box', () => {
  it('shows only the answer to the latest text, whatever order the answers arrive in', async () => {
    vi.useFakeTimers();
    const answers = new Map<string, ReturnType<typeof deferred<CardSearchResult>>>();
    host = installFakeHost({
      search_cards: (args) => {
        const d = deferred<CardSearchResult>();
        answers.set((args.query as { text: string }).text, d);
        return d.promise;
      },
    });
    render(<CardSearch onPick={() => {}} pauseMs={220} />);
    type('bolt');
    act(() => vi.advanceTimersByTime(220));
    type('bolt of');
    act(() => vi.advanceTimersByTime(220));
    expect([...answers.keys()]).toEqual(['bolt', 'bolt of']);

    await act(async () => answers.get('bolt of')!.resolve({ cards: [card('Bolt of Keranos')], total: 1, total_capped: false }));
    await act(async () => answers.get('bolt')!.resolve({ cards: [card('Lightning Bolt')], total: 1, total_capped: false }));
    expect(screen.queryByText('Bolt of Keranos')).not.toBeNull();
    expect(screen.queryByText('Lightning Bolt')).toBeNull();
    expect(screen.queryByText('Searching…')).toBeNull();
  });

  it('sends nothing below two characters and clears at once', () => {
    vi.useFakeTimers();
    host = installFakeHost({ search_cards: () => ({ cards: [], total: 0, total_capped: false }) });
    render(<CardSearch onPick={() => {}} format="modern" />);
    type('bo');
    expect(screen.queryByText('Searching…')).not.toBeNull();
    type('b');
    act(() => vi.advanceTimersByTime(1000));
    type('  ');
    act(() => vi.advanceTimersByTime(1000));
    expect(host.calls).toEqual([]);
    expect(screen.queryByText('Searching…')).toBeNull();
    expect(screen.queryByText('No cards found.')).toBeNull();
  });

  it('sends the format with each search, shows failures and "No cards found."', async () => {
    vi.useFakeTimers();
    host = installFakeHost({ search_cards: () => ({ cards: [], total: 0, total_capped: false }) });
    const { rerender } = render(<CardSearch onPick={() => {}} format="modern" />);
    type(' fire ');
    await act(async () => vi.advanceTimersByTime(220));
    expect(host.calls.at(-1)!.args).toEqual({ query: { text: 'fire', limit: 40, format: 'modern' } });
    expect(screen.queryByText('No cards found.')).not.toBeNull();

    host.on('search_cards', () => {
      throw 'database error: disk I/O error';
    });
    rerender(<CardSearch onPick={() => {}} />);
    await act(async () => vi.advanceTimersByTime(220));
    expect(host.calls.at(-1)!.args).toEqual({ query: { text: 'fire', limit: 40 } });
    expect(screen.queryByText('database error: disk I/O error')).not.toBeNull();
  });
});
