import { describe, it, expect, beforeEach, afterEach, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import Inspector from "../src/lib/components/inspector/Inspector.svelte";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { NoteEditorStore } from "../src/lib/stores/noteEditor.svelte";
import { SelectionStore } from "../src/lib/stores/selection.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { TagStore } from "../src/lib/stores/tags.svelte";
import { FakeHost, installFakeHost, makeItem, settle } from "./fakeHost";

let target: HTMLElement;
let mounted: Record<string, any> | null = null;
let h: FakeHost;
let items: any[];
let tags: any[];

const tag = (id: string, name: string, lastUsedAt = 0) => ({
  id,
  name,
  groupId: null,
  sortOrder: 0,
  lastUsedAt,
  itemCount: 1,
});

beforeEach(async () => {
  h = installFakeHost();
  target = document.createElement("div");
  document.body.appendChild(target);
  LibrarySession.forgetLibraryState();
  LibrarySession.current = { path: "/lib/L.tamsorel", name: "L", formatVersion: 1 };
  items = [
    makeItem({ id: "a", displayName: "alpha", latitude: 35, longitude: 139 }),
    makeItem({ id: "b", displayName: "beta" }),
    makeItem({ id: "c", displayName: "gamma" }),
  ];
  tags = [tag("t1", "category", 3), tag("t2", "dog", 2)];
  h.on("items_query", (a: any) => ({ items: a.filter.ids ? items.filter((i) => a.filter.ids.includes(i.id)) : items, total: items.length }))
    .on("tags_list", () => tags)
    .on("tag_groups_list", [])
    .on("items_tags", [])
    .on("item_exif", { camera: null })
    .on("item_links", { links: [], backlinks: [] });
  await ItemsStore.reload();
  await TagStore.load();
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  target.remove();
  vi.useRealTimers();
});

async function show(...ids: string[]) {
  for (const id of ids) SelectionStore.selected.add(id);
  mounted = mount(Inspector, { target });
  flushSync();
  await settle(20);
  flushSync();
}

const input = (placeholder: string) => target.querySelector(`input[placeholder="${placeholder}"]`) as HTMLInputElement;
function type(el: HTMLInputElement, value: string) {
  el.value = value;
  el.dispatchEvent(new Event("input"));
  flushSync();
}
const key = (el: Element, k: string, extra: KeyboardEventInit = {}) =>
  el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, ...extra }));

describe("Inspector fields", () => {
  it("keeps typed text while the name field has the focus; the new name arrives on blur", async () => {
    h.on("item_rename", (a: any) => {
      items[0] = { ...items[0], displayName: a.name.trim() };
      return items[0];
    });
    await show("a");
    const name = target.querySelector("input.name") as HTMLInputElement;
    expect(name.value).toBe("alpha");
    name.focus();
    type(name, "alpha 2");
    // a new thumbnail and a reload replace the record while the user types
    ItemsStore.refreshItem("a");
    await ItemsStore.reload();
    flushSync();
    expect(name.value).toBe("alpha 2");
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    key(name, "Enter", { isComposing: true });
    expect(h.callsOf("item_rename")).toEqual([]);
    window.removeEventListener("keydown", outer);
    expect(outer).not.toHaveBeenCalled();
    name.blur();
    await settle(30);
    flushSync();
    expect(h.callsOf("item_rename")).toEqual([{ id: "a", name: "alpha 2" }]);
    expect(name.value).toBe("alpha 2");
  });

  it("refuses a text that is no pair with the notice and puts the stored position back", async () => {
    h.on("item_set_location", null);
    await show("a");
    const pos = input("緯度, 経度 (例 35.6812, 139.7671)");
    expect(pos.value).toBe("35.000000, 139.000000");
    pos.dispatchEvent(new FocusEvent("focus"));
    type(pos, "+35, 139");
    pos.dispatchEvent(new FocusEvent("blur"));
    await settle(20);
    flushSync();
    expect(NoticeStore.text).toBe("位置情報は「緯度, 経度」の形式で入力してください");
    expect(pos.value).toBe("35.000000, 139.000000");
    expect(h.callsOf("item_set_location")).toEqual([]);
    pos.dispatchEvent(new FocusEvent("focus"));
    type(pos, " ");
    pos.dispatchEvent(new FocusEvent("blur"));
    await settle(20);
    expect(h.callsOf("item_set_location")).toEqual([{ id: "a", latitude: null, longitude: null }]);
  });

  it("several items with different positions show an empty bulk field; a pair moves all", async () => {
    h.on("items_set_location", null);
    await show("a", "b");
    expect(target.textContent).toContain("2 件を選択中");
    const pos = input("緯度, 経度 (全件に適用)");
    expect(pos.value).toBe("");
    pos.dispatchEvent(new FocusEvent("focus"));
    pos.dispatchEvent(new FocusEvent("blur"));
    await settle(20);
    expect(h.callsOf("items_set_location")).toEqual([]);
    pos.dispatchEvent(new FocusEvent("focus"));
    type(pos, "1.5、2");
    pos.dispatchEvent(new FocusEvent("blur"));
    await settle(20);
    expect(h.callsOf("items_set_location")).toEqual([{ itemIds: ["a", "b"], latitude: 1.5, longitude: 2 }]);
  });
});

