import { describe, it, expect, beforeEach, afterEach, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import Sidebar from "../src/lib/components/sidebar/Sidebar.svelte";
import TagEditDialog from "../src/lib/components/sidebar/TagEditDialog.svelte";
import GroupEditDialog from "../src/lib/components/sidebar/GroupEditDialog.svelte";
import ContextMenu from "../src/lib/components/common/ContextMenu.svelte";
import { ContextMenuStore } from "../src/lib/stores/contextMenu.svelte";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { SmartFilterStore } from "../src/lib/stores/smartFilters.svelte";
import { TagStore } from "../src/lib/stores/tags.svelte";
import { FakeHost, FakeResizeObserver, installFakeHost, settle } from "./fakeHost";

let target: HTMLElement;
let mounted: Record<string, any> | null = null;
let h: FakeHost;
let tags: any[];
let groups: any[];

const tag = (id: string, name: string, groupId: string | null = null, itemCount = 1) => ({
  id,
  name,
  groupId,
  sortOrder: 0,
  lastUsedAt: 0,
  itemCount,
});

beforeEach(async () => {
  h = installFakeHost();
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  target = document.createElement("div");
  document.body.appendChild(target);
  LibrarySession.forgetLibraryState();
  TagStore.collapsed.clear();
  LibrarySession.current = { path: "/lib/L.tamsorel", name: "L", formatVersion: 1 };
  tags = [];
  groups = [];
  h.on("tags_list", () => tags)
    .on("tag_groups_list", () => groups)
    .on("items_query", { items: [], total: 0 })
    .on("smart_filters_list", []);
  SmartFilterStore.clear();
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  target.remove();
  vi.unstubAllGlobals();
});

async function show(component: any, props: Record<string, any> = {}) {
  await TagStore.load();
  mounted = mount(component, { target, props });
  flushSync();
}

const texts = (sel: string) => [...target.querySelectorAll(sel)].map((e) => e.textContent!.trim());
const button = (label: string) =>
  [...target.querySelectorAll("button")].find((b) => b.textContent!.trim() === label) as HTMLButtonElement;
function type(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event("input"));
  flushSync();
}
function choose(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event("change"));
  flushSync();
}
const key = (el: Element, k: string, extra: KeyboardEventInit = {}) =>
  el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, ...extra }));

describe("Sidebar", () => {
  it("shows the tag search only with tags or groups; groups without tags show their headers", async () => {
    await show(Sidebar);
    expect(target.querySelector('input[type="search"]')).toBeNull();
    expect(texts("button.entry").slice(0, 7)).toEqual([
      "\u{1F5C2}すべて",
      "\u{1F3F7}未タグ",
      "\u{1F4DD}ノート",
      "\u{1F5BC}画像",
      "\u{1F4C4}ドキュメント",
      "\u{1F4E6}その他",
      "\u{1F5D1}ゴミ箱",
    ]);
    groups = [{ id: "g1", name: "色", color: "#E06C6C", sortOrder: 0 }];
    await TagStore.load();
    flushSync();
    expect(target.querySelector('input[type="search"]')).not.toBeNull();
    expect(texts(".group-header")).toEqual(["▾ 色"]);
    expect(texts(".heading")).not.toContain("タグ");
  });

  it("collapses headers, expands them all while searching, and keeps the stored set", async () => {
    groups = [
      { id: "g1", name: "A", color: null, sortOrder: 0 },
      { id: "g2", name: "B", color: null, sortOrder: 1 },
    ];
    tags = [tag("t1", "abc", "g1"), tag("t2", "xyz", "g2"), tag("t3", "free")];
    await show(Sidebar);
    (target.querySelector('[data-group-key="g1"]') as HTMLButtonElement).click();
    (target.querySelector('[data-group-key="__ungrouped__"]') as HTMLButtonElement).click();
    flushSync();
    expect(target.querySelector('[data-group-key="g1"]')!.getAttribute("title")).toBe("クリックで展開");
    expect(texts("[data-tag-id] .name")).toEqual(["xyz"]);
    expect(JSON.parse(localStorage.getItem("tamsorel-collapsed-groups")!).sort()).toEqual(["__ungrouped__", "g1"]);

    const search = target.querySelector('input[type="search"]') as HTMLInputElement;
    const outer = { n: 0 };
    const count = () => outer.n++;
    window.addEventListener("keydown", count);
    key(search, "a");
    window.removeEventListener("keydown", count);
    expect(outer.n).toBe(0);
    type(search, "AB");
    expect(texts(".group-header")).toEqual(["▾ A"]);
    expect(texts("[data-tag-id] .name")).toEqual(["abc"]);
    type(search, "");
    expect(texts(".group-header")).toEqual(["▸ A", "▾ B", "▸ 未分類"]);
  });

  it("a tag in the trash section switches to all; 未タグ and ゴミ箱 empty the tag filter, a kind keeps it", async () => {
    tags = [tag("t1", "猫", null, 4)];
    await show(Sidebar);
    button("\u{1F5D1}ゴミ箱").click();
    await settle();
    expect(ItemsStore.section).toEqual({ type: "trash" });
    (target.querySelector('[data-tag-id="t1"]') as HTMLButtonElement).click();
    await settle();
    flushSync();
    expect(ItemsStore.section).toEqual({ type: "all" });
    expect([...ItemsStore.filterTagIds]).toEqual(["t1"]);
    expect(target.querySelector('[data-tag-id="t1"]')!.classList.contains("active")).toBe(true);
    button("\u{1F4DD}ノート").click();
    await settle();
    expect([...ItemsStore.filterTagIds]).toEqual(["t1"]);
    expect(h.callsOf("items_page").at(-1).filter).toMatchObject({ kinds: ["note"], tagIds: ["t1"] });
    button("\u{1F3F7}未タグ").click();
    await settle();
    expect(ItemsStore.filterTagIds.size).toBe(0);
  });

  it("deletes a smart filter only after Yes, and leaves the filter state alone", async () => {
    const filter = { id: "f1", name: "猫の写真", query: JSON.stringify({ text: "cat" }), sortOrder: 0 };
    h.on("smart_filters_list", [filter]).on("smart_filter_delete", null);
    await SmartFilterStore.load();
    await show(Sidebar);
    const entry = [...target.querySelectorAll("button.entry")].find((b) => b.textContent!.includes("猫の写真"))!;
    entry.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 }));
    expect(ContextMenuStore.entries!.map((e) => e.label)).toEqual(["名前を変更…", "削除"]);
    h.askAnswers = [false, true];
    await ContextMenuStore.entries![1].action();
    expect(h.callsOf("smart_filter_delete")).toEqual([]);
    expect(h.asked[0]).toEqual({
      text: "スマートフィルタ「猫の写真」を削除しますか?",
      options: { title: "スマートフィルタの削除", kind: "warning", defaultCancel: true },
    });
    await ContextMenuStore.entries![1].action();
    expect(h.callsOf("smart_filter_delete")).toEqual([{ id: "f1" }]);
    ContextMenuStore.close();
  });
});

