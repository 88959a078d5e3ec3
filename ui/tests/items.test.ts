import { describe, it, expect, beforeEach, afterEach, vi } from "vitest";
import { ItemsStore, TYPING_SETTLE_MS } from "../src/lib/stores/items.svelte";
import { NOTICE_MS, NoticeStore } from "../src/lib/stores/notice.svelte";
import { SelectionStore } from "../src/lib/stores/selection.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { SmartFilterStore } from "../src/lib/stores/smartFilters.svelte";
import { TagStore } from "../src/lib/stores/tags.svelte";
import { startLayout } from "../src/lib/actions/startup";
import { thumbSrc } from "../src/lib/assets";
import { deferred, FakeHost, installFakeHost, makeItem, makeItems, settle, pageServer } from "./fakeHost";

let h: FakeHost;

beforeEach(() => {
  h = installFakeHost();
  LibrarySession.forgetLibraryState();
  ItemsStore.focus = null;
  SelectionStore.focusedId = null;
  ItemsStore.sort = "importedDesc";
  ItemsStore.viewMode = "grid";
  LibrarySession.current = { path: "/lib/My.tamsorel", name: "My", formatVersion: 1 };
  h.on("tags_list", []).on("tag_groups_list", []);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("ItemsStore filter", () => {
  it.each([
    [{ type: "all" }, "", [], null, {}],
    [{ type: "all" }, " cat ", [], null, { text: " cat " }],
    [{ type: "untagged" }, "", [], null, { untaggedOnly: true }],
    [{ type: "kind", kind: "note" }, "", ["t2", "t1"], null, { kinds: ["note"], tagIds: ["t2", "t1"], tagMode: "and" }],
    [{ type: "trash" }, "", ["t1"], null, { inTrash: true }],
    [{ type: "all" }, "x", [], { ids: ["a"], text: "y" }, { text: "y", ids: ["a"] }],
  ])("section %j, text %j, tags %j, focus %j", (section, text, tags, overlay, expected) => {
    ItemsStore.section = section as any;
    ItemsStore.searchText = text;
    for (const t of tags) ItemsStore.filterTagIds.add(t);
    ItemsStore.focus = overlay ? { label: "f", overlay } : null;
    expect(ItemsStore.filter()).toEqual(expected);
  });
});

describe("ItemsStore paging and generations", () => {
  it("asks for one first page at a time: a superseded reply is dropped, and only the newest of the reloads meanwhile is sent", async () => {
    const first = deferred<any>();
    const second = deferred<any>();
    const replies = [first, second];
    h.on("items_page", () => replies.shift()!.promise);
    ItemsStore.searchText = "a";
    const r1 = ItemsStore.reload();
    ItemsStore.searchText = "ab";
    const r2 = ItemsStore.reload();
    ItemsStore.searchText = "abc";
    const r3 = ItemsStore.reload();
    expect(r3).toBe(r2);
    await settle();
    expect(h.callsOf("items_page").map((a) => a.filter.text)).toEqual(["a"]);
    first.resolve({ items: [makeItem({ id: "old" })] });
    await r1;
    await settle();
    expect(ItemsStore.items).toEqual([]);
    expect(ItemsStore.loading).toBe(true);
    expect(h.callsOf("items_page").map((a) => a.filter.text)).toEqual(["a", "abc"]);
    second.resolve({ items: [makeItem({ id: "new" })] });
    await r2;
    expect(ItemsStore.items.map((i) => i.id)).toEqual(["new"]);
    expect(ItemsStore.total).toBe(1);
    expect(ItemsStore.loading).toBe(false);
    expect(h.callsOf("items_count")).toEqual([]); // a page that is not full is every match
  });

  it("draws the first page before its matches are counted; a count for a replaced query is dropped", async () => {
    const all = makeItems(450);
    const count = deferred<number>();
    h.on("items_page", pageServer(all)).on("items_count", () => count.promise);
    await ItemsStore.reload();
    expect(ItemsStore.items).toHaveLength(200);
    expect(ItemsStore.total).toBe(200);
    expect(ItemsStore.counting).toBe(true);
    expect(h.calls.map((c) => c.name)).toEqual(["items_page", "items_count"]);
    count.resolve(450);
    await settle();
    expect(ItemsStore.total).toBe(450);
    expect(ItemsStore.counting).toBe(false);

    // The core answers a count that a newer one replaced with a rejection: no notice.
    const replaced = deferred<number>();
    h.on("items_count", () => replaced.promise);
    await ItemsStore.reload();
    h.on("items_count", 321);
    ItemsStore.searchText = "x";
    await ItemsStore.reload();
    replaced.reject("新しい問い合わせに置き換えられました");
    await settle();
    expect(ItemsStore.total).toBe(321);
    expect(NoticeStore.text).toBeNull();
    expect(ItemsStore.counting).toBe(false);
  });

  it("asks for no page ahead while the search is typed", async () => {
    vi.useFakeTimers();
    h.on("items_query", pageServer(makeItems(450)));
    ItemsStore.noteTyping();
    await ItemsStore.reload();
    await vi.advanceTimersByTimeAsync(TYPING_SETTLE_MS - 100);
    ItemsStore.noteTyping();
    await ItemsStore.loadMore();
    expect(h.callsOf("items_page")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(TYPING_SETTLE_MS);
    expect(ItemsStore.typing).toBe(false);
    await ItemsStore.loadMore();
    expect(h.callsOf("items_page").map((a) => a.offset)).toEqual([0, 200]);
  });

  it("pages 200 first, then 1000 at a time, refuses while loading, and a reload voids a running page", async () => {
    const all = makeItems(450);
    h.on("items_query", pageServer(all));
    await ItemsStore.reload();
    await settle();
    expect(ItemsStore.items).toHaveLength(200);
    expect(ItemsStore.total).toBe(450);

    const slow = deferred<any>();
    h.on("items_query", () => slow.promise);
    const more = ItemsStore.loadMore();
    await ItemsStore.loadMore(); // refused: a page is running
    expect(h.callsOf("items_page").map((a) => [a.offset, a.limit])).toEqual([
      [0, 200],
      [200, 1000],
    ]);
    expect(h.callsOf("items_page")).toHaveLength(2);

    h.on("items_query", pageServer(all.slice(0, 3)));
    await ItemsStore.reload();
    slow.resolve({ items: all.slice(200, 400), total: 450 });
    await more;
    expect(ItemsStore.items).toHaveLength(3);
    expect(ItemsStore.loading).toBe(false);
    await ItemsStore.loadMore(); // all 3 loaded: nothing asked
    expect(h.callsOf("items_page")).toHaveLength(3);
  });

  it("drops selected ids that a reload no longer returns and keeps the focused id", async () => {
    h.on("items_query", pageServer(makeItems(3)));
    await ItemsStore.reload();
    SelectionStore.selectOnly("i2");
    SelectionStore.toggle("i0");
    h.on("items_query", pageServer(makeItems(3).slice(1)));
    await ItemsStore.reload();
    expect([...SelectionStore.selected]).toEqual(["i2"]);
    expect(SelectionStore.focusedId).toBe("i0");
  });

  it("shows a failed query in the notice and leaves the list as it was", async () => {
    h.on("items_query", pageServer(makeItems(2)));
    await ItemsStore.reload();
    h.on("items_query", () => Promise.reject({ code: "db", message: "データベースエラー" }));
    await ItemsStore.reload();
    expect(NoticeStore.text).toBe("データベースエラー");
    expect(ItemsStore.items).toHaveLength(2);
    expect(ItemsStore.loading).toBe(false);
  });
});

describe("ItemsStore events", () => {
  it("patches one item on thumbnail:ready, with a new address each time, and reloads on items:refreshed", async () => {
    const items = makeItems(2);
    h.on("items_query", pageServer(items));
    const start = startLayout();
    await start.firstPage;
    const before = ItemsStore.items[0];
    h.emit("thumbnail:ready", { itemId: "i1" });
    expect(ItemsStore.items[1].thumbPath).toBe("/lib/My.tamsorel/thumbs/i1.webp");
    expect(ItemsStore.items[0]).toBe(before);
    const firstSrc = thumbSrc(ItemsStore.items[1]);
    h.emit("thumbnail:ready", { itemId: "i1" });
    const secondSrc = thumbSrc(ItemsStore.items[1]);
    expect(firstSrc).toMatch(/^asset:\/\/localhost\/lib\/My\.tamsorel\/thumbs\/i1\.webp\?v=/);
    expect(secondSrc).not.toBe(firstSrc);

    h.emit("thumbnail:ready", { itemId: "unknown" });
    LibrarySession.current = null;
    h.emit("thumbnail:ready", { itemId: "i0" });
    expect(ItemsStore.items[0].thumbPath).toBeNull();
    expect(h.callsOf("items_page")).toHaveLength(1);

    h.emit("items:refreshed", 3);
    await settle();
    expect(h.callsOf("items_page")).toHaveLength(2);

    start.stop();
    h.emit("items:refreshed", 1);
    await settle();
    expect(h.callsOf("items_page")).toHaveLength(2);
    expect(h.listeners.get("thumbnail:ready")?.size ?? 0).toBe(0);
  });

  it("a layout stopped while its listeners are being registered leaves none and asks for nothing", async () => {
    h.on("items_query", pageServer([]));
    const gone = startLayout();
    gone.stop();
    await gone.lists;
    expect(h.listeners.get("items:refreshed")?.size ?? 0).toBe(0);
    expect(h.calls).toEqual([]);
    await startLayout().firstPage;
    expect(h.listeners.get("items:refreshed")?.size).toBe(1);
  });

  it("closing the library clears the state of every store, and only leaving it does", async () => {
    const tag = { id: "t1", name: "猫", groupId: null, sortOrder: 0, lastUsedAt: 0, itemCount: 1 };
    h.on("items_query", pageServer(makeItems(3))).on("tags_list", [tag]).on("tag_groups_list", []);
    h.on("smart_filters_list", [{ id: "s1", name: "f", query: "{}", sortOrder: 0 }]);
    await startLayout().lists;
    ItemsStore.searchText = "a";
    ItemsStore.section = { type: "trash" };
    SelectionStore.selectOnly("i1");
    NoticeStore.show("0 件を取り込み、1 件をスキップしました (同じ内容のファイルが既にあります)");
    expect(TagStore.tags).toHaveLength(1);
    const lib = LibrarySession.current;
    LibrarySession.setCurrent(lib);
    expect(ItemsStore.items).toHaveLength(3);
    expect(NoticeStore.text).not.toBeNull();

    LibrarySession.setCurrent(null);
    expect(NoticeStore.text).toBeNull();
    expect(ItemsStore.items).toEqual([]);
    expect(ItemsStore.total).toBe(0);
    expect(ItemsStore.searchText).toBe("");
    expect(ItemsStore.section).toEqual({ type: "all" });
    expect(SelectionStore.selected.size).toBe(0);
    expect(TagStore.tags).toEqual([]);
    expect(SmartFilterStore.filters).toEqual([]);
  });
});

describe("ItemsStore after tags of items changed", () => {
  const loaded = () => [
    makeItem({ id: "a", tagIds: ["t1"] }),
    makeItem({ id: "b", tagIds: ["t1", "t2"] }),
    makeItem({ id: "c", tagIds: [] }),
  ];
  const tagsOf = () => Object.fromEntries(ItemsStore.items.map((i) => [i.id, i.tagIds]));

  it.each<[string, () => Promise<void>, Record<string, string[]>]>([
    ["added to some", () => ItemsStore.tagsAdded(["c", "a"], ["t2"]), { a: ["t1", "t2"], b: ["t1", "t2"], c: ["t2"] }],
    ["removed from some", () => ItemsStore.tagsRemoved(["b"], ["t1"]), { a: ["t1"], b: ["t2"], c: [] }],
    ["deleted", () => ItemsStore.tagDeleted("t1"), { a: [], b: ["t2"], c: [] }],
    ["merged into one some carry", () => ItemsStore.tagMerged("t1", "t2"), { a: ["t2"], b: ["t2"], c: [] }],
    ["merged into a new one", () => ItemsStore.tagMerged("t2", "t9"), { a: ["t1"], b: ["t1", "t9"], c: [] }],
  ])("%s: the loaded items carry the new tags at once, without a query, the paging kept", async (_n, change, expected) => {
    // two pages loaded, the second from deeper down: a reload would drop it
    const all = [...loaded(), ...makeItems(300)];
    h.on("items_page", pageServer(all)).on("items_count", all.length);
    await ItemsStore.reload();
    await ItemsStore.loadMore();
    const before = ItemsStore.items;
    const pages = h.callsOf("items_page").length;
    const untouched = before[5];
    await change();
    expect(h.callsOf("items_page")).toHaveLength(pages);
    expect(ItemsStore.items.length).toBe(before.length);
    expect(Object.fromEntries(Object.entries(tagsOf()).filter(([id]) => id in expected))).toEqual(expected);
    expect(ItemsStore.items[5]).toBe(untouched); // records without a change are kept as they are
    expect(ItemsStore.indexOf("c")).toBe(2);
  });

  it.each<[string, () => void, () => Promise<void>]>([
    ["untagged section, a tag added", () => (ItemsStore.section = { type: "untagged" }), () => ItemsStore.tagsAdded(["c"], ["t1"])],
    ["tag filter, a tag removed", () => ItemsStore.filterTagIds.add("t1"), () => ItemsStore.tagsRemoved(["a"], ["t1"])],
    ["tag filter on the deleted tag", () => ItemsStore.filterTagIds.add("t1"), () => ItemsStore.tagDeleted("t1")],
    ["tag filter on the merge's target", () => ItemsStore.filterTagIds.add("t2"), () => ItemsStore.tagMerged("t1", "t2")],
    ["untagged section, a tag deleted", () => (ItemsStore.section = { type: "untagged" }), () => ItemsStore.tagDeleted("t1")],
  ])("%s: the list is read again, since items may leave or join it", async (_n, arrange, change) => {
    arrange();
    h.on("items_page", pageServer(loaded()));
    await ItemsStore.reload();
    const pages = h.callsOf("items_page").length;
    await change();
    expect(h.callsOf("items_page")).toHaveLength(pages + 1);
  });

  it("a deleted or merged tag leaves the tag filter", async () => {
    h.on("items_page", pageServer(loaded()));
    ItemsStore.filterTagIds.add("t1");
    ItemsStore.filterTagIds.add("t2");
    await ItemsStore.tagDeleted("t1");
    expect([...ItemsStore.filterTagIds]).toEqual(["t2"]);
    await ItemsStore.tagMerged("t2", "t3");
    expect([...ItemsStore.filterTagIds]).toEqual([]);
    expect(h.callsOf("items_page").map((a) => a.filter.tagIds)).toEqual([["t2"], undefined]);
  });
});

describe("ItemsStore focus", () => {
  beforeEach(async () => {
    h.on("items_query", pageServer(makeItems(6)));
    await ItemsStore.reload();
  });

  it("focusOn narrows with the overlay, selects every loaded item, and a plain reload ends it", async () => {
    h.on("items_query", pageServer(makeItems(2, "f")));
    ItemsStore.viewMode = "map";
    await ItemsStore.focusOn("「a」のバックリンク", { ids: ["f0", "f1"] });
    expect(h.callsOf("items_page").slice(-1)[0].filter).toEqual({ ids: ["f0", "f1"] });
    expect(ItemsStore.viewMode).toBe("grid");
    expect([...SelectionStore.selected]).toEqual(["f0", "f1"]);
    expect(SelectionStore.focusedId).toBe("f0");
    await ItemsStore.reload();
    expect(ItemsStore.focus).toBeNull();
  });
});

describe("ItemsStore notices and tag filter", () => {
  it("keeps a notice until it is closed or replaced; a brief one fades 5 seconds after it was shown", () => {
    vi.useFakeTimers();
    const first = NoticeStore.show("読めなかったファイルがあります");
    vi.advanceTimersByTime(10 * 60 * 1000);
    expect(NoticeStore.text).toBe("読めなかったファイルがあります");

    // A brief notice replaces it and fades; its timer is its own, measured from its showing.
    NoticeStore.showBrief("3 件を取り込みました");
    vi.advanceTimersByTime(4000);
    NoticeStore.showBrief("2 件をゴミ箱に移動しました");
    vi.advanceTimersByTime(4000);
    expect(NoticeStore.text).toBe("2 件をゴミ箱に移動しました");
    vi.advanceTimersByTime(1000);
    expect(NoticeStore.text).toBeNull();

    // A lasting notice shown while a brief one fades is not taken away by the brief one's timer.
    NoticeStore.showBrief("復元しました");
    vi.advanceTimersByTime(2000);
    const last = NoticeStore.show("エラー");
    vi.advanceTimersByTime(NOTICE_MS * 2);
    expect([NoticeStore.text, NoticeStore.fades]).toEqual(["エラー", false]);

    // Closing by number closes only the notice of that number; closing without one, any.
    NoticeStore.dismiss(first);
    expect(NoticeStore.text).toBe("エラー");
    NoticeStore.dismiss(last);
    expect(NoticeStore.text).toBeNull();
    NoticeStore.show("もう一つ");
    NoticeStore.dismiss();
    expect(NoticeStore.text).toBeNull();
  });

  it("toggling a tag in the trash switches to all and clears the selection", async () => {
    ItemsStore.section = { type: "trash" };
    SelectionStore.selectOnly("i0");
    await ItemsStore.toggleTagFilter("t9");
    expect(ItemsStore.section).toEqual({ type: "all" });
    expect(SelectionStore.selected.size).toBe(0);
    expect(h.callsOf("items_page").slice(-1)[0].filter).toEqual({ tagIds: ["t9"], tagMode: "and" });
  });
});