describe("the open note", () => {
  it("shows the size and modification time of each save's reply, not the record's as opened", async () => {
    const opened = 1_700_000_000;
    let replies = [{ size: 15, modifiedAt: opened + 90 }, { size: 40, modifiedAt: opened + 4000 }];
    h.on("note_write", () => replies.shift());
    const note = makeItem({ id: "n", kind: "note", ext: "md", size: 0, modifiedAt: opened });
    await NoteEditorStore.open(note);
    mounted = mount(Inspector, { target });
    flushSync();
    await settle(20);
    flushSync();
    const fact = (label: string) => {
      const dt = [...target.querySelectorAll("dt")].find((e) => e.textContent === label);
      return dt?.nextElementSibling?.textContent;
    };
    const time = (s: number) => new Date(s * 1000).toLocaleString("ja-JP");
    expect([fact("サイズ"), fact("更新日時")]).toEqual(["0 B", time(opened)]);
    NoteEditorStore.loaded("n", "");
    for (const [text, size, at] of [
      ["買い物メモ", "15 B", opened + 90],
      ["買い物メモ、牛乳と卵とパンと味噌", "40 B", opened + 4000],
    ] as const) {
      NoteEditorStore.onChange(text);
      await NoteEditorStore.flush();
      flushSync();
      expect([fact("サイズ"), fact("更新日時")]).toEqual([size, time(at)]);
    }
    expect(replies).toEqual([]);
    await NoteEditorStore.reset(true);
  });
});

