// Putting the keyboard focus back where it was when an overlay (the jump palette, a dialog, a
// menu, a native question) closes: without it the focus is left on the page's body, where arrow
// keys and typing do nothing until the user clicks.
//
// The focus goes back only to where nothing else took it. An overlay that opens another one on
// its way out (a menu entry that opens a dialog, a palette choice that asks a question) leaves the
// focus to the new one, and hands it where it would have given the focus back: the new one gives
// it there when it closes in turn.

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

/** Whether nothing holds the focus, or only the closing overlay `from` does. */
function focusLost(from: Element | null | undefined): boolean {
  const now = document.activeElement;
  return now === null || now === document.body || !now.isConnected || (from != null && from.contains(now));
}

interface Hold {
  chain: Element[];
}

// The overlays open now, each with where its focus goes back to; the newest last.
const holds: Hold[] = [];

/**
 * Remembers the focused element now; the returned function (called when the overlay closes, with
 * the overlay's element as `from`) puts the focus back there, or on its nearest focusable
 * ancestor. It does so only while nothing holds the focus or `from` still does: a field or an
 * overlay that took the focus keeps it. When overlays opened after this one are still open, it
 * moves no focus: those that came from this overlay (their own origin is gone or inside `from`)
 * give the focus back where this one would have.
 */
export function holdFocus(): (from?: Element | null) => void {
  const hold: Hold = { chain: chainOf(document.activeElement) };
  holds.push(hold);
  return (from) => {
    const at = holds.indexOf(hold);
    if (at < 0) return;
    holds.splice(at, 1);
    const newer = holds.slice(at);
    if (newer.length > 0) {
      for (const h of newer) {
        const origin = h.chain[0];
        if (returnTarget(h.chain) === null || (from != null && origin !== undefined && from.contains(origin))) {
          h.chain = hold.chain;
        }
      }
      return;
    }
    if (focusLost(from)) returnTarget(hold.chain)?.focus({ preventScroll: true });
  };
}
