// The context menu of items in the grid and list.

import { exportSelected, restoreSelected, revealItem, trashSelected } from "../../actions/items";
import { openItemById, openWithChosenApplication } from "../../actions/opening";
import { revealLabel } from "../../platform";
import type { ContextMenuEntry } from "../../stores/contextMenu.svelte";
import { ContextMenuStore } from "../../stores/contextMenu.svelte";
import { ItemsStore } from "../../stores/items.svelte";
import { SelectionStore } from "../../stores/selection.svelte";

/** A right click on an unselected item selects it alone; inside the selection it stays. */
export function selectForMenu(id: string): void {
  if (!SelectionStore.selected.has(id)) SelectionStore.selectOnly(id);
}

export function itemMenuEntries(id: string): ContextMenuEntry[] {
  const n = SelectionStore.selected.size;
  const entries: ContextMenuEntry[] = [];
  if (n === 1) {
    entries.push(
      { label: "開く", action: () => openItemById(id) },
      { label: "他のプログラムで開く…", action: () => openWithChosenApplication(id) },
      { label: revealLabel(), action: () => revealItem(id) },
    );
  }
  entries.push({ label: n === 1 ? "書き出し…" : `${n} 件を書き出し…`, action: exportSelected });
  if (ItemsStore.inTrash) {
    entries.push(
      { label: n === 1 ? "復元" : `${n} 件を復元`, action: () => restoreSelected() },
      { label: n === 1 ? "完全に削除…" : `${n} 件を完全に削除…`, danger: true, action: () => trashSelected() },
    );
  } else {
    entries.push({
      label: n === 1 ? "ゴミ箱へ移動" : `${n} 件をゴミ箱へ移動`,
      danger: true,
      action: () => trashSelected(),
    });
  }
  return entries;
}

/** Right click on a card or row. */
export function openItemMenu(ev: MouseEvent, id: string): void {
  selectForMenu(id);
  ContextMenuStore.open(ev, itemMenuEntries(id));
}