describe("TagInput", () => {
  it("marks a tag on two of three items as partial and tags the third when chosen", async () => {
    let usage = [{ tagId: "t1", count: 2 }];
    h.on("items_tags", () => usage).on("items_add_tags", () => {
      usage = [{ tagId: "t1", count: 3 }];
      return null;
    });
    await show("a", "b", "c");
    const chip = target.querySelector(".chip") as HTMLElement;
    expect(chip.classList.contains("partial")).toBe(true);
    expect(chip.title).toBe("3 件中 2 件に付与");
    const field = input("タグを追加…");
    field.dispatchEvent(new FocusEvent("focus"));
    type(field, "cat");
    const rows = [...target.querySelectorAll(".suggestions .row")].map((r) => r.textContent!.trim());
    expect(rows[0]).toMatch(/^#category/);
    expect(rows.at(-1)).toBe("新規作成: 「cat」");
    key(field, "Enter");
    await settle(30);
    flushSync();
    expect(h.callsOf("items_add_tags")).toEqual([{ itemIds: ["a", "b", "c"], tagIds: ["t1"] }]);
    expect(h.callsOf("tag_create")).toEqual([]);
    expect(field.value).toBe("");
    expect((target.querySelector(".chip") as HTMLElement).classList.contains("partial")).toBe(false);
  });

  it("a tag added or removed shows on the loaded item at once, with no reload, in every section but those that match by tags", async () => {
    let usage: any[] = [];
    h.on("items_tags", () => usage)
      .on("items_add_tags", (a: any) => {
        usage = a.tagIds.map((tagId: string) => ({ tagId, count: 1 }));
        return null;
      })
      .on("items_remove_tags", () => {
        usage = [];
        return null;
      });
    await show("a");
    const pages = h.callsOf("items_page").length;
    const field = input("タグを追加…");
    field.dispatchEvent(new FocusEvent("focus"));
    type(field, "dog");
    key(field, "Enter");
    await settle(30);
    flushSync();
    expect(ItemsStore.byId("a")?.tagIds).toEqual(["t2"]);
    (target.querySelector(".chip-remove") as HTMLButtonElement).click();
    await settle(30);
    expect(ItemsStore.byId("a")?.tagIds).toEqual([]);
    expect(h.callsOf("items_page")).toHaveLength(pages);
    expect(h.callsOf("tags_list").length).toBeGreaterThanOrEqual(3); // the sidebar's counts follow

    // In the untagged section the list is read again: the item leaves it.
    ItemsStore.section = { type: "untagged" };
    type(field, "dog");
    key(field, "Enter");
    await settle(30);
    expect(h.callsOf("items_page")).toHaveLength(pages + 1);
  });

  it("creates a tag only from the highlighted create row, never while composing", async () => {
    h.on("tag_create", (a: any) => ({ ...tag("t9", a.name), itemCount: 0 })).on("items_add_tags", null);
    await show("a");
    const field = input("タグを追加…");
    field.dispatchEvent(new FocusEvent("focus"));
    type(field, "cat ");
    key(field, "ArrowDown");
    key(field, "ArrowDown");
    key(field, "Enter", { isComposing: true });
    await settle(20);
    expect(h.callsOf("tag_create")).toEqual([]);
    key(field, "Enter");
    await settle(30);
    expect(h.callsOf("tag_create")).toEqual([{ name: "cat" }]);
    expect(h.callsOf("items_add_tags")).toEqual([{ itemIds: ["a"], tagIds: ["t9"] }]);
  });

  it("offers no row for a tag every item carries, and Enter then does nothing", async () => {
    h.on("items_tags", [{ tagId: "t2", count: 1 }]).on("items_add_tags", null);
    await show("a");
    const field = input("タグを追加…");
    field.dispatchEvent(new FocusEvent("focus"));
    type(field, "DOG");
    expect(target.querySelector(".suggestions")).toBeNull();
    key(field, "Enter");
    await settle(20);
    expect(h.callsOf("items_add_tags")).toEqual([]);
  });
});

describe("link pickers", () => {
  it("never offer the item itself or an item it links to; adding reloads the lists", async () => {
    let links: any[] = [items[1]];
    h.on("item_links", () => ({ links, backlinks: [items[2]] })).on("item_link_add", (a: any) => {
      links = [...links, items.find((i) => i.id === a.to)];
      return null;
    });
    await show("a");
    expect(target.textContent).toContain("1 件を選択");
    const field = input("リンクを追加…");
    field.dispatchEvent(new FocusEvent("focus"));
    await settle(20);
    flushSync();
    const rows = () => [...target.querySelectorAll(".suggestions .row")].map((r) => r.textContent!.trim());
    expect(rows()).toEqual(["\u{1F5BC}gamma"]);
    expect(h.callsOf("items_query").at(-1)).toMatchObject({ filter: {}, sort: "importedDesc", limit: 15, offset: 0 });
    key(field, "Enter");
    await settle(30);
    flushSync();
    expect(h.callsOf("item_link_add")).toEqual([{ from: "a", to: "c" }]);
    expect(rows()).toEqual([]);
  });

  it("the bulk picker skips the selected items and reports the links it added", async () => {
    h.on("items_link_add", null);
    await show("a", "b");
    const field = input("全件にリンクを追加…");
    field.dispatchEvent(new FocusEvent("focus"));
    await settle(20);
    flushSync();
    const row = target.querySelector(".suggestions .row") as HTMLElement;
    expect(row.textContent).toContain("gamma");
    expect(target.querySelectorAll(".suggestions .row")).toHaveLength(1);
    row.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    await settle(20);
    expect(h.callsOf("items_link_add")).toEqual([{ fromIds: ["a", "b"], to: "c" }]);
    expect(NoticeStore.text).toBe("2 件に「gamma」へのリンクを追加しました");
  });
});

describe("no item", () => {
  it("shows the count and imports the chosen files", async () => {
    h.on("items_import", { imported: [makeItem()], skipped: [] });
    await show();
    expect(target.textContent).toContain("3 件のアイテム");
    h.openAnswers = [["/x/a.png", "/x/b.png"]];
    ([...target.querySelectorAll("button")].find((b) => b.textContent === "取り込み…") as HTMLButtonElement).click();
    await settle(30);
    expect(h.callsOf("items_import")[0].paths).toEqual(["/x/a.png", "/x/b.png"]);
  });
});
