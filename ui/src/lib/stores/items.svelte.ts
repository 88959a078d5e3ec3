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

/**
 * The first page is small, so the first screen comes at once; every later page is large, so a
 * long scroll costs few calls, each asked for well ahead of the view (bench/ui_bench.mjs reads
 * both to ask for the same pages directly).
 */
export const PAGE_SIZE = 200;
export const MORE_PAGE_SIZE = 1000;
/** How long after the last keystroke in the search field the typing counts as going on. */
export const TYPING_SETTLE_MS = 800;

class ItemsStoreClass {
  /**
   * The loaded items. Replaced as a whole on every change (never changed in place): a plain array
   * of plain records, so paging through thousands of items builds no reactive proxies.
   */
  items = $state.raw<ItemView[]>([]);
  /** All matches; while `counting`, only the items loaded so far (the count comes after the page). */
  total = $state(0);
  counting = $state(false);
  /** The search text is being typed: no page is asked for ahead of the view. */
  typing = $state(false);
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
  /** Bumped by clear: a reload waiting for an older one is not sent into another library. */
  private session = 0;
  /** The first page on its way, and the one reload that waits for it (for the newest state). */
  private firstPage: Promise<void> | null = null;
  private nextReload: Promise<void> | null = null;
  private typingTimer: ReturnType<typeof setTimeout> | null = null;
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
    this.session++;
    this.firstPage = null;
    this.nextReload = null;
    if (this.typingTimer !== null) clearTimeout(this.typingTimer);
    this.typingTimer = null;
    this.typing = false;
    this.loading = false;
    this.counting = false;
    this.setItems([]);
    this.total = 0;
    this.filterTagIds.clear();
    this.thumbVersions.clear();
    this.section = { type: "all" };
    this.searchText = "";
  }

  /**
   * Loads the first page of the current query, then counts its matches (`counting` until then).
   * One first page is asked for at a time: a reload while one is on its way drops that one's reply
   * and waits for it, and of the reloads that come meanwhile only the newest state is asked for.
   */
  reload(options: { keepFocus?: boolean } = {}): Promise<void> {
    if (!options.keepFocus) this.focus = null;
    ++this.generation;
    this.loading = true;
    if (!this.firstPage) return this.loadFirstPage();
    if (!this.nextReload) {
      const session = this.session;
      const after = () => {
        this.nextReload = null;
        return session === this.session ? this.loadFirstPage() : undefined;
      };
      this.nextReload = this.firstPage.then(after, after);
    }
    return this.nextReload;
  }

  private loadFirstPage(): Promise<void> {
    const gen = this.generation;
    const filter = this.filter();
    const run = (async () => {
      try {
        const page = await IpcClient.itemsPage(filter, this.sort, PAGE_SIZE, 0);
        if (gen !== this.generation) return;
        this.setItems(page.items);
        this.total = page.items.length;
        SelectionStore.keepOnly((id) => this.index.has(id));
        // A page that is not full is every match: nothing to count.
        this.counting = page.items.length === PAGE_SIZE;
        if (this.counting) void this.countMatches(gen, filter);
      } catch (err) {
        if (gen === this.generation) NoticeStore.show(errorText(err));
      } finally {
        if (gen === this.generation) this.loading = false;
      }
    })();
    this.firstPage = run;
    return run.finally(() => {
      if (this.firstPage === run) this.firstPage = null;
    });
  }

  private async countMatches(gen: number, filter: ItemFilter): Promise<void> {
    try {
      const total = await IpcClient.itemsCount(filter);
      if (gen !== this.generation) return;
      this.total = Math.max(total, this.items.length);
    } catch (err) {
      // a count that a newer one replaced is rejected: its generation is an old one by then
      if (gen === this.generation) NoticeStore.show(errorText(err));
    } finally {
      if (gen === this.generation) this.counting = false;
    }
  }

  /** A keystroke in the search field: the typing goes on until it has rested for TYPING_SETTLE_MS. */
  noteTyping(): void {
    this.typing = true;
    if (this.typingTimer !== null) clearTimeout(this.typingTimer);
    this.typingTimer = setTimeout(() => {
      this.typingTimer = null;
      this.typing = false;
    }, TYPING_SETTLE_MS);
  }

  /** The next page (MORE_PAGE_SIZE items). Not while the search is being typed (the first page is shown then). */
  async loadMore(): Promise<void> {
    if (this.loading || (this.typing && this.items.length > 0)) return;
    if (!this.counting && this.items.length >= this.total) return;
    const gen = this.generation;
    this.loading = true;
    try {
      const page = await IpcClient.itemsPage(this.filter(), this.sort, MORE_PAGE_SIZE, this.items.length);
      if (gen !== this.generation) return;
      this.appendItems(page.items);
      // The end of the matches, or a lower bound while they are counted.
      if (page.items.length < MORE_PAGE_SIZE || this.total < this.items.length) this.total = this.items.length;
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
    while (!this.index.has(id) && (this.counting || this.items.length < this.total)) {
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

  /**
   * Whether the tags items carry decide which items the query matches: the untagged section, or
   * a tag filter. Outside the trash only; the trash is never filtered by tags.
   */
  private matchesByTags(): boolean {
    return this.section.type === "untagged" || (this.section.type !== "trash" && this.filterTagIds.size > 0);
  }

  /**
   * The tags of some loaded items changed in the library. When the query matches by tags the list
   * is loaded again, since items may leave or join it; otherwise the loaded items get their new
   * tags in place, so their cards and rows show them at once and the list, its order and how far
   * it is paged stay as they are.
   */
  private retag(itemIds: readonly string[] | null, edit: (tagIds: string[]) => string[]): Promise<void> {
    if (this.matchesByTags()) return this.reload();
    const items = this.items.slice();
    let changed = false;
    const at = itemIds === null ? items.keys() : itemIds.map((id) => this.indexOf(id)).filter((i) => i >= 0);
    for (const i of at) {
      const tagIds = edit(items[i].tagIds);
      if (tagIds === items[i].tagIds) continue;
      items[i] = { ...items[i], tagIds };
      changed = true;
    }
    if (changed) this.items = items;
    return Promise.resolve();
  }

  /** After the tags were added to the items. */
  tagsAdded(itemIds: readonly string[], tagIds: readonly string[]): Promise<void> {
    return this.retag(itemIds, (have) => {
      const missing = tagIds.filter((t) => !have.includes(t));
      return missing.length === 0 ? have : [...have, ...missing];
    });
  }

  /** After the tags were taken off the items. */
  tagsRemoved(itemIds: readonly string[], tagIds: readonly string[]): Promise<void> {
    return this.retag(itemIds, (have) => (have.some((t) => tagIds.includes(t)) ? have.filter((t) => !tagIds.includes(t)) : have));
  }

  /** After the tag was deleted: off every loaded item, and out of the tag filter. */
  tagDeleted(tagId: string): Promise<void> {
    if (this.filterTagIds.delete(tagId)) return this.reload();
    return this.retag(null, (have) => (have.includes(tagId) ? have.filter((t) => t !== tagId) : have));
  }

  /** After the tag `from` was merged into `into`: the items that carried it carry `into`, once. */
  tagMerged(from: string, into: string): Promise<void> {
    const filtered = this.filterTagIds.delete(from);
    if (filtered || this.filterTagIds.has(into)) return this.reload();
    return this.retag(null, (have) => {
      if (!have.includes(from)) return have;
      return have.includes(into) ? have.filter((t) => t !== from) : have.map((t) => (t === from ? into : t));
    });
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
