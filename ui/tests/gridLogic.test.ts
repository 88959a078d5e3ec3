import { describe, it, expect, beforeEach } from "vitest";
import {
  gridLayout,
  gridScrollFor,
  gridWantsMore,
  listLayout,
  listScrollFor,
  listWantsMore,
} from "../src/lib/components/grid/layout";
import { moveFocus } from "../src/lib/components/grid/keyboard";
import { formatSize } from "../src/lib/format";
import { pasteAction } from "../src/lib/components/shell/paste";
import { withLibraryExtension } from "../src/lib/libraryPath";
import { itemMenuEntries, selectForMenu } from "../src/lib/components/shell/itemMenu";
import { tagDotColors, tagNames } from "../src/lib/components/grid/tagDots";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { SelectionStore } from "../src/lib/stores/selection.svelte";
import { TagStore } from "../src/lib/stores/tags.svelte";
import { installFakeHost, makeItems } from "./fakeHost";

describe("grid layout", () => {
  it.each([
    // W, cell, columns, card width
    [1000, 160, 5, 185.6],
    [1000, 320, 2, 482],
    [150, 160, 1, 126],
  ])("width %d at cell size %d has %d columns of %d px", (W, cell, columns, width) => {
    const l = gridLayout(W, 600, 0, cell, 100);
    expect(l.columns).toBe(columns);
    expect(l.cardWidth).toBeCloseTo(width, 6);
    expect(l.cardHeight).toBeCloseTo(width + 28, 6);
  });

  it("draws the visible rows plus two on each side", () => {
    const l = gridLayout(1000, 600, 2000, 160, 1000); // pitch 225.6
    expect(l.first).toBe((Math.floor(2000 / l.pitch) - 2) * 5);
    expect(l.end).toBe((Math.ceil(2600 / l.pitch) + 2) * 5);
    expect(l.end - l.first).toBeLessThan(60);
    expect(l.height).toBeCloseTo(200 * l.pitch + 12, 6);
  });

  it("wants more within a page of rows of the end, and when a whole page fits without scrolling", () => {
    const wide = gridLayout(3840, 2000, 0, 96, 200);
    expect(wide.height).toBeLessThan(2000);
    expect(gridWantsMore(wide, 0, 2000, 200)).toBe(true);
    // 1000 loaded items in 5 columns: 200 rows; one page is 40 rows, plus 3 rows of margin
    const tall = gridLayout(1000, 600, 0, 160, 1000);
    const atEndMinus = (rows: number) => tall.height - 600 - rows * tall.pitch;
    expect(gridWantsMore(tall, 0, 600, 200)).toBe(false);
    expect(gridWantsMore(tall, atEndMinus(44), 600, 200)).toBe(false);
    expect(gridWantsMore(tall, atEndMinus(42), 600, 200)).toBe(true);
    expect(listWantsMore(1000, 1000 * 34 - 340 - 200 * 34 - 341, 340, 200)).toBe(false);
    expect(listWantsMore(1000, 1000 * 34 - 340 - 200 * 34 - 339, 340, 200)).toBe(true);
  });

  it("scrolls an index into view above and below", () => {
    const l = gridLayout(1000, 600, 0, 160, 100);
    expect(gridScrollFor(l, 0, 0, 600)).toBeNull();
    const t = 12 + 10 * l.pitch;
    expect(gridScrollFor(l, 50, 0, 600)).toBeCloseTo(t + l.cardHeight - 600 + 12, 6);
    expect(gridScrollFor(l, 0, 500, 600)).toBe(0);
    expect(listScrollFor(20, 0, 340)).toBe(20 * 34 + 34 - 340);
    expect(listScrollFor(2, 200, 340)).toBe(68);
    const list = listLayout(340, 3400, 1000);
    expect([list.first, list.end]).toEqual([92, 118]);
  });
});

