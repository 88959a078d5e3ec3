import { describe, it, expect, vi } from "vitest";
import { startLayout } from "../src/lib/actions/startup";
import { flushSync } from "svelte";
import GridView from "../src/lib/components/grid/GridView.svelte";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { SelectionStore } from "../src/lib/stores/selection.svelte";
import { makeItems, settle } from "./fakeHost";
import { h, pages, setViewport, show, target } from "./viewTestbed";

describe("GridView", () => {
  it("draws only the visible rows; a scroll fills the cells it has again, an item kept in view keeps its cell", async () => {
    pages(makeItems(200));
    await ItemsStore.reload();
    show(GridView);
    flushSync();
    const drawn = () =>
      new Map([...target.querySelectorAll('[role="gridcell"]')].map((c) => [c.querySelector("[data-id]")!.getAttribute("data-id"), c]));
    const top = drawn();
    expect(top.size).toBeGreaterThan(0);
    expect(top.size).toBeLessThanOrEqual(5 * 6);
    expect(top.has("i0")).toBe(true);
    const grid = target.querySelector('[role="grid"]') as HTMLElement;
    const scroll = (rows: number) => {
      grid.scrollTop = rows * 225.6;
      grid.dispatchEvent(new Event("scroll"));
      flushSync();
    };
    scroll(5);
    const before = drawn();
    scroll(6); // one row down: the rows still drawn stay in their cells
    const oneRow = drawn();
    expect(oneRow.get("i40")).toBe(before.get("i40"));
    scroll(20);
    const after = drawn();
    const indexes = [...after.keys()].map((id) => Number(id!.slice(1))).sort((a, b) => a - b);
    expect(indexes).toEqual(Array.from({ length: indexes.length }, (_, k) => 18 * 5 + k));
    // the far scroll filled the cells it had: at most the one row the drawn range gained is new
    const kept = [...after.values()].filter((c) => [...oneRow.values()].includes(c));
    expect(kept.length).toBeGreaterThanOrEqual(after.size - 5);
    const cell = after.get("i90") as HTMLElement;
    expect(cell.style.top).toBe(`${12 + 18 * 225.6}px`);
  });

  it("loads the following pages when a whole page fits without a scroll bar", async () => {
    setViewport(3840, 2000);
    ItemsStore.cellSize = 96;
    pages(makeItems(450));
    await ItemsStore.reload();
    show(GridView);
    flushSync();
    await vi.waitFor(
      () => {
        flushSync();
        expect(ItemsStore.items).toHaveLength(450);
      },
      { timeout: 15000, interval: 5 },
    );
    expect(h.callsOf("items_page").map((a) => [a.offset, a.limit])).toEqual([
      [0, 200],
      [200, 1000],
    ]);
    setViewport(1000, 600);
  }, 20000);

  it("keeps one page loaded beyond the view: a scroll to the end brings two pages, without another scroll", async () => {
    pages(makeItems(5000));
    await ItemsStore.reload();
    show(GridView);
    const offsets = () => h.callsOf("items_page").map((a) => a.offset);
    await vi.waitFor(() => {
      flushSync();
      expect(ItemsStore.items).toHaveLength(1200);
    });
    await settle();
    flushSync();
    expect(offsets()).toEqual([0, 200]);

    const grid = target.querySelector('[role="grid"]') as HTMLElement;
    const spacerHeight = parseFloat((grid.firstElementChild as HTMLElement).style.height);
    Object.defineProperty(grid, "scrollTop", { configurable: true, value: spacerHeight - 600 });
    grid.dispatchEvent(new Event("scroll"));
    await vi.waitFor(() => {
      flushSync();
      expect(ItemsStore.items).toHaveLength(3200);
    });
    await settle();
    flushSync();
    expect(offsets()).toEqual([0, 200, 1200, 2200]);
  });

  it("does not repeat a failing page request by itself", async () => {
    setViewport(3840, 2000);
    ItemsStore.cellSize = 96;
    pages(makeItems(450));
    await ItemsStore.reload();
    h.on("items_query", () => Promise.reject({ code: "db", message: "失敗" }));
    show(GridView);
    await vi.waitFor(() => expect(h.callsOf("items_page")).toHaveLength(2), { timeout: 15000, interval: 5 });
    for (let i = 0; i < 20; i++) {
      await settle();
      flushSync();
    }
    expect(h.callsOf("items_page")).toHaveLength(2);
    expect(NoticeStore.text).toBe("失敗");
    setViewport(1000, 600);
  }, 20000);

  it("shows the new thumbnail of an item without a query, with a fresh address", async () => {
    pages(makeItems(3));
    await startLayout().firstPage;
    show(GridView);
    flushSync();
    expect(target.querySelector('[data-id="i1"] img')).toBeNull();
    h.emit("thumbnail:ready", { itemId: "i1" });
    flushSync();
    const first = (target.querySelector('[data-id="i1"] img') as HTMLImageElement).getAttribute("src");
    h.emit("thumbnail:ready", { itemId: "i1" });
    flushSync();
    const second = (target.querySelector('[data-id="i1"] img') as HTMLImageElement).getAttribute("src");
    expect(first).toContain("/lib/L.tamsorel/thumbs/i1.webp?v=");
    expect(second).not.toBe(first);
    expect(h.callsOf("items_page")).toHaveLength(1);
  });

  it("mouse: plain, Mod and Shift presses; background press clears", async () => {
    pages(makeItems(10));
    await ItemsStore.reload();
    show(GridView);
    flushSync();
    const cell = (id: string) => target.querySelector(`[data-id="${id}"]`)!.parentElement!;
    cell("i2").dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    cell("i4").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, ctrlKey: true }));
    expect([...SelectionStore.selected]).toEqual(["i2", "i4"]);
    cell("i2").dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect([...SelectionStore.selected]).toEqual(["i2", "i4"]);
    expect(SelectionStore.focusedId).toBe("i2");
    cell("i5").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, shiftKey: true }));
    expect([...SelectionStore.selected].sort()).toEqual(["i2", "i3", "i4", "i5"]);
    flushSync();
    expect(target.querySelector('[data-id="i3"]')!.classList.contains("selected")).toBe(true);
    const grid = target.querySelector('[role="grid"]') as HTMLElement;
    grid.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(SelectionStore.selected.size).toBe(0);
  });

  it.each([
    [{ type: "trash" }, "", "ゴミ箱は空です"],
    [{ type: "all" }, "猫", "「猫」に一致するアイテムはありません"],
    [{ type: "all" }, "", "ファイルをここにドロップして取り込みます"],
  ])("empty grid in %j with search %j says %s", async (section, text, message) => {
    pages([]);
    ItemsStore.section = section as any;
    ItemsStore.searchText = text;
    await ItemsStore.reload();
    show(GridView);
    flushSync();
    expect(target.textContent).toContain(message);
  });
});
