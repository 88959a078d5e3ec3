import { describe, it, expect, beforeEach, afterEach, vi } from "vitest";
import {
  copySelectedTags,
  importClipboard,
  importPaths,
  importUrl,
  pasteTags,
  restoreSelected,
  trashSelected,
} from "../src/lib/actions/items";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { SelectionStore } from "../src/lib/stores/selection.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { TagStore } from "../src/lib/stores/tags.svelte";
import { deferred, FakeHost, installFakeHost, makeItem, makeItems, pageServer } from "./fakeHost";

let h: FakeHost;

beforeEach(() => {
  h = installFakeHost();
  LibrarySession.forgetLibraryState();
  SelectionStore.focusedId = null;
  ItemsStore.sort = "importedDesc";
  LibrarySession.current = { path: "/lib/My.tamsorel", name: "My", formatVersion: 1 };
  h.on("tags_list", []).on("tag_groups_list", []);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("item actions", () => {
  beforeEach(async () => {
    h.on("items_query", pageServer(makeItems(4)));
    await ItemsStore.reload();
  });

  it("trashes outside the trash without asking, ids in selection order", async () => {
    h.on("items_trash", null);
    SelectionStore.selectOnly("i2");
    SelectionStore.toggle("i0");
    await trashSelected();
    expect(h.asked).toEqual([]);
    expect(h.callsOf("items_trash")).toEqual([{ ids: ["i2", "i0"] }]);
    expect(NoticeStore.text).toBe("2 件をゴミ箱に移動しました");
    expect(SelectionStore.selected.size).toBe(0);
    // the list and the tag counts change; the groups do not
    expect(h.callsOf("tags_list")).toHaveLength(1);
    expect(h.callsOf("tag_groups_list")).toHaveLength(0);
  });

  it("asks before deleting in the trash; No deletes nothing, Yes deletes", async () => {
    h.on("items_delete_permanently", null);
    ItemsStore.section = { type: "trash" };
    SelectionStore.selectOnly("i1");
    h.askAnswers = [false, true];
    await trashSelected();
    expect(h.callsOf("items_delete_permanently")).toEqual([]);
    expect(SelectionStore.selected.has("i1")).toBe(true);
    await trashSelected();
    expect(h.asked[0]).toEqual({
      text: "1 件を完全に削除しますか?この操作は取り消せません。",
      options: { title: "完全削除", kind: "warning", defaultCancel: true },
    });
    expect(h.callsOf("items_delete_permanently")).toEqual([{ ids: ["i1"] }]);
    expect(NoticeStore.text).toBe("1 件を完全に削除しました");
  });

  it("a failed trash or restore keeps the selection and shows the message", async () => {
    h.on("items_trash", () => Promise.reject({ code: "io", message: "ファイル操作に失敗しました" }));
    h.on("items_restore", () => Promise.reject("plain failure"));
    SelectionStore.selectOnly("i3");
    const queries = h.callsOf("items_query").length;
    await trashSelected();
    expect(NoticeStore.text).toBe("ファイル操作に失敗しました");
    await restoreSelected();
    expect(NoticeStore.text).toBe("plain failure");
    expect([...SelectionStore.selected]).toEqual(["i3"]);
    expect(h.callsOf("items_query")).toHaveLength(queries);
  });

  it("reports imports with the first skip reason and sends the stored date options", async () => {
    h.on("items_import", {
      imported: [makeItem(), makeItem()],
      skipped: [
        { path: "/a", reason: "重複しています" },
        { path: "/b", reason: "other" },
      ],
    });
    await importPaths(["/a", "/b", "/c", "/d"]);
    expect(h.callsOf("items_import")[0]).toEqual({
      paths: ["/a", "/b", "/c", "/d"],
      options: { exifToModified: false, exifToCreated: false },
    });
    // A skip has a reason to read: it stays; plain successes fade.
    expect([NoticeStore.text, NoticeStore.fades]).toEqual(["2 件を取り込み、2 件をスキップしました (重複しています)", false]);
    expect(ItemsStore.loading).toBe(false);
    await importPaths([]);
    expect(h.callsOf("items_import")).toHaveLength(1);

    h.on("items_import_url", { imported: [makeItem({ displayName: "page" })], skipped: [] });
    await importUrl("https://example.test/x");
    expect([NoticeStore.text, NoticeStore.fades]).toEqual(["「page」を取り込みました", true]);
    // A download that brings nothing and skips nothing takes its progress line away.
    h.on("items_import_url", { imported: [], skipped: [] });
    await importUrl("https://example.test/empty");
    expect(NoticeStore.text).toBeNull();
    h.on("items_import_clipboard", { imported: [], skipped: [{ path: "", reason: "クリップボードに画像がありません" }] });
    await importClipboard();
    expect(NoticeStore.text).toBe("スキップしました (クリップボードに画像がありません)");
  });

  it.each<[string, () => Promise<void>, string]>([
    ["files", () => importPaths(["/a"]), "items_import"],
    ["the clipboard", () => importClipboard(), "items_import_clipboard"],
    ["an address", () => importUrl("https://example.test/x"), "items_import_url"],
  ])("an import of %s answered after its library was left tells the next library nothing", async (_n, run, command) => {
    const reply = deferred<any>();
    h.on(command, () => reply.promise);
    const running = run();
    LibrarySession.setCurrent(null);
    LibrarySession.setCurrent({ path: "/lib/Other.tamsorel", name: "Other", formatVersion: 1 });
    reply.resolve({ imported: [], skipped: [{ path: "/a", reason: "同じ内容のファイル「紅葉.jpg」が既にあります (id: 01ma29ce)" }] });
    await running;
    expect(NoticeStore.text).toBeNull();
  });

  it("copies the union of selected tags and pastes only tags that still exist", async () => {
    h.on("items_query", pageServer([makeItem({ id: "a", tagIds: ["t1", "t2"] }), makeItem({ id: "b", tagIds: ["t2", "t3"] }), makeItem({ id: "c" })]));
    await ItemsStore.reload();
    SelectionStore.selectOnly("c");
    copySelectedTags();
    expect(NoticeStore.text).toBe("選択アイテムにタグがありません");
    await pasteTags();
    expect(NoticeStore.text).toBe("コピーされたタグがありません");

    SelectionStore.selectOnly("b");
    SelectionStore.toggle("a");
    copySelectedTags();
    expect(NoticeStore.text).toBe("3 個のタグをコピーしました");

    const known = (ids: string[]) =>
      ids.map((id) => ({ id, name: id, groupId: null, sortOrder: 0, lastUsedAt: 0, itemCount: 1 }));
    TagStore.tags = known(["t1", "t2", "t3"]);
    h.on("items_add_tags", null);
    SelectionStore.selectOnly("c");
    const pages = h.callsOf("items_page").length;
    await pasteTags();
    // the pasted tags are put on the loaded item in place: no query, the counts only
    expect(ItemsStore.byId("c")?.tagIds).toEqual(["t1", "t2", "t3"]);
    expect(ItemsStore.byId("a")?.tagIds).toEqual(["t1", "t2"]);
    expect(h.callsOf("items_page")).toHaveLength(pages);
    expect(h.callsOf("tags_list")).toHaveLength(1);
    TagStore.tags = known(["t1", "t3"]);
    SelectionStore.selectOnly("c");
    await pasteTags();
    expect(h.callsOf("items_add_tags")).toEqual([
      { itemIds: ["c"], tagIds: ["t1", "t2", "t3"] },
      { itemIds: ["c"], tagIds: ["t1", "t3"] },
    ]);
    expect(NoticeStore.text).toBe("1 件に 2 個のタグを貼り付けました");

    // A list filtered by a tag is loaded again: what it holds may change.
    ItemsStore.filterTagIds.add("t1");
    TagStore.tags = known(["t1"]);
    SelectionStore.selectOnly("c");
    await pasteTags();
    expect(h.callsOf("items_page")).toHaveLength(pages + 1);
    ItemsStore.filterTagIds.clear();
  });
});