describe("sizes, paste and library names", () => {
  it.each([
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
  ])("%d bytes reads %s", (n, text) => expect(formatSize(n)).toBe(text));

  function clip(text: string, types: string[]): DataTransfer {
    return {
      getData: (t: string) => (t === "text/plain" ? text : ""),
      items: types.map((type) => ({ type })),
    } as unknown as DataTransfer;
  }

  it.each([
    [" https://example.test/a.png ", ["text/plain"], { type: "url", url: "https://example.test/a.png" }],
    ["https://example.test/a b", ["text/plain"], { type: "none" }],
    ["HTTP://example.test/", ["text/plain"], { type: "none" }],
    ["http://", ["text/plain"], { type: "none" }],
    ["", ["image/png"], { type: "clipboard" }],
    ["caption", ["text/plain", "image/png"], { type: "clipboard" }],
    ["", [], { type: "clipboard" }],
  ])("paste %j with %j", (text, types, action) => {
    expect(pasteAction(clip(text, types))).toEqual(action);
  });

  it.each([
    ["/a/Lib", "/a/Lib.tamsorel"],
    ["/a/Lib.tamsorel", "/a/Lib.tamsorel"],
    ["/a/Lib.TAMSOREL", "/a/Lib.TAMSOREL.tamsorel"],
  ])("new library %s becomes %s", (path, out) => expect(withLibraryExtension(path)).toBe(out));
});

describe("selection by keys and the item menu", () => {
  let h: ReturnType<typeof installFakeHost>;
  beforeEach(async () => {
    h = installFakeHost();
    LibrarySession.forgetLibraryState();
    SelectionStore.focusedId = null;
    const all = makeItems(10);
    h.on("items_query", { items: all, total: 10 });
    await ItemsStore.reload();
  });

  it("Shift+Right twice leaves the two right-hand neighbours; no focus starts at the first item", () => {
    expect(moveFocus(1, false)).toBe(0);
    expect([...SelectionStore.selected]).toEqual(["i0"]);
    SelectionStore.selectOnly("i4");
    moveFocus(1, true);
    moveFocus(1, true);
    expect([...SelectionStore.selected].sort()).toEqual(["i5", "i6"]);
    expect(SelectionStore.focusedId).toBe("i6");
    expect(moveFocus(100, false)).toBe(9);
    expect(moveFocus(-100, false)).toBe(0);
  });

  it("offers single or counted entries by the selection, restore only in the trash", () => {
    SelectionStore.selectOnly("i1");
    SelectionStore.toggle("i2");
    selectForMenu("i2");
    expect(itemMenuEntries("i2").map((e) => e.label)).toEqual(["2 件を書き出し…", "2 件をゴミ箱へ移動"]);
    selectForMenu("i7");
    expect([...SelectionStore.selected]).toEqual(["i7"]);
    expect(itemMenuEntries("i7").map((e) => e.label)).toEqual([
      "開く",
      "他のプログラムで開く…",
      "ファイルマネージャーで表示",
      "書き出し…",
      "ゴミ箱へ移動",
    ]);
    ItemsStore.section = { type: "trash" };
    const trash = itemMenuEntries("i7");
    expect(trash.map((e) => e.label).slice(3)).toEqual(["書き出し…", "復元", "完全に削除…"]);
    expect(trash[4].danger).toBeFalsy();
    expect(trash[5].danger).toBe(true);
  });

  it("exports the selection to the chosen folder and reports the count", async () => {
    h.on("items_export", 1);
    SelectionStore.selectOnly("i3");
    h.openAnswers = ["/out"];
    await itemMenuEntries("i3").find((e) => e.label === "書き出し…")!.action();
    expect(h.callsOf("items_export")).toEqual([{ ids: ["i3"], destDir: "/out" }]);
    expect(NoticeStore.text).toBe("1 件を書き出しました");
  });

  it("tag dots: five colours at most, none for groups without colour; names skip unknown tags", () => {
    TagStore.groups = [
      { id: "g", name: "G", color: "#E06C6C", sortOrder: 0 },
      { id: "n", name: "N", color: null, sortOrder: 1 },
    ];
    const t = (id: string, groupId: string | null) => ({ id, name: id, groupId, sortOrder: 0, lastUsedAt: 0, itemCount: 0 });
    TagStore.tags = [t("a", "g"), t("b", "g"), t("c", "g"), t("d", "g"), t("e", "g"), t("f", "g"), t("x", "n"), t("y", null)];
    expect(tagDotColors(["x", "a", "b", "c", "d", "e", "f"])).toHaveLength(5);
    expect(tagDotColors(["x", "y", "gone"])).toEqual([]);
    expect(tagNames(["a", "gone", "y"])).toBe("a, y");
  });
});
