import { describe, it, expect, beforeEach } from "vitest";
import { refreshOnFocus, startLayout } from "../src/lib/actions/startup";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { SmartFilterStore } from "../src/lib/stores/smartFilters.svelte";
import { TagStore } from "../src/lib/stores/tags.svelte";
import { deferred, FakeHost, installFakeHost, makeItem, settle } from "./fakeHost";

let h: FakeHost;
const tag = { id: "t1", name: "猫", groupId: null, sortOrder: 0, lastUsedAt: 0, itemCount: 1 };

beforeEach(() => {
  h = installFakeHost();
  LibrarySession.forgetLibraryState();
  SmartFilterStore.clear();
  LibrarySession.current = { path: "/lib/L.tamsorel", name: "L", formatVersion: 1 };
  h.on("tags_list", [tag]).on("tag_groups_list", []).on("smart_filters_list", []);
});

describe("layout start-up", () => {
  it("asks for the lists only after the first page has arrived", async () => {
    const page = deferred();
    h.on("items_query", () => page.promise);
    const start = startLayout();
    await settle();
    expect(h.calls.map((c) => c.name)).toEqual(["items_page"]);
    page.resolve({ items: [makeItem()], total: 1 });
    await start.lists;
    // With the first page, the texts kept outside the library are asked for, to be offered back.
    expect(h.calls.map((c) => c.name)).toEqual([
      "items_page",
      "kept_texts_list",
      "tags_list",
      "tag_groups_list",
      "smart_filters_list",
    ]);
    expect(ItemsStore.items).toHaveLength(1);
    expect(TagStore.byId("t1")?.name).toBe("猫");
  });

  it("still loads the lists after a failed first page, and nothing once the layout is gone", async () => {
    h.on("items_query", () => {
      throw { code: "io", message: "読めません" };
    });
    await startLayout().lists;
    expect(h.callsOf("tags_list")).toHaveLength(1);

    h.calls = [];
    const page = deferred();
    h.on("items_query", () => page.promise);
    const gone = startLayout();
    await settle();
    gone.stop();
    page.resolve({ items: [], total: 0 });
    await gone.lists;
    expect(h.calls.map((c) => c.name)).toEqual(["items_page"]);
  });

  it("the focus refresh waits for the first page and reloads only on changes", async () => {
    const page = deferred();
    h.on("items_query", () => page.promise).on("items_refresh_external", 2);
    const start = startLayout();
    const refreshed = refreshOnFocus(start);
    await settle();
    expect(h.callsOf("items_refresh_external")).toHaveLength(0);
    page.resolve({ items: [], total: 0 });
    await refreshed;
    const names = h.calls.map((c) => c.name);
    expect(names.indexOf("items_refresh_external")).toBeGreaterThan(names.indexOf("items_page"));
    expect(h.callsOf("items_page")).toHaveLength(2);
  });
});
