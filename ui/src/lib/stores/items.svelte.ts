// The item query of the main views: filter and paging. The selection is in `selection.svelte.ts`;
// what is done to items is in `actions/items.ts`; the native events reach it through
// `actions/startup.ts`.

import { SvelteMap, SvelteSet } from "svelte/reactivity";
import { IpcClient } from "../ipc/client";
import { errorText } from "../ipc/errors";
import type { ItemFilter, ItemKind, ItemView, SortKey } from "../ipc/types";
import { LibrarySession } from "./librarySession.svelte";
import { NoticeStore } from "./notice.svelte";
import { SelectionStore } from "./selection.svelte";

export type Section = { type: "all" } | { type: "untagged" } | { type: "kind"; kind: ItemKind } | { type: "trash" };

export interface FocusOverlay {
  label: string;
  overlay: Partial<ItemFilter>;
}

export type ViewMode = "grid" | "list" | "calendar" | "map";

export const PAGE_SIZE = 200;

class ItemsStoreClass {
  /**
   * The loaded items. Replaced as a whole on every change (never changed in place): a plain array
   * of plain records, so paging through thousands of items builds no reactive proxies.
   */
  items = $state.raw<ItemView[]>([]);
  total = $state(0);
  section = $state<Section>({ type: "all" });
  searchText = $state("");
  focus = $state<FocusOverlay | null>(null);
  sort = $state<SortKey>("importedDesc");
  viewMode = $state<ViewMode>("grid");
  cellSize = $state(160);
  loading = $state(false);
  filterTagIds = new SvelteSet<string>();

  /**
   * Bumped each time an item's thumbnail is announced again, so its image address changes and the
   * web view cannot show a cached older picture of the same file.
   */
  thumbVersions = new SvelteMap<string, number>();

  /** An item the grid or list should scroll into view (set by jumps), with a counter per request. */
  revealRequest = $state<{ id: string; seq: number } | null>(null);

  inTrash = $derived(this.section.type === "trash");

  /** Loaded ids to their position in `items`; kept in step with every change of `items`. */
  private index = new Map<string, number>();
  private generation = 0;
  private revealSeq = 0;

  constructor() {
    LibrarySession.holdsLibraryState(() => this.clear());
  }

  filter(withFocus = true): ItemFilter {
    const f: ItemFilter = {};
    if (this.searchText !== "") f.text = this.searchText;
    const s = this.section;
    if (s.type === "untagged") f.untaggedOnly = true;
    else if (s.type === "kind") f.kinds = [s.kind];
    else if (s.type === "trash") f.inTrash = true;
    if (this.filterTagIds.size > 0 && s.type !== "trash") {
      f.tagIds = [...this.filterTagIds];
      f.tagMode = "and";
    }
    if (withFocus && this.focus) Object.assign(f, $state.snapshot(this.focus.overlay));
    return f;
  }

  indexOf(id: string | null | undefined): number {
    if (id == null) return -1;
    return this.index.get(id) ?? -1;
  }

  byId(id: string | null | undefined): ItemView | undefined {
    const i = this.indexOf(id);
    return i < 0 ? undefined : this.items[i];
  }

  private setItems(items: ItemView[]): void {
    this.items = items;
    this.index = new Map(items.map((item, i) => [item.id, i]));
  }

  private appendItems(more: ItemView[]): void {
    const start = this.items.length;
    this.items = this.items.concat(more);
    more.forEach((item, i) => this.index.set(item.id, start + i));
  }

  toggleTagFilter(tagId: string): Promise<void> {
    if (this.section.type === "untagged" || this.section.type === "trash") this.section = { type: "all" };
    if (this.filterTagIds.has(tagId)) this.filterTagIds.delete(tagId);
    else this.filterTagIds.add(tagId);
    SelectionStore.clear();
    return this.reload();
  }

  /** Forgets the library's items and the filter on them; replies still on their way are dropped. */
  clear(): void {
    this.generation++;
    this.loading = false;
    this.setItems([]);
    this.total = 0;
    this.filterTagIds.clear();
    this.thumbVersions.clear();
    this.section = { type: "all" };
    this.searchText = "";
  }

  async reload(options: { keepFocus?: boolean } = {}): Promise<void> {
    if (!options.keepFocus) this.focus = null;
    const gen = ++this.generation;
    this.loading = true;
    try {
      const page = await IpcClient.itemsQuery(this.filter(), this.sort, PAGE_SIZE, 0);
      if (gen !== this.generation) return;
      this.setItems(page.items);
      this.total = page.total;
      SelectionStore.keepOnly((id) => this.index.has(id));
    } catch (err) {
      if (gen === this.generation) NoticeStore.show(errorText(err));
    } finally {
      if (gen === this.generation) this.loading = false;
    }
  }

  async loadMore(): Promise<void> {
    if (this.loading || this.items.length >= this.total) return;
    const gen = this.generation;
    this.loading = true;
    try {
      const page = await IpcClient.itemsQuery(this.filter(), this.sort, PAGE_SIZE, this.items.length);
      if (gen !== this.generation) return;
      this.appendItems(page.items);
      this.total = page.total;
    } catch (err) {
      if (gen === this.generation) NoticeStore.show(errorText(err));
    } finally {
      if (gen === this.generation) this.loading = false;
    }
  }

  /**
   * Pages until the item is loaded or every match is. True when it is loaded. Stops when a page
   * brings nothing new or another query replaced the list meanwhile.
   */
  async ensureLoaded(id: string): Promise<boolean> {
    while (!this.index.has(id) && this.items.length < this.total) {
      if (this.loading) return false;
      const gen = this.generation;
      const before = this.items.length;
      await this.loadMore();
      if (gen !== this.generation || this.items.length === before) break;
    }
    return this.index.has(id);
  }

  /** Asks the grid or list to scroll the item into view. */
  reveal(id: string): void {
    this.revealRequest = { id, seq: ++this.revealSeq };
  }

  refreshItem(itemId: unknown): void {
    const lib = LibrarySession.current;
    if (!lib || typeof itemId !== "string") return;
    const i = this.indexOf(itemId);
    if (i < 0) return;
    this.thumbVersions.set(itemId, (this.thumbVersions.get(itemId) ?? 0) + 1);
    const items = this.items.slice();
    items[i] = { ...items[i], thumbPath: `${lib.path}/thumbs/${itemId}.webp` };
    this.items = items;
  }

  async focusOn(label: string, overlay: Partial<ItemFilter>): Promise<void> {
    this.focus = { label, overlay };
    this.viewMode = "grid";
    await this.reload({ keepFocus: true });
    SelectionStore.clear();
    SelectionStore.selectAll(this.items);
    SelectionStore.focusedId = this.items[0]?.id ?? null;
  }

  clearFocus(): Promise<void> {
    if (!this.focus) return Promise.resolve();
    this.focus = null;
    return this.reload();
  }
}

export type ItemsStoreType = ItemsStoreClass;

export const ItemsStore = new ItemsStoreClass();
