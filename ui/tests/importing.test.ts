import { afterEach, describe, it, expect } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { importPaths } from "../src/lib/actions/items";
import GridView from "../src/lib/components/grid/GridView.svelte";
import Toolbar from "../src/lib/components/grid/Toolbar.svelte";
import Inspector from "../src/lib/components/inspector/Inspector.svelte";
import { ImportingStore } from "../src/lib/stores/importing.svelte";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { deferred, makeItems, settle } from "./fakeHost";
import { h, pages, target } from "./viewTestbed";

const mounted: Array<Record<string, any>> = [];
afterEach(() => {
  for (const m of mounted.splice(0)) unmount(m);
});

function place(component: any): HTMLElement {
  const box = document.createElement("div");
  target.appendChild(box);
  mounted.push(mount(component, { target: box }));
  return box;
}

describe("an import on its way", () => {
  it("says so, with its count, in the empty grid, the toolbar and the inspector until its reply", async () => {
    h.on("tags_list", []).on("tag_groups_list", []);
    pages([]);
    await ItemsStore.reload();
    NoticeStore.clear();
    const toolbar = place(Toolbar);
    const grid = place(GridView);
    const inspector = place(Inspector);
    flushSync();
    expect(grid.textContent).toContain("ファイルをここにドロップして取り込みます");
    expect(inspector.querySelector(".total")!.textContent!.trim()).toBe("0 件のアイテム");

    const first = deferred();
    const second = deferred();
    h.on("items_import", (args: any) => (args.paths.length === 3 ? first.promise : second.promise));
    const firstDone = importPaths(["/in/a.png", "/in/b.png", "/in/c.png"]);
    flushSync();
    for (const where of [grid, toolbar]) expect(where.textContent).toContain("取り込み中… (3 件)");
    expect(inspector.querySelector(".total")!.textContent!.trim()).toBe("取り込み中… (3 件)");
    expect(grid.textContent).not.toContain("ファイルをここにドロップ");

    // A second drop while the first runs adds its files to the count.
    const secondDone = importPaths(["/in/d.png"]);
    flushSync();
    expect(toolbar.textContent).toContain("取り込み中… (4 件)");

    // The reply is in, the grid's new page not yet: the import's line stays until the items show.
    const page = deferred();
    h.on("items_query", () => page.promise);
    first.resolve({ imported: makeItems(3), skipped: [] });
    await settle();
    flushSync();
    expect(inspector.querySelector(".total")!.textContent!.trim()).toBe("取り込み中… (4 件)");
    expect(grid.textContent).toContain("取り込み中… (4 件)");
    pages(makeItems(3));
    page.resolve({ items: makeItems(3), total: 3 });
    await firstDone;
    flushSync();
    expect(toolbar.textContent).toContain("取り込み中… (1 件)");
    expect(toolbar.textContent).toContain("3 件を取り込みました");
    expect(grid.querySelectorAll("[data-id]")).toHaveLength(3);

    second.reject({ code: "io", message: "I/O エラー: 読めません" });
    await secondDone;
    await settle();
    flushSync();
    expect(ImportingStore.files).toBe(0);
    expect(toolbar.textContent).not.toContain("取り込み中");
    expect(NoticeStore.text).toBe("I/O エラー: 読めません");
    expect(NoticeStore.fades).toBe(false);
  });

  it("forgets the imports of a library that was left", () => {
    const end = ImportingStore.begin(5);
    expect(ImportingStore.text).toBe("取り込み中… (5 件)");
    LibrarySession.forgetLibraryState();
    expect(ImportingStore.text).toBeNull();
    end(); // the old import's reply comes later: the count stays at zero
    expect(ImportingStore.files).toBe(0);
  });
});