describe("Sidebar menus that open a dialog", () => {
  // The row right-clicked, the menu entry, and the value the dialog's focused field then holds.
  it.each<[string, string, string, string]>([
    ["a tag", '[data-tag-id="t1"]', "タグを編集…", "猫"],
    ["a group header", '[data-group-key="g1"]', "グループを編集…", "動物"],
    ["a smart filter", "button.entry[title='猫の写真']", "名前を変更…", "猫の写真"],
  ])("the entry of %s leaves the focus in the dialog's field, and closing it returns it to the row", async (_n, rowSel, label, value) => {
    groups = [{ id: "g1", name: "動物", color: null, sortOrder: 0 }];
    tags = [tag("t1", "猫", "g1", 3)];
    h.on("smart_filters_list", [{ id: "f1", name: "猫の写真", query: JSON.stringify({ text: "cat" }), sortOrder: 0 }]);
    await SmartFilterStore.load();
    await show(Sidebar);
    const menuTarget = document.createElement("div");
    document.body.appendChild(menuTarget);
    const menu = mount(ContextMenu, { target: menuTarget });
    try {
      const row = target.querySelector(rowSel) as HTMLButtonElement;
      row.focus();
      row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 }));
      flushSync();
      const entry = [...menuTarget.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === label) as HTMLButtonElement;
      entry.focus(); // the press on the entry takes the focus
      entry.click();
      await settle(20);
      flushSync();
      await settle(20);
      const field = document.activeElement as HTMLInputElement;
      expect(field.tagName).toBe("INPUT");
      expect(field.closest('[role="dialog"]')).not.toBeNull();
      expect(field.value).toBe(value);

      key(field, "Escape");
      flushSync();
      await settle();
      expect(target.querySelector('[role="dialog"]')).toBeNull();
      expect(document.activeElement).toBe(target.querySelector(rowSel));
    } finally {
      unmount(menu);
      menuTarget.remove();
    }
  });
});

