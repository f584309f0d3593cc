// "/" opens a page whose search box may not exist yet: its module may still be
// loading. Until the box appears, the letters typed after the "/" are kept
// here, and the box gets them along with the focus the moment it shows.

const WAIT_MS = 10_000;

let cancelPending: (() => void) | null = null;

function inField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

// Sets the value as typing would, so the page's own change handler sees it.
function typeInto(field: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
  const next = field.value + text;
  if (setter) setter.call(field, next);
  else field.value = next;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.setSelectionRange(next.length, next.length);
}

/**
 * Focuses the element with `id` as soon as it is in the document (at once when
 * it already is) and hands it what was typed meanwhile. Keys other than
 * letters and Backspace, a press of the pointer, another field taking the
 * focus, or ten seconds without the box end the wait. Answers a function that
 * ends it early; a newer call ends the older one.
 */
export function focusSearchWhenShown(id: string): () => void {
  cancelPending?.();
  let typed = '';
  let done = false;

  const show = () => {
    const el = document.getElementById(id);
    if (!el) return false;
    stop();
    el.focus();
    if (typed && el instanceof HTMLInputElement) typeInto(el, typed);
    return true;
  };
  const onKey = (e: KeyboardEvent) => {
    if (inField(e.target) || e.ctrlKey || e.metaKey || e.altKey) {
      stop();
      return;
    }
    if (e.key.length === 1) typed += e.key;
    else if (e.key === 'Backspace') typed = typed.slice(0, -1);
    else if (e.key !== 'Shift') {
      stop();
      return;
    }
    // Kept for the box: no page shortcut acts on it.
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  const observer = new MutationObserver(() => void show());
  const timer = window.setTimeout(() => stop(), WAIT_MS);
  function stop() {
    if (done) return;
    done = true;
    observer.disconnect();
    window.clearTimeout(timer);
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('pointerdown', stop, true);
    if (cancelPending === stop) cancelPending = null;
  }

  if (show()) return stop;
  cancelPending = stop;
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('pointerdown', stop, true);
  observer.observe(document.body, { childList: true, subtree: true });
  return stop;
}
