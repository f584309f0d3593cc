// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { focusSearchWhenShown } from './searchFocus';

afterEach(cleanup);

// A search box whose text lives in React state, as the pages' boxes do.
function Box() {
  const [text, setText] = useState('');
  return (
    <>
      <input id="late-search" aria-label="Search" value={text} onChange={(e) => setText(e.target.value)} />
      <output data-testid="state">{text}</output>
    </>
  );
}

function Page(props: { withBox: boolean }) {
  return <main>{props.withBox ? <Box /> : <p>Loading…</p>}</main>;
}

const press = (key: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(document.body, { key, ...init });

describe('focusSearchWhenShown', () => {
  it('hands a box that appears later the focus and what was typed meanwhile', async () => {
    const page = render(<Page withBox={false} />);
    focusSearchWhenShown('late-search');
    press('l');
    press('x');
    press('Backspace');
    press('Shift', { shiftKey: true });
    press('L', { shiftKey: true });
    press('/');
    await act(async () => page.rerender(<Page withBox />));
    await act(async () => {});
    const box = screen.getByRole('textbox', { name: 'Search' }) as HTMLInputElement;
    expect(document.activeElement).toBe(box);
    expect(box.value).toBe('lL/');
    expect(screen.getByTestId('state').textContent).toBe('lL/');
    expect(box.selectionStart).toBe(3);
    // From here on the box takes the keys itself.
    expect(press('z')).toBe(true);
  });

  it('focuses a box already on the page at once, keeping nothing', () => {
    render(<Page withBox />);
    focusSearchWhenShown('late-search');
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Search' }));
    expect(press('q')).toBe(true);
  });

  it.each([
    ['Escape', () => press('Escape')],
    ['a pointer press', () => fireEvent.pointerDown(document.body)],
    ['a shortcut with Ctrl', () => press('3', { ctrlKey: true })],
  ])('stops waiting on %s: the box shows without focus or text', async (_, interrupt) => {
    const page = render(<Page withBox={false} />);
    focusSearchWhenShown('late-search');
    press('a');
    interrupt();
    expect(press('b')).toBe(true);
    await act(async () => page.rerender(<Page withBox />));
    await act(async () => {});
    const box = screen.getByRole('textbox', { name: 'Search' }) as HTMLInputElement;
    expect(document.activeElement).not.toBe(box);
    expect(box.value).toBe('');
  });
});
