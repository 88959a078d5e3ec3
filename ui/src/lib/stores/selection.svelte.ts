// Which loaded items are selected (in the order they were selected) and which one has the focus.

import { SvelteSet } from "svelte/reactivity";
import { LibrarySession } from "./librarySession.svelte";

/** The loaded items in list order, for ranges. */
export interface ItemOrder {
  readonly items: readonly { id: string }[];
  indexOf(id: string | null | undefined): number;
}

class SelectionStoreClass {
  selected = new SvelteSet<string>();
  focusedId = $state<string | null>(null);

  constructor() {
    LibrarySession.holdsLibraryState(() => this.clear());
  }

  selectOnly(id: string): void {
    this.selected.clear();
    this.selected.add(id);
    this.focusedId = id;
  }

  toggle(id: string): void {
    if (this.selected.has(id)) this.selected.delete(id);
    else this.selected.add(id);
    this.focusedId = id;
  }

  /** The items from the focused one to this one; without both in the list, this one alone. */
  selectRange(id: string, order: ItemOrder): void {
    const anchor = order.indexOf(this.focusedId);
    const target = order.indexOf(id);
    if (anchor < 0 || target < 0) {
      this.selectOnly(id);
      return;
    }
    const [lo, hi] = anchor <= target ? [anchor, target] : [target, anchor];
    this.selected.clear();
    for (let i = lo; i <= hi; i++) this.selected.add(order.items[i].id);
  }

  /** Adds every one of the items; the focus stays. */
  selectAll(items: readonly { id: string }[]): void {
    for (const item of items) this.selected.add(item.id);
  }

  /** Empties the selection; the focus stays. */
  clear(): void {
    this.selected.clear();
  }

  /** Drops the selected ids that are no longer loaded. */
  keepOnly(isLoaded: (id: string) => boolean): void {
    for (const id of [...this.selected]) {
      if (!isLoaded(id)) this.selected.delete(id);
    }
  }

  /** The selection in the order the ids were selected. */
  ids(): string[] {
    return [...this.selected];
  }
}

export const SelectionStore = new SelectionStoreClass();
