// The keys of a text field that offers a suggestion list.

import { isImeComposing } from "../../ime";
import { moveHighlight } from "../../pickers";

export interface SuggestionKeys {
  /** The number of rows offered. */
  rows: number;
  highlight: number;
  sethighlight: (index: number) => void;
  onenter: () => void;
  onescape: () => void;
}

/**
 * Arrow keys move the highlight within the rows, Enter and Escape call their handlers (each
 * without the web view's default). The key never reaches the window's keys, and nothing happens
 * while an input method is composing.
 */
export function suggestionKey(ev: KeyboardEvent, keys: SuggestionKeys): void {
  ev.stopPropagation();
  if (isImeComposing(ev)) return;
  if (ev.key === "ArrowDown" || ev.key === "ArrowUp") {
    ev.preventDefault();
    keys.sethighlight(moveHighlight(keys.highlight, ev.key === "ArrowDown" ? 1 : -1, keys.rows));
  } else if (ev.key === "Enter") {
    ev.preventDefault();
    keys.onenter();
  } else if (ev.key === "Escape") {
    ev.preventDefault();
    keys.onescape();
  }
}
