// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { confirmDialog, promptDialog, toast, ToastHost, TOAST_MS } from './toast';

// Opens a question inside act without awaiting its answer.
function ask<T>(open: () => Promise<T>): Promise<T> {
  let pending!: Promise<T>;
  act(() => {
    pending = open();
  });
  return pending;
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('without a host', () => {
  it('drops toasts and answers negatively at once', async () => {
    expect(() => toast('nobody hears this')).not.toThrow();
    await expect(confirmDialog({ title: 'Sure?' })).resolves.toBe(false);
    await expect(promptDialog({ title: 'Name?' })).resolves.toBeUndefined();
  });
});

describe('toasts', () => {
  it('each toast leaves 3,200 ms after its own appearance', () => {
    vi.useFakeTimers();
    render(<ToastHost />);
    expect(TOAST_MS).toBe(3200);
    act(() => toast('first'));
    act(() => vi.advanceTimersByTime(1000));
    act(() => toast('second', 'error'));
    expect(screen.getAllByText(/first|second/).map((e) => e.textContent)).toEqual(['first', 'second']);
    act(() => vi.advanceTimersByTime(2199));
    expect(screen.queryByText('first')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('first')).toBeNull();
    expect(screen.getByText('second').closest('[data-tone]')?.getAttribute('data-tone')).toBe('error');
    act(() => vi.advanceTimersByTime(999));
    expect(screen.queryByText('second')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('second')).toBeNull();
  });
});

describe('confirmations and prompts', () => {
  it('answer by button, backdrop and Escape', async () => {
    render(<ToastHost />);
    let answer = ask(() => confirmDialog({ title: 'Delete?', confirmLabel: 'Delete', danger: true }));
    const confirmButton = screen.getByRole('button', { name: 'Delete' });
    expect(confirmButton.className).toContain('btn-danger');
    expect(document.activeElement).toBe(confirmButton);
    fireEvent.click(confirmButton);
    await expect(answer).resolves.toBe(true);

    answer = ask(() => confirmDialog({ title: 'Again?' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    await expect(answer).resolves.toBe(false);

    const named = ask(() => promptDialog({ title: 'Name', initial: 'Burn' }));
    fireEvent.change(screen.getByRole('textbox'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await expect(named).resolves.toBe('');
  });

  it('a second question of the same kind answers the first negatively', async () => {
    render(<ToastHost />);
    const first = ask(() => confirmDialog({ title: 'First?' }));
    const second = ask(() => confirmDialog({ title: 'Second?' }));
    await expect(first).resolves.toBe(false);
    expect(screen.getByRole('alertdialog', { name: 'Second?' })).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    await expect(second).resolves.toBe(true);

    const p1 = ask(() => promptDialog({ title: 'One' }));
    const p2 = ask(() => promptDialog({ title: 'Two', initial: 'x' }));
    await expect(p1).resolves.toBeUndefined();
    fireEvent.submit(screen.getByRole('dialog', { name: 'Two' }));
    await expect(p2).resolves.toBe('x');
  });

  it('with a prompt and a confirmation open, Escape cancels only the prompt', async () => {
    render(<ToastHost />);
    const asked = ask(() => confirmDialog({ title: 'Keep?' }));
    const typed = ask(() => promptDialog({ title: 'Text' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    await expect(typed).resolves.toBeUndefined();
    expect(screen.queryByRole('alertdialog')).not.toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    await expect(asked).resolves.toBe(false);
  });

  it('unmounting the host answers what is open and stops answering', async () => {
    const { unmount } = render(<ToastHost />);
    const open = ask(() => confirmDialog({ title: 'Left open' }));
    unmount();
    await expect(open).resolves.toBe(false);
    await expect(confirmDialog({ title: 'After' })).resolves.toBe(false);
  });
});
