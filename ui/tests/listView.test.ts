import { describe, it, expect } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import ListView from "../src/lib/components/grid/ListView.svelte";
import Toolbar from "../src/lib/components/grid/Toolbar.svelte";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { makeItem, makeItems } from "./fakeHost";
import { pages, target } from "./viewTestbed";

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
