// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MenuItem } from './ContextMenu';
import { Modal } from './kit';
import { BottomSheet, listWindow, SheetMenu, useLongPress, VirtualList } from './mobileKit';
import { confirmDialog, ToastHost } from './toast';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('virtual list window', () => {
  it.each([
    // scrollTop, height, rows, expected [first, end)
    [0, 600, 10000, 0, 21],
    [6800, 600, 10000, 94, 115],
    [6800 + 67, 600, 10000, 94, 115],
    [68 * 9995, 600, 10000, 9989, 10000],
    [0, 600, 5, 0, 5],
    [0, 600, 0, 0, 0],
  ])('at %i px in %i px over %i rows of 68 px draws [%i, %i)', (top, height, count, first, end) => {
    expect(listWindow(top, height, 68, count, 6)).toEqual({ first, end });
  });

  it('draws rows 0–20 in a 600 px box, rows 94–114 after 6,800 px, and keeps each row 68 px tall', () => {
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
    const items = Array.from({ length: 10000 }, (_, i) => `row ${i}`);
    render(<VirtualList items={items} rowHeight={68} renderRow={(item) => <span>{item}</span>} />);
    const drawn = () => screen.getAllByRole('listitem').map((r) => r.textContent);
    expect(drawn()).toHaveLength(21);
    expect(drawn()[0]).toBe('row 0');
    expect(drawn()[20]).toBe('row 20');
    expect(screen.getByRole('list').style.height).toBe('680000px');

    const box = screen.getByTestId('virtual-list');
    box.scrollTop = 6800;
    fireEvent.scroll(box);
    expect(drawn()[0]).toBe('row 94');
    expect(drawn().at(-1)).toBe('row 114');
    expect((screen.getAllByRole('listitem')[0] as HTMLElement).style.height).toBe('68px');
  });

  it('shows the empty element for no items, inside the scrolling box', () => {
    render(<VirtualList items={[]} rowHeight={68} renderRow={() => null} empty={<p>Nothing here</p>} />);
    expect(screen.getByTestId('virtual-list').textContent).toBe('Nothing here');
  });
});

function Pressable(props: { onPress: () => void; onTap: () => void }) {
  const press = useLongPress(props.onPress);
  return (
    <button type="button" {...press} onClick={props.onTap}>
      card
    </button>
  );
}

const at = (x: number, y: number) => ({ touches: [{ clientX: x, clientY: y }] });

describe('long press', () => {
  it('fires once after 500 ms held still, and its release is not also a tap', () => {
    vi.useFakeTimers();
    const onPress = vi.fn();
    render(<Pressable onPress={onPress} onTap={() => {}} />);
    const el = screen.getByText('card');
    fireEvent.touchStart(el, at(100, 100));
    act(() => vi.advanceTimersByTime(499));
    expect(onPress).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onPress).toHaveBeenCalledTimes(1);
    // The platform's own long-press menu arrives too; it counts as the same press.
    fireEvent.contextMenu(el);
    // fireEvent answers false when the handler prevented the default action.
    expect(fireEvent.touchEnd(el, { touches: [] })).toBe(false);
    act(() => vi.advanceTimersByTime(2000));
    expect(onPress).toHaveBeenCalledTimes(1);
  });

  it.each([
    [11, 0, 0],
    [0, -11, 0],
    [10, 10, 1],
  ])('a move of (%i, %i) px before 500 ms fires %i times', (dx, dy, times) => {
    vi.useFakeTimers();
    const onPress = vi.fn();
    render(<Pressable onPress={onPress} onTap={() => {}} />);
    const el = screen.getByText('card');
    fireEvent.touchStart(el, at(100, 100));
    act(() => vi.advanceTimersByTime(200));
    fireEvent.touchMove(el, at(100 + dx, 100 + dy));
    act(() => vi.advanceTimersByTime(1000));
    expect(onPress).toHaveBeenCalledTimes(times);
    // A short press is an ordinary tap: nothing prevents its release.
    expect(fireEvent.touchEnd(el, { touches: [] })).toBe(times === 0);
  });

  it('a right click runs the action at once', () => {
    const onPress = vi.fn();
    render(<Pressable onPress={onPress} onTap={() => {}} />);
    expect(fireEvent.contextMenu(screen.getByText('card'))).toBe(false);
    expect(onPress).toHaveBeenCalledTimes(1);
  });
});

