// Keys of the grid and list: moving the focus, opening, trashing, selecting.

import { trashSelected } from "../../actions/items";
import { openItemById } from "../../actions/opening";
import { isMod } from "../../ime";
import { ItemsStore } from "../../stores/items.svelte";
import { SelectionStore } from "../../stores/selection.svelte";

/** Moves the focused item by d; returns the new index, or null when nothing moved. */
export function moveFocus(d: number, extend: boolean): number | null {
  const n = ItemsStore.items.length;
  if (n === 0) return null;
  const c = ItemsStore.indexOf(SelectionStore.focusedId);
  const next = c < 0 ? 0 : Math.min(n - 1, Math.max(0, c + d));
  const id = ItemsStore.items[next].id;
  if (extend) {
    SelectionStore.selectRange(id, ItemsStore);
    SelectionStore.focusedId = id;
  } else {
    SelectionStore.selectOnly(id);
  }
  return next;
}

/**
 * Handles a key of the grid or list. `step` gives the move for an arrow key (null: not a move in
 * this view). Returns the index moved to, if any, so the view can scroll it into view.
 */
export function handleViewKey(ev: KeyboardEvent, step: (key: string) => number | null): number | null {
  const mod = isMod(ev);
  if (ev.key.startsWith("Arrow")) {
    ev.preventDefault();
    const d = step(ev.key);
    return d === null ? null : moveFocus(d, ev.shiftKey);
  }
  if (ev.key === "Enter") {
    ev.preventDefault();
    if (SelectionStore.focusedId) void openItemById(SelectionStore.focusedId);
  } else if (ev.key === "Delete" || (ev.key === "Backspace" && mod)) {
    ev.preventDefault();
    void trashSelected();
  } else if (ev.key === "Escape") {
    SelectionStore.clear();
  } else if (mod && ev.key === "a") {
    ev.preventDefault();
    SelectionStore.selectAll(ItemsStore.items);
  }
  return null;
}

/** Mouse button down on a card or row. */
export function pressItem(ev: MouseEvent, id: string): void {
  if (ev.shiftKey) SelectionStore.selectRange(id, ItemsStore);
  else if (isMod(ev)) SelectionStore.toggle(id);
  else if (SelectionStore.selected.has(id)) SelectionStore.focusedId = id;
  else SelectionStore.selectOnly(id);
}
