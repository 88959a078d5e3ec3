// Saved filters: listing, saving the current filter, applying and recognising the active one.

import { IpcClient } from "../ipc/client";
import type { ItemFilter, SmartFilter } from "../ipc/types";
import { ItemsStore } from "./items.svelte";
import { SelectionStore } from "./selection.svelte";

/** The comparable form of a filter: only the keys a saved filter restores. */
export function smartFilterKey(f: ItemFilter): string {
  return JSON.stringify({
    text: f.text ?? "",
    tagIds: [...(f.tagIds ?? [])].sort(),
    untagged: Boolean(f.untaggedOnly),
    kinds: [...(f.kinds ?? [])].sort(),
    inTrash: Boolean(f.inTrash),
  });
}

function parseQuery(query: string): ItemFilter | null {
  try {
    const parsed = JSON.parse(query);
    return typeof parsed === "object" && parsed !== null ? (parsed as ItemFilter) : null;
  } catch {
    return null;
  }
}

class SmartFilterStoreClass {
  filters = $state<SmartFilter[]>([]);

  canSaveCurrent = $derived(
    ItemsStore.searchText.trim() !== "" ||
      ItemsStore.filterTagIds.size > 0 ||
      ItemsStore.section.type === "kind" ||
      ItemsStore.section.type === "untagged",
  );

  async load(): Promise<void> {
    try {
      this.filters = await IpcClient.smartFiltersList();
    } catch {
      // keep the list as it was
    }
  }

  clear(): void {
    this.filters = [];
  }

  async saveCurrent(name: string): Promise<void> {
    await IpcClient.smartFilterCreate(name, JSON.stringify(ItemsStore.filter(true)));
    await this.load();
  }

  async rename(id: string, name: string): Promise<void> {
    await IpcClient.smartFilterRename(id, name);
    await this.load();
  }

  async remove(id: string): Promise<void> {
    await IpcClient.smartFilterDelete(id);
    await this.load();
  }

  apply(filter: SmartFilter): Promise<void> {
    const q = parseQuery(filter.query);
    if (!q) {
      ItemsStore.showNotice(`「${filter.name}」の条件を読み取れません`);
      return Promise.resolve();
    }
    ItemsStore.searchText = typeof q.text === "string" ? q.text : "";
    ItemsStore.filterTagIds.clear();
    for (const id of Array.isArray(q.tagIds) ? q.tagIds : []) ItemsStore.filterTagIds.add(id);
    if (q.inTrash === true) ItemsStore.section = { type: "trash" };
    else if (q.untaggedOnly === true) ItemsStore.section = { type: "untagged" };
    else if (Array.isArray(q.kinds) && q.kinds.length === 1) ItemsStore.section = { type: "kind", kind: q.kinds[0] };
    else ItemsStore.section = { type: "all" };
    SelectionStore.clear();
    return ItemsStore.reload();
  }

  isActive(filter: SmartFilter): boolean {
    const q = parseQuery(filter.query);
    if (!q) return false;
    return smartFilterKey(q) === smartFilterKey(ItemsStore.filter(true));
  }

  toggle(filter: SmartFilter): Promise<void> {
    if (!this.isActive(filter)) return this.apply(filter);
    ItemsStore.searchText = "";
    ItemsStore.filterTagIds.clear();
    ItemsStore.section = { type: "all" };
    SelectionStore.clear();
    return ItemsStore.reload();
  }
}

export const SmartFilterStore = new SmartFilterStoreClass();
