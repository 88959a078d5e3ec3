import { describe, it, expect, beforeEach } from "vitest";
import { applySmartFilter, saveCurrentFilter, toggleSmartFilter } from "../src/lib/actions/filters";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { SelectionStore } from "../src/lib/stores/selection.svelte";
import { SmartFilterStore, smartFilterKey } from "../src/lib/stores/smartFilters.svelte";
import { FakeHost, installFakeHost } from "./fakeHost";

let h: FakeHost;
const sf = (query: string, name = "F") => ({ id: "s1", name, query, sortOrder: 0 });

beforeEach(() => {
  h = installFakeHost();
  LibrarySession.forgetLibraryState();
  ItemsStore.focus = null;
  h.on("items_query", { items: [], total: 0 }).on("tags_list", []).on("tag_groups_list", []);
});

describe("SmartFilterStore", () => {
  it("keys compare the restored parts only, order-independent", () => {
    expect(smartFilterKey({ tagIds: ["b", "a"], kinds: ["note"] })).toBe(
      smartFilterKey({ tagIds: ["a", "b"], kinds: ["note"], tagMode: "and", hasLocation: true }),
    );
    expect(smartFilterKey({})).toBe('{"text":"","tagIds":[],"untagged":false,"kinds":[],"inTrash":false}');
  });

  it.each([
    ['{"inTrash":true,"untaggedOnly":true}', { type: "trash" }],
    ['{"untaggedOnly":true,"kinds":["note"]}', { type: "untagged" }],
    ['{"kinds":["image"]}', { type: "kind", kind: "image" }],
    ['{"kinds":["image","note"]}', { type: "all" }],
  ])("apply %s restores section %j", async (query, section) => {
    await applySmartFilter(sf(query));
    expect(ItemsStore.section).toEqual(section);
  });

  it("apply restores text and tags, clears the selection, and becomes active; toggle undoes it", async () => {
    SelectionStore.selected.add("x");
    const f = sf('{"text":"cat","tagIds":["t2","t1"],"tagMode":"or"}');
    await applySmartFilter(f);
    expect(ItemsStore.searchText).toBe("cat");
    expect([...ItemsStore.filterTagIds]).toEqual(["t2", "t1"]);
    expect(SelectionStore.selected.size).toBe(0);
    expect(h.callsOf("items_page").slice(-1)[0].filter).toEqual({ text: "cat", tagIds: ["t2", "t1"], tagMode: "and" });
    expect(SmartFilterStore.isActive(f)).toBe(true);
    expect(SmartFilterStore.canSaveCurrent).toBe(true);
    await toggleSmartFilter(f);
    expect(ItemsStore.searchText).toBe("");
    expect(ItemsStore.filterTagIds.size).toBe(0);
    expect(SmartFilterStore.isActive(f)).toBe(false);
    expect(SmartFilterStore.canSaveCurrent).toBe(false);
  });

  it("a query that is not JSON shows the message and is never active", async () => {
    const f = sf("not json", "壊れた");
    const before = h.callsOf("items_page").length;
    await applySmartFilter(f);
    expect(NoticeStore.text).toBe("「壊れた」の条件を読み取れません");
    expect(h.callsOf("items_page")).toHaveLength(before);
    expect(SmartFilterStore.isActive(f)).toBe(false);
  });

  it("saves the current filter with the focus overlay and reloads the list", async () => {
    h.on("smart_filter_create", {}).on("smart_filters_list", [sf("{}")]);
    ItemsStore.searchText = "a";
    ItemsStore.focus = { label: "x", overlay: { ids: ["i1"] } };
    await saveCurrentFilter("名前");
    expect(h.callsOf("smart_filter_create")[0]).toEqual({ name: "名前", query: '{"text":"a","ids":["i1"]}' });
    expect(SmartFilterStore.filters).toHaveLength(1);
    expect(NoticeStore.text).toBe("スマートフィルタ「名前」を保存しました");

    h.on("smart_filter_create", () => Promise.reject({ code: "invalid_input", message: "同じ名前があります" }));
    await saveCurrentFilter("名前");
    expect(NoticeStore.text).toBe("同じ名前があります");
  });
});
