// The native side of the link pickers and the backlink selection.

import { IpcClient } from "../../ipc/client";
import type { ItemView } from "../../ipc/types";
import { linkSuggestions } from "../../pickers";
import { ItemsStore } from "../../stores/items.svelte";
import { NoteEditorStore } from "../../stores/noteEditor.svelte";

/** Items outside the trash matching the text, newest import first, without the excluded ones. */
export async function searchLinkTargets(text: string, fetch: number, exclude: Iterable<string>): Promise<ItemView[]> {
  const filter = text === "" ? {} : { text };
  const page = await IpcClient.itemsQuery(filter, "importedDesc", fetch, 0);
  return linkSuggestions(page.items, exclude);
}

/** Shows exactly the items that link to this one, all selected. */
export async function selectBacklinks(itemName: string, backlinks: ItemView[]): Promise<void> {
  if (backlinks.length === 0) return;
  if (NoteEditorStore.note && !(await NoteEditorStore.reset())) return;
  ItemsStore.section = { type: "all" };
  ItemsStore.searchText = "";
  ItemsStore.filterTagIds.clear();
  await ItemsStore.focusOn(`「${itemName}」のバックリンク`, { ids: backlinks.map((b) => b.id) });
}
