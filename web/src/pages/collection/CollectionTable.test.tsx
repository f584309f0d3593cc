// @vitest-environment jsdom
import { act, cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CollectionItem } from '../../host/types';
import { CollectionTable, ROW_HEIGHT, type RowActions } from './CollectionTable';

const items = Array.from(
  { length: 200 },
  (_, i) =>
    ({
      id: i + 1,
      quantity: 1,
      condition: 'NM',
      foil: false,
      purchase_price: null,
      for_trade: false,
      card: { scryfall_id: `s${i}`, name: `Card ${i}`, set_code: 'c21', usd: 1, usd_foil: null, image_normal: null },
    }) as CollectionItem,
);
const noop = () => {};
const actions: RowActions = { toggle: noop, edit: noop, remove: noop, open: noop, menu: noop };

const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

/** The table inside a scroller of `viewport` px whose list starts at its top, scrolled to `scrollTop`. */
async function scrolledTable(scrollTop: number, viewport: number, frame: () => unknown = nextFrame) {
  render(
    <div data-scroll-body>
      <CollectionTable items={items} selected={new Set()} allSelected={false} onToggleAll={noop} game="mtg" actions={actions} />
    </div>,
  );
  const scroller = document.querySelector('[data-scroll-body]') as HTMLElement;
  Object.defineProperty(scroller, 'clientHeight', { configurable: true, value: viewport });
  scroller.scrollTop = scrollTop;
  // jsdom has no layout: the list begins at the scroller's top and moves up as it scrolls.
  const list = document.querySelector('[role=rowgroup]') as HTMLElement;
  list.getBoundingClientRect = () => ({ top: -scroller.scrollTop }) as DOMRect;
  await act(async () => {
    scroller.dispatchEvent(new Event('scroll'));
    await frame();
  });
  return screen.getAllByTestId('collection-row');
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('collection table rows', () => {
  it.each([
    // scrolled, viewport → first and last row drawn (10 rows of margin each side)
    [0, 440, 0, 19],
    [44 * 100, 440, 90, 119],
    [44 * 195, 440, 185, 199],
  ])('scrolled %i px in a %i px window: rows %i…%i, each at its own place in a box of the whole list', async (top, viewport, first, last) => {
    const rows = await scrolledTable(top, viewport);
    const names = rows.map((r) => r.querySelector('button')?.textContent);
    expect(names[0]).toBe(`Card ${first}`);
    expect(names.at(-1)).toBe(`Card ${last}`);
    rows.forEach((row, i) => expect(row.style.top).toBe(`${(first + i) * ROW_HEIGHT}px`));
    expect((rows[0].parentElement as HTMLElement).style.height).toBe(`${items.length * ROW_HEIGHT}px`);
  });
});

describe('rows drawn while the table scrolls', () => {
  it('show quantity and condition as text, and get their fields once the scroll rests', async () => {
    // The clock is the test's: a busy machine must not let the scroll rest before the rows are looked at.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    const rows = await scrolledTable(44 * 100, 440, () => vi.advanceTimersByTime(20));
    const fresh = rows.find((r) => r.querySelector('button')?.textContent === 'Card 110')!;
    expect(within(fresh).queryByRole('combobox')).toBeNull();
    expect(within(fresh).queryByRole('spinbutton')).toBeNull();
    expect(fresh.textContent).toContain('NM');
    act(() => vi.advanceTimersByTime(100));
    expect(within(fresh).queryByRole('combobox')).toBeNull();
    act(() => vi.advanceTimersByTime(100));
    expect(within(fresh).getByRole('combobox', { name: 'Condition of Card 110' })).not.toBeNull();
    expect((within(fresh).getByRole('spinbutton', { name: 'Quantity of Card 110' }) as HTMLInputElement).value).toBe('1');
    // Every drawn row has them at rest.
    expect(screen.getAllByRole('combobox')).toHaveLength(screen.getAllByTestId('collection-row').length);
  });
});
