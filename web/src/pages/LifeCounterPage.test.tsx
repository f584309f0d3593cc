// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { LIFE_TABLE_KEY } from '../play/lifeCounter';
import LifeCounterPage from './LifeCounterPage';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const totals = () => screen.getAllByTestId('life-total').map((t) => Number(t.textContent));
const pressed = (group: string) =>
  within(screen.getByRole('group', { name: group }))
    .getAllByRole('button')
    .filter((b) => b.getAttribute('aria-pressed') === 'true')
    .map((b) => b.textContent);
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

describe('the phone life counter', () => {
  it.each([
    ['nothing stored', null, [40, 40, 40, 40], ['40']],
    ['five seats (refused)', { seats: 5, startLife: 30 }, [40, 40, 40, 40], ['40']],
    ['three seats at 25', { seats: 3, startLife: 25 }, [25, 25, 25], []],
    ['two seats at 20', { seats: 2, startLife: 20 }, [20, 20], ['20']],
  ])('opens with %s', (_, stored, lives, startPressed) => {
    if (stored) localStorage.setItem(LIFE_TABLE_KEY, JSON.stringify(stored));
    render(<LifeCounterPage />);
    expect(totals()).toEqual(lives);
    expect(pressed('Starting life')).toEqual(startPressed);
  });

  it('steps life by 1 and 5, takes 1 on a tap of the total and gives 1 on a double tap', () => {
    localStorage.setItem(LIFE_TABLE_KEY, JSON.stringify({ seats: 2, startLife: 20 }));
    render(<LifeCounterPage />);
    click('Player 1 lose one life');
    click('Player 1 lose 5 life');
    click('Player 2 gain one life');
    click('Player 2 gain 5 life');
    expect(totals()).toEqual([26, 14]);
    const total = screen.getByRole('button', { name: 'Player 1, 14 life' });
    fireEvent.click(total, { detail: 1 });
    expect(totals()[1]).toBe(13);
    // A double tap: two clicks and a double click, one life gained in all.
    fireEvent.click(total, { detail: 1 });
    fireEvent.click(total, { detail: 2 });
    fireEvent.doubleClick(total, { detail: 2 });
    expect(totals()[1]).toBe(14);
  });

  it('remembers seats and starting life, keeps totals on a larger table and resets on a new starting life', () => {
    render(<LifeCounterPage />);
    click('Player 1 lose one life');
    click('2 players');
    expect(JSON.parse(localStorage.getItem(LIFE_TABLE_KEY)!)).toEqual({ seats: 2, startLife: 40 });
    click('3 players');
    expect(totals()).toEqual([40, 39, 40]);
    click('Start at 30');
    expect(totals()).toEqual([30, 30, 30]);
    expect(JSON.parse(localStorage.getItem(LIFE_TABLE_KEY)!)).toEqual({ seats: 3, startLife: 30 });
  });

  it('resets only on the second press, and a press elsewhere disarms it', () => {
    render(<LifeCounterPage />);
    click('Player 2 lose 5 life');
    click('Reset life totals');
    expect(screen.getByRole('button', { name: 'Confirm reset' }).textContent).toBe('Sure?');
    fireEvent.blur(screen.getByRole('button', { name: 'Confirm reset' }));
    click('Reset life totals');
    expect(totals()).toContain(35);
    click('Confirm reset');
    expect(totals()).toEqual([40, 40, 40, 40]);
    expect(screen.getByRole('button', { name: 'Reset life totals' })).not.toBeNull();
  });

  it('tallies commander damage in one tile at a time, tints at 21, and closes the view when its player leaves', () => {
    render(<LifeCounterPage />);
    click('Commander damage to player 4, worst single source 0');
    const more = screen.getByRole('button', { name: 'More commander damage to player 4 from player 2' });
    for (let i = 0; i < 21; i += 1) fireEvent.click(more);
    click('Less commander damage to player 4 from player 1');
    expect(screen.getAllByTestId('cmd-damage').map((d) => d.textContent)).toEqual(['0', '21', '0']);
    click('Life');
    const tile = screen.getByRole('region', { name: 'Player 4' });
    expect(tile.hasAttribute('data-out')).toBe(true);
    expect(within(tile).getByTestId('life-total').textContent).toBe('40');
    expect(screen.getByRole('button', { name: 'Commander damage to player 4, worst single source 21' })).not.toBeNull();

    click('Commander damage to player 3, worst single source 0');
    click('Commander damage to player 4, worst single source 21');
    expect(screen.getAllByTestId('cmd-damage')).toHaveLength(3);
    click('2 players');
    expect(screen.queryAllByTestId('cmd-damage')).toHaveLength(0);
    expect(totals()).toEqual([40, 40]);
  });
});
