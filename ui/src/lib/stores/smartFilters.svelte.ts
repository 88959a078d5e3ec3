// Saved filters: the list, and recognising the one the current filter matches. Saving, applying,
// renaming and deleting one are actions (`actions/filters.ts`).

import { IpcClient } from "../ipc/client";
import type { ItemFilter, SmartFilter } from "../ipc/types";
import { ItemsStore } from "./items.svelte";
import { LibrarySession } from "./librarySession.svelte";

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

/** The filter a saved query holds; null when it is not a JSON object. */
export function parseSmartFilterQuery(query: string): ItemFilter | null {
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

  constructor() {
    LibrarySession.holdsLibraryState(() => this.clear());
  }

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

  isActive(filter: SmartFilter): boolean {
    const q = parseSmartFilterQuery(filter.query);
    if (!q) return false;
    return smartFilterKey(q) === smartFilterKey(ItemsStore.filter(true));
  }
}

export const SmartFilterStore = new SmartFilterStoreClass();
