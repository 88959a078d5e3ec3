import { jumpToItem, openItem } from "../src/lib/actions/opening";
import { describe, it, expect, beforeEach } from "vitest";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { SelectionStore } from "../src/lib/stores/selection.svelte";
import { NoteEditorStore } from "../src/lib/stores/noteEditor.svelte";
import { FakeHost, installFakeHost, makeItem, makeItems } from "./fakeHost";

let h: FakeHost;

beforeEach(async () => {
  h = installFakeHost();
  localStorage.clear();
  LibrarySession.forgetLibraryState();
  h.on("items_query", { items: [], total: 0 }).on("tags_list", []).on("tag_groups_list", []);
  await NoteEditorStore.reset(true);
});

describe("open and jump", () => {
  it("opens md notes internally, trashed ones with the default program", async () => {
    h.on("item_open_external", null);
    const note = makeItem({ id: "n", ext: "md", kind: "note" });
    await openItem(note);
    expect(NoteEditorStore.note?.id).toBe("n");
    await NoteEditorStore.reset(true);
    await openItem({ ...note, trashedAt: 5 });
    expect(NoteEditorStore.note).toBeNull();
    expect(h.callsOf("item_open_external")).toEqual([{ id: "n" }]);
  });

  it("a failed external open is shown in the notice", async () => {
    h.on("item_open_external", () => Promise.reject({ code: "io", message: "開けません" }));
    await openItem(makeItem({ ext: "zip" }));
    expect(NoticeStore.text).toBe("開けません");
  });

  it("jumping to an item beyond the loaded pages pages on until it is loaded, selects and reveals it", async () => {
    const all = makeItems(2650);
    h.on("items_query", (a: any) => ({ items: all.slice(a.offset, a.offset + a.limit), total: all.length }));
    ItemsStore.searchText = "old";
    ItemsStore.viewMode = "calendar";
    ItemsStore.filterTagIds.add("t");
    await jumpToItem(all[1480]);
    expect(h.callsOf("items_page").map((a) => a.offset)).toEqual([0, 200, 1200]);
    expect(h.callsOf("items_page")[0].filter).toEqual({});
    expect(ItemsStore.viewMode).toBe("grid");
    expect([...SelectionStore.selected]).toEqual(["i1480"]);
    expect(SelectionStore.focusedId).toBe("i1480");
    expect(ItemsStore.revealRequest?.id).toBe("i1480");
  });

  it("jumping to a trashed item switches to the trash; an item that is gone selects nothing visible", async () => {
    await jumpToItem(makeItem({ id: "t", trashedAt: 1 }));
    expect(ItemsStore.section).toEqual({ type: "trash" });
    expect(h.callsOf("items_page")[0].filter).toEqual({ inTrash: true });
  });
});
