import { describe, it, expect } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import ListView from "../src/lib/components/grid/ListView.svelte";
import Toolbar from "../src/lib/components/grid/Toolbar.svelte";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { makeItem, makeItems } from "./fakeHost";
import { listColumns } from "../src/lib/components/grid/listColumns";
import { pages, setViewport, show, target } from "./viewTestbed";

describe("ListView", () => {
  it("header sorts descending first, then ascending; the toolbar select then shows no entry", async () => {
    pages([makeItem({ id: "noext", ext: "" }), ...makeItems(2)]);
    await ItemsStore.reload();
    const host = document.createElement("div");
    target.appendChild(host);
    const list = mount(ListView, { target: host });
    const toolbar = mount(Toolbar, { target });
    flushSync();
    const sizeButton = [...target.querySelectorAll(".header button")].find((b) => b.textContent!.startsWith("サイズ")) as HTMLButtonElement;
    sizeButton.click();
    flushSync();
    expect(ItemsStore.sort).toBe("sizeDesc");
    expect(sizeButton.textContent).toBe("サイズ ↓");
    sizeButton.click();
    flushSync();
    expect(ItemsStore.sort).toBe("sizeAsc");
    expect(sizeButton.textContent).toBe("サイズ ↑");
    const select = target.querySelector("select") as HTMLSelectElement;
    expect(select.value).toBe("");
    expect(target.querySelector('[role="option"]')!.textContent).toContain("?");
    unmount(toolbar);
    unmount(list);
    ItemsStore.sort = "importedDesc";
  });
});

describe("list columns beside the name", () => {
  // Widths of the list body: at 800 × 560 with the sidebar and the inspector it is about 360 px,
  // at 1024 × 700 about 584, at 1200 × 800 about 760.
  it.each([
    [0, true, "kind tags size date"],
    [1000, true, "kind tags size date"],
    [760, true, "kind tags size date"],
    [584, true, "tags size date"],
    [480, true, "tags date"],
    [360, true, "tags"],
    [200, true, ""],
    [560, false, "kind tags size date"],
    [360, false, "tags date"],
  ])("a list %i px wide (tags: %s) shows %j", (width, anyTags, names) => {
    const shown = listColumns(width, anyTags);
    const wanted = names === "" ? [] : names.split(" ");
    expect(Object.entries(shown).filter(([, on]) => on).map(([c]) => c)).toEqual(wanted);
  });

  it("a narrow list drops the other columns, header and rows alike, and keeps the name", async () => {
    setViewport(360, 400);
    pages(makeItems(3).map((item) => ({ ...item, tagIds: ["t1", "t2", "t3", "t4"] })));
    await ItemsStore.reload();
    show(ListView);
    flushSync();
    const header = [...target.querySelectorAll(".header > span")].map((s) => s.className.split(" ")[0]);
    expect(header).toEqual(["c-name", "c-tags"]);
    const row = target.querySelector('[role="option"]')!;
    expect([...row.children].map((s) => s.className.split(" ")[0])).toEqual(["c-name", "c-tags"]);
    expect(row.querySelector(".label")!.textContent).toBe("i0");
  });
});
