// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Card, CardSearchResult } from '../host/types';
import { deferred, installFakeHost, type FakeHost } from '../test/fakeHost';
import CardsPage from './CardsPage';

const card = (name: string) => ({ scryfall_id: name, name, set_code: 'tst', image_normal: null, image_small: null }) as Card;
const result = (...names: string[]): CardSearchResult => ({ cards: names.map(card), total: names.length, total_capped: false });

let host: FakeHost;
afterEach(() => {
  cleanup();
  host?.remove();
  vi.useRealTimers();
  localStorage.clear();
});

describe('catalogue page searching', () => {
  it('waits for a pause in typing, and a late answer to an older search never replaces a newer one', async () => {
    vi.useFakeTimers();
    const answers: { text?: string; answer: ReturnType<typeof deferred<CardSearchResult>> }[] = [];
    host = installFakeHost({
      list_sets: () => [],
      list_rarities: () => [],
      get_active_game: () => 'mtg',
      search_cards: (args) => {
        const answer = deferred<CardSearchResult>();
        answers.push({ text: (args.query as { text?: string }).text, answer });
        return answer.promise;
      },
    });
    render(
      <MemoryRouter initialEntries={['/cards?q=bolt']}>
        <CardsPage />
      </MemoryRouter>,
    );
    const field = screen.getByRole('textbox', { name: 'Search cards' }) as HTMLInputElement;
    expect(field.value).toBe('bolt');
    act(() => vi.advanceTimersByTime(200));
    expect(answers.map((a) => a.text)).toEqual(['bolt']);

    for (const text of ['g', 'go', 'gob']) {
      fireEvent.change(field, { target: { value: text } });
      act(() => vi.advanceTimersByTime(150));
    }
    expect(answers).toHaveLength(1);
    act(() => vi.advanceTimersByTime(50));
    expect(answers.map((a) => a.text)).toEqual(['bolt', 'gob']);

    await act(async () => answers[1].answer.resolve(result('Goblin Guide')));
    await act(async () => answers[0].answer.resolve(result('Lightning Bolt')));
    expect(screen.queryByTitle('Goblin Guide')).not.toBeNull();
    expect(screen.queryByTitle('Lightning Bolt')).toBeNull();
    expect(screen.getByText('1 card matches your search')).not.toBeNull();
  });
});
