// Tab and Shift+Tab go round inside what holds the keyboard: the newest open overlay (a dialog,
// the jump palette, the preview, a menu), else the whole page. Past the last element Tab comes
// back to the first (and Shift+Tab the other way), so the focus never leaves the page for nothing,
// and never wanders behind an open dialog.

const scopes: Array<() => Element | null | undefined> = [];

/** While an overlay is open, Tab goes round inside its element; the returned function ends that. */
export function holdTab(scope: () => Element | null | undefined): () => void {
  scopes.push(scope);
  return () => {
    const at = scopes.indexOf(scope);
    if (at >= 0) scopes.splice(at, 1);
  };
}

const CANDIDATES = 'a[href], button, input, select, textarea, [tabindex], [contenteditable="true"]';

function isTabStop(el: HTMLElement, layout: boolean): boolean {
  if (el.tabIndex < 0 || el.closest("[inert], [hidden]")) return false;
  if ((el as HTMLButtonElement).disabled) return false;
  if (el instanceof HTMLInputElement) {
    if (el.type === "hidden") return false;
    // A group of radio buttons is one stop: its chosen button (the first while none is).
    if (el.type === "radio" && el.name && !el.checked) {
      const group = [...document.querySelectorAll<HTMLInputElement>('input[type="radio"]')].filter((r) => r.name === el.name);
      if (group.some((r) => r.checked) || group[0] !== el) return false;
    }
  }
  // Without a layout engine (tests) every element counts as drawn.
  return !layout || el.getClientRects().length > 0;
}

/** The elements of `root` that Tab stops at, in document order. */
export function tabStops(root: Element): HTMLElement[] {
  const layout = document.documentElement.getClientRects().length > 0;
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter((el) => isTabStop(el, layout));
}

function currentScope(): Element {
  for (let i = scopes.length - 1; i >= 0; i--) {
    const el = scopes[i]();
    if (el?.isConnected) return el;
  }
  return document.body;
}

/** A keydown on the window (capture phase): Tab that would leave the scope goes round instead. */
export function cycleTab(ev: KeyboardEvent): void {
  if (ev.key !== "Tab" || ev.defaultPrevented || ev.ctrlKey || ev.altKey || ev.metaKey) return;
  const root = currentScope();
  const stops = tabStops(root);
  const active = document.activeElement;
  const inside = active instanceof Element && active !== document.body && root.contains(active);
  let to: HTMLElement | undefined;
  if (stops.length === 0) {
    to = root instanceof HTMLElement && root !== document.body ? root : undefined;
  } else if (!inside) {
    to = ev.shiftKey ? stops.at(-1) : stops[0];
  } else if (ev.shiftKey) {
    if (!stops.some((el) => el !== active && active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING && !el.contains(active))) to = stops.at(-1);
  } else if (!stops.some((el) => el !== active && active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING)) {
    to = stops[0];
  }
  if (!to) return;
  ev.preventDefault();
  to.focus();
}