describe("Sidebar tag tree with many tags", () => {
  // A tag entry takes 33 px, a header 31 px.
  function scrollTree(tree: HTMLElement, top: number) {
    Object.defineProperty(tree, "scrollTop", { configurable: true, value: top });
    tree.dispatchEvent(new Event("scroll"));
    flushSync();
  }
  const drawnNames = () => texts("[data-tag-id] .name");

  beforeEach(() => {
    tags = Array.from({ length: 2000 }, (_, i) => tag(`t${i}`, `タグ${i}`, i < 1000 ? "g1" : null, i));
    groups = [{ id: "g1", name: "前半", color: "#E06C6C", sortOrder: 0 }];
  });

  it("draws only the rows in view; scrolling brings the others in, and the spacer keeps the full height", async () => {
    await show(Sidebar);
    const tree = target.querySelector(".tree") as HTMLElement;
    Object.defineProperty(tree, "clientHeight", { configurable: true, value: 600 });
    scrollTree(tree, 0);
    expect(drawnNames().length).toBeLessThan(60);
    expect(drawnNames()[0]).toBe("タグ0");
    // two headers and 2000 entries
    expect((tree.firstElementChild as HTMLElement).style.height).toBe(`${2 * 31 + 2000 * 33}px`);

    scrollTree(tree, 31 + 1000 * 33); // the 未分類 header at the top
    expect(texts(".group-header")).toEqual(["▾ 未分類"]);
    expect(drawnNames()).toContain("タグ1000");
    expect(drawnNames()).not.toContain("タグ0");
    (target.querySelector('[data-tag-id="t1005"]') as HTMLButtonElement).click();
    await settle();
    expect([...ItemsStore.filterTagIds]).toEqual(["t1005"]);

    // collapsing the first group moves the ungrouped tags up to just below its header
    scrollTree(tree, 0);
    (target.querySelector('[data-group-key="g1"]') as HTMLButtonElement).click();
    flushSync();
    expect(drawnNames().slice(0, 2)).toEqual(["タグ1000", "タグ1001"]);
    expect((tree.firstElementChild as HTMLElement).style.height).toBe(`${2 * 31 + 1000 * 33}px`);
  });

  it("keeps the focused row while it is scrolled away, also through a rename and a menu", async () => {
    await show(Sidebar);
    const tree = target.querySelector(".tree") as HTMLElement;
    Object.defineProperty(tree, "clientHeight", { configurable: true, value: 600 });
    scrollTree(tree, 0);
    const row = target.querySelector('[data-tag-id="t3"]') as HTMLButtonElement;
    row.focus();
    flushSync();
    scrollTree(tree, 20000);
    expect(document.activeElement).toBe(row);
    expect(row.isConnected).toBe(true);
    const drawn = [...target.querySelectorAll("[data-tag-id]")].map((e) => e.getAttribute("data-tag-id"));
    expect(drawn[0]).toBe("t3"); // drawn before the rows in view, as it stands above them

    tags[3] = { ...tags[3], name: "改名" };
    await TagStore.load();
    flushSync();
    expect(document.activeElement).toBe(row);
    expect(row.querySelector(".name")!.textContent).toBe("改名");
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 }));
    expect(ContextMenuStore.entries!.map((e) => e.label)).toEqual(["タグを編集…"]);
    ContextMenuStore.close();

    row.blur();
    flushSync();
    expect(row.isConnected).toBe(false);
  });
});

