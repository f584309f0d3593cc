// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ColorDots, manaSymbols, Modal, openExternal } from './kit';
import { ContextMenu } from './ContextMenu';

const opened = vi.hoisted(() => ({ answer: (): Promise<unknown> => Promise.resolve(null) }));
vi.mock('../host/plugins', () => ({ openUrl: () => opened.answer() }));
const toasts = vi.hoisted(() => [] as [string, string | undefined][]);
vi.mock('./toast', () => ({ toast: (message: string, tone?: string) => toasts.push([message, tone]) }));

afterEach(cleanup);

describe('mana symbols', () => {
  it('colours generic, single, hybrid and Phyrexian symbols', () => {
    expect(manaSymbols('{2}{W}{U/B}{G/P}')).toEqual([
      { text: '2', background: '#2a3040', color: '#c7cede' },
      { text: 'W', background: '#f5f0d6', color: '#1a1a1a' },
      { text: 'U/B', background: '#c9a24b', color: '#0b0e14' },
      { text: 'G/P', background: '#22c55e', color: '#0b0e14' },
    ]);
  });

  it.each(['', 'no braces here', null])('draws nothing for %o', (cost) => expect(manaSymbols(cost)).toEqual([]));
});

it('colour dots name unknown letters by themselves and say Colorless for none', () => {
  render(<ColorDots colors={['R', 'Q']} />);
  expect(screen.getByTitle('Red')).not.toBeNull();
  expect((screen.getByTitle('Q') as HTMLElement).style.background).toBe('rgb(136, 136, 136)');
  cleanup();
  render(<ColorDots colors={[]} />);
  expect(screen.getByText('Colorless')).not.toBeNull();
});

describe('modal', () => {
  it('is 72rem wide when both wide and xl, and closes on Escape, the button and the backdrop only', () => {
    const onClose = vi.fn();
    render(
      <Modal open onClose={onClose} title="Import" wide xl>
        <p>inside</p>
      </Modal>,
    );
    expect(screen.getByRole('dialog').className).toContain('max-w-[72rem]');
    fireEvent.mouseDown(screen.getByText('inside'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Close dialog' }));
    fireEvent.mouseDown(screen.getByTestId('modal-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe('context menu', () => {
  it('chooses an action and closes, but ignores a disabled entry', () => {
    const onClose = vi.fn();
    const add = vi.fn();
    const remove = vi.fn();
    render(
      <ContextMenu
        x={20}
        y={20}
        onClose={onClose}
        items={[
          { header: true, label: 'Lightning Bolt' },
          { label: 'Add one', onClick: add, checked: true },
          { separator: true },
          { label: 'Remove', onClick: remove, disabled: true, danger: true },
          { label: 'Move to', submenu: [{ label: 'Sideboard' }] },
        ]}
      />,
    );
    fireEvent.mouseDown(screen.getByText('Remove'));
    fireEvent.click(screen.getByText('Remove'));
    expect(remove).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByText('Sideboard')).toBeNull();
    fireEvent.mouseEnter(screen.getByText('Move to').closest('div')!.parentElement!);
    expect(screen.queryByText('Sideboard')).not.toBeNull();
    fireEvent.click(screen.getByText('Add one'));
    expect(add).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes on a press outside, on scrolling and on Escape, from the next turn on', async () => {
    const onClose = vi.fn();
    render(<ContextMenu x={5} y={5} onClose={onClose} items={[{ label: 'Only' }]} />);
    fireEvent.mouseDown(window);
    expect(onClose).not.toHaveBeenCalled();
    await new Promise((r) => setTimeout(r, 0));
    fireEvent.mouseDown(document.body);
    fireEvent.scroll(document.body);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe('opening a link outside', () => {
  it.each([
    ['opened', () => Promise.resolve(null), []],
    ['refused by the shell', () => Promise.reject('Opening “ftp://x” is not allowed.'), [['Opening “ftp://x” is not allowed.', 'error']]],
    ['no browser', () => Promise.reject(new Error('Could not open “https://x”: xdg-open not found.')), [['Could not open “https://x”: xdg-open not found.', 'error']]],
  ])('%s: resolves and says what failed', async (_case, answer, expected) => {
    toasts.length = 0;
    opened.answer = answer;
    await expect(openExternal('https://x')).resolves.toBeUndefined();
    expect(toasts).toEqual(expected);
  });
});
