// Links between items: the items a link picker offers, an item's links and backlinks, and adding
// and removing links.

import { IpcClient } from "../ipc/client";
import type { ItemLinks, ItemView } from "../ipc/types";
import { linkSuggestions } from "../pickers";
import { NoticeStore } from "../stores/notice.svelte";
import { succeeded } from "./notify";

/** Items outside the trash matching the text, newest import first, without the excluded ones. */
export async function searchLinkTargets(text: string, fetch: number, exclude: Iterable<string>): Promise<ItemView[]> {
  const filter = text === "" ? {} : { text };
  const page = await IpcClient.itemsQuery(filter, "importedDesc", fetch, 0);
  return linkSuggestions(page.items, exclude);
}

/** The item's links and backlinks; both empty when they cannot be read. */
export async function linksOf(id: string): Promise<ItemLinks> {
  try {
    return await IpcClient.itemLinks(id);
  } catch {
    return { links: [], backlinks: [] };
  }
}

/** False (with a notice) when the link could not be made. */
export function addLink(from: string, to: string): Promise<boolean> {
  return succeeded(() => IpcClient.itemLinkAdd(from, to));
}

export function removeLink(from: string, to: string): Promise<boolean> {
  return succeeded(() => IpcClient.itemLinkRemove(from, to));
}

/** Links every one of the items to the target. False (with a notice) on failure. */
export async function linkAllTo(itemIds: string[], target: ItemView): Promise<boolean> {
  const ids = [...itemIds];
  if (!(await succeeded(() => IpcClient.itemsLinkAdd(ids, target.id)))) return false;
  NoticeStore.showBrief(`${ids.length} 件に「${target.displayName}」へのリンクを追加しました`);
  return true;
}