describe("TagEditDialog", () => {
  beforeEach(() => {
    groups = [{ id: "g1", name: "動物", color: null, sortOrder: 0 }];
    tags = [tag("t1", "猫", "g1", 3), tag("t2", "犬", null, 5)];
    h.on("tag_rename", null).on("tag_set_group", null).on("tag_merge", null).on("tag_delete", null);
  });

  it("a blank name keeps the name and still moves the tag; a blank new group keeps the group", async () => {
    let closed = 0;
    await show(TagEditDialog, { tagId: "t1", onclose: () => closed++ });
    const [name] = target.querySelectorAll("input") as NodeListOf<HTMLInputElement>;
    expect(name.value).toBe("猫");
    expect(document.activeElement).toBe(name);
    const group = target.querySelector("select") as HTMLSelectElement;
    expect([...group.options].map((o) => o.textContent)).toEqual(["(未分類)", "動物", "+ 新しいグループ…"]);
    choose(group, "__new__");
    const fresh = target.querySelector('input[placeholder="新しいグループ名"]') as HTMLInputElement;
    type(fresh, "   ");
    key(fresh, "Enter");
    await settle(20);
    expect(h.callsOf("tag_set_group")).toEqual([]);
    expect(closed).toBe(1);

    choose(group, "");
    type(name, "  ");
    key(name, "Enter");
    await settle(20);
    expect(h.callsOf("tag_rename")).toEqual([]);
    expect(h.callsOf("tag_set_group")).toEqual([{ id: "t1", groupId: null }]);
    expect(closed).toBe(2);
  });

  it("shows a failed rename in the error line and stays open; IME keys do nothing", async () => {
    h.on("tag_rename", () => {
      throw { code: "conflict", message: "タグ「犬」は既に存在します" };
    });
    let closed = 0;
    await show(TagEditDialog, { tagId: "t1", onclose: () => closed++ });
    const name = target.querySelector("input") as HTMLInputElement;
    type(name, "いぬ");
    key(name, "Enter", { isComposing: true });
    key(name, "Escape", { isComposing: true });
    await settle(20);
    expect(h.callsOf("tag_rename")).toEqual([]);
    expect(closed).toBe(0);
    button("保存").click();
    await settle(20);
    flushSync();
    expect(target.querySelector('[role="alert"]')!.textContent).toBe("タグ「犬」は既に存在します");
    expect(name.value).toBe("いぬ");
    expect(closed).toBe(0);
    key(name, "Escape");
    expect(closed).toBe(1);
  });

  it("merges after the warning, dropping the merged tag from the tag filter", async () => {
    ItemsStore.filterTagIds.add("t1");
    let closed = 0;
    await show(TagEditDialog, { tagId: "t1", onclose: () => closed++ });
    const merge = button("統合");
    expect(merge.disabled).toBe(true);
    const target2 = target.querySelector('select[aria-label="統合先"]') as HTMLSelectElement;
    expect([...target2.options].map((o) => o.textContent)).toEqual(["統合先を選択…", "犬 (5)"]);
    choose(target2, "t2");
    expect(merge.disabled).toBe(false);
    h.askAnswers = [false];
    merge.click();
    await settle(20);
    expect(h.callsOf("tag_merge")).toEqual([]);
    expect(h.asked[0]).toEqual({
      text: "タグ「猫」を「犬」に統合しますか?\n「猫」の付与はすべて付け替えられ、タグ自体は削除されます。",
      options: { title: "タグの統合", kind: "warning", defaultCancel: true },
    });
    h.askAnswers = [true];
    merge.click();
    await settle(40);
    expect(h.callsOf("tag_merge")).toEqual([{ from: "t1", into: "t2" }]);
    expect(ItemsStore.filterTagIds.has("t1")).toBe(false);
    expect(h.callsOf("items_page").at(-1).filter.tagIds).toBeUndefined();
    expect(closed).toBe(1);
  });

  it("has no merge field with a single tag; delete asks with the item count", async () => {
    tags = [tag("t1", "猫", null, 3)];
    await show(TagEditDialog, { tagId: "t1", onclose: () => {} });
    expect(target.textContent).not.toContain("別のタグへ統合");
    h.askAnswers = [true];
    button("タグを削除…").click();
    await settle(20);
    expect(h.asked[0].text).toBe("タグ「猫」を削除しますか?\n3 件のアイテムから外れます (アイテム自体は消えません)。");
    expect(h.callsOf("tag_delete")).toEqual([{ id: "t1" }]);
  });
});

describe("GroupEditDialog", () => {
  beforeEach(() => {
    groups = [{ id: "g1", name: "動物", color: "#6C9DE0", sortOrder: 0 }];
    tags = [tag("a", "a", "g1"), tag("b", "b", "g1"), tag("c", "c", "g1"), tag("d", "d")];
    h.on("tag_group_rename", null).on("tag_group_set_color", null).on("tag_group_delete", null);
  });

  it("sends the chosen colour on save only, null for the × swatch, and no item query", async () => {
    let closed = 0;
    await show(GroupEditDialog, { groupId: "g1", onclose: () => closed++ });
    expect(target.querySelector('[aria-label="色 #6C9DE0"]')!.classList.contains("chosen")).toBe(true);
    (target.querySelector('[title="色なし"]') as HTMLButtonElement).click();
    flushSync();
    expect(h.callsOf("tag_group_set_color")).toEqual([]);
    const queries = h.callsOf("items_page").length;
    button("保存").click();
    await settle(20);
    expect(h.callsOf("tag_group_set_color")).toEqual([{ id: "g1", color: null }]);
    expect(h.callsOf("tag_group_rename")).toEqual([]);
    expect(h.callsOf("items_page").length).toBe(queries);
    expect(closed).toBe(1);
  });

  it("dissolving asks with the number of its tags", async () => {
    await show(GroupEditDialog, { groupId: "g1", onclose: () => {} });
    h.askAnswers = [true];
    button("グループを解散…").click();
    await settle(20);
    expect(h.asked[0]).toEqual({
      text: "グループ「動物」を解散しますか?\n所属する 3 個のタグは未分類に戻ります (タグ自体は消えません)。",
      options: { title: "グループの解散", kind: "warning", defaultCancel: true },
    });
    expect(h.callsOf("tag_group_delete")).toEqual([{ id: "g1" }]);
  });
});
