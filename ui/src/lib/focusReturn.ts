// Putting the keyboard focus back where it was when an overlay (the jump palette, a dialog, a
// menu, a native question) closes: without it the focus is left on the page's body, where arrow
// keys and typing do nothing until the user clicks.

function focusable(el: Element): el is HTMLElement {
  return el instanceof HTMLElement && (el.tabIndex >= 0 || el.isContentEditable || el.hasAttribute("tabindex"));
}

/** The element and its ancestors, nearest first, up to (not including) the body. */
function chainOf(el: Element | null): Element[] {
  const chain: Element[] = [];
  for (let at = el; at && at !== document.body && at !== document.documentElement; at = at.parentElement) chain.push(at);
  return chain;
}

/**
 * Where the focus goes back to: the element itself while it is still in the document, else the
 * nearest of its ancestors of that time that still is and can take the focus (a card drawn out
 * of view gives it back to its grid).
 */
function returnTarget(chain: readonly Element[]): HTMLElement | null {
  return (chain.find((el) => el.isConnected && focusable(el)) as HTMLElement | undefined) ?? null;
}

/**
 * Remembers the focused element now; the returned function puts the focus back there (or on its
 * nearest focusable ancestor), unless the focus has meanwhile gone somewhere else on purpose
 * (another field took it): it acts only while nothing holds the focus, or `from` (the closing
 * overlay) still does.
 */
export function holdFocus(): (from?: Element | null) => void {
  const chain = chainOf(document.activeElement);
  return (from) => {
    const now = document.activeElement;
    const lost = now === null || now === document.body || !now.isConnected || (from != null && from.contains(now));
    if (lost) returnTarget(chain)?.focus({ preventScroll: true });
  };
}