describe('sheet menu', () => {
  function Harness(props: { items: MenuItem[]; onClose?: () => void }) {
    const [open, setOpen] = useState(true);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          reopen
        </button>
        <SheetMenu
          open={open}
          title="Sol Ring"
          items={props.items}
          onClose={() => {
            setOpen(false);
            props.onClose?.();
          }}
        />
      </>
    );
  }

  it('opens a submenu in place without running its entry, runs a chosen action after closing, and ignores disabled ones', () => {
    const order: string[] = [];
    const own = vi.fn();
    const items = [
      { header: true, label: 'Sol Ring' },
      { label: 'Condition', submenu: [{ label: 'LP', onClick: () => order.push('LP') }], onClick: own } as MenuItem,
      { label: 'Locked', disabled: true, onClick: () => order.push('locked') },
    ];
    render(<Harness items={items} onClose={() => order.push('closed')} />);
    // The sheet's title names the card; the header line is not repeated.
    expect(screen.getAllByText('Sol Ring')).toHaveLength(1);
    fireEvent.click(screen.getByText('Locked'));
    expect(order).toEqual([]);
    fireEvent.click(screen.getByText('Condition'));
    expect(own).not.toHaveBeenCalled();
    expect(screen.getByRole('heading').textContent).toBe('Condition');
    fireEvent.click(screen.getByText('Back'));
    fireEvent.click(screen.getByText('Condition'));
    fireEvent.click(screen.getByText('LP'));
    expect(order).toEqual(['closed', 'LP']);
    expect(own).not.toHaveBeenCalled();
  });

  it('closing forgets the open submenu: the next opening starts at the top', () => {
    render(<Harness items={[{ label: 'Condition', submenu: [{ label: 'LP' }] }]} />);
    fireEvent.click(screen.getByText('Condition'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByText('reopen'));
    expect(screen.getByRole('heading').textContent).toBe('Sol Ring');
  });
});

describe('stacked overlays', () => {
  function Two() {
    const [a, setA] = useState(false);
    const [b, setB] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setA(true)}>open A</button>
        <button type="button" onClick={() => setB(true)}>open B</button>
        <button type="button" onClick={() => setA(false)}>close A</button>
        <button type="button" onClick={() => setB(false)}>close B</button>
        <BottomSheet open={a} onClose={() => setA(false)} title="A" />
        <BottomSheet open={b} onClose={() => setB(false)} title="B" />
      </>
    );
  }

  it.each([
    ['the order of opening', ['close A', 'close B']],
    ['the reverse order', ['close B', 'close A']],
  ])('two sheets closed in %s leave the page scrollable', (_, closing) => {
    document.body.style.overflow = 'auto';
    render(<Two />);
    fireEvent.click(screen.getByText('open A'));
    fireEvent.click(screen.getByText('open B'));
    expect(document.body.style.overflow).toBe('hidden');
    fireEvent.click(screen.getByText(closing[0]));
    expect(document.body.style.overflow).toBe('hidden');
    fireEvent.click(screen.getByText(closing[1]));
    expect(document.body.style.overflow).toBe('auto');
    document.body.style.overflow = '';
  });

  it('Escape closes only the topmost sheet, then the next', () => {
    render(<Two />);
    fireEvent.click(screen.getByText('open A'));
    fireEvent.click(screen.getByText('open B'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.getAllByRole('dialog').map((d) => d.textContent)).toEqual(['A']);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryAllByRole('dialog')).toHaveLength(0);
  });

  it('Escape closes a modal or a confirmation over a sheet, and leaves the sheet', async () => {
    const sheetClose = vi.fn();
    const modalClose = vi.fn();
    const { rerender } = render(
      <>
        <ToastHost />
        <BottomSheet open onClose={sheetClose} title="Sheet" />
        <Modal open onClose={modalClose} title="Modal" />
      </>,
    );
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(modalClose).toHaveBeenCalledTimes(1);
    expect(sheetClose).not.toHaveBeenCalled();

    rerender(
      <>
        <ToastHost />
        <BottomSheet open onClose={sheetClose} title="Sheet" />
      </>,
    );
    let answer: Promise<boolean> = Promise.resolve(true);
    act(() => {
      answer = confirmDialog({ title: 'Remove it?' });
    });
    await screen.findByRole('alertdialog');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(await answer).toBe(false);
    expect(sheetClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(sheetClose).toHaveBeenCalledTimes(1);
  });
});
