import { describe, it, expect, beforeEach, afterEach, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import NameDialog from "../src/lib/components/common/NameDialog.svelte";
import ContextMenu from "../src/lib/components/common/ContextMenu.svelte";
import GridView from "../src/lib/components/grid/GridView.svelte";
import ListView from "../src/lib/components/grid/ListView.svelte";
import Toolbar from "../src/lib/components/grid/Toolbar.svelte";
import { ContextMenuStore } from "../src/lib/stores/contextMenu.svelte";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { SelectionStore } from "../src/lib/stores/selection.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { FakeHost, installFakeHost, makeItem, makeItems, settle } from "./fakeHost";

let size = { width: 1000, height: 600 };
class FakeResizeObserver {
  constructor(private cb: () => void) {}
  observe() {
    this.cb();
  }
  disconnect() {}
  unobserve() {}
}

let target: HTMLElement;
let mounted: Record<string, any> | null = null;
let h: FakeHost;

beforeEach(() => {
  h = installFakeHost();
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => size.width });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => size.height });
  target = document.createElement("div");
  document.body.appendChild(target);
  ItemsStore.teardown();
  ItemsStore.cellSize = 160;
  SelectionStore.focusedId = null;
  LibrarySession.current = { path: "/lib/L.tamsorel", name: "L", formatVersion: 1 };
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  target.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function pages(all: any[]) {
  h.on("items_query", (a: any) => ({ items: all.slice(a.offset, a.offset + a.limit), total: all.length }));
}

describe("NameDialog", () => {
  it("cannot submit blanks; Enter submits the trimmed name then closes; a failure keeps it open", async () => {
    const submitted: string[] = [];
    let closed = 0;
    let fail = true;
    mounted = mount(NameDialog, {
      target,
      props: {
        title: "スマートフィルタとして保存",
        placeholder: "フィルタ名",
        onsubmit: async (name: string) => {
          submitted.push(name);
          if (fail) throw new Error("重複");
        },
        onclose: () => closed++,
      },
    });
    flushSync();
    const input = target.querySelector("input")!;
    const submit = target.querySelector("button.primary") as HTMLButtonElement;
    expect(target.querySelector('[role="dialog"]')!.getAttribute("aria-label")).toBe("スマートフィルタとして保存");
    expect(submit.textContent).toBe("保存");
    input.value = "   ";
    input.dispatchEvent(new Event("input"));
    flushSync();
    expect(submit.disabled).toBe(true);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect(submitted).toEqual([]);

    input.value = "  猫 ";
    input.dispatchEvent(new Event("input"));
    flushSync();
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect(submitted).toEqual(["猫"]);
    expect(closed).toBe(0);
    expect(outer).not.toHaveBeenCalled();
    window.removeEventListener("keydown", outer);

    fail = false;
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true }));
    await settle();
    expect(submitted).toHaveLength(1);
    submit.click();
    await settle();
    expect(submitted).toEqual(["猫", "猫"]);
    expect(closed).toBe(1);
  });
});

describe("ContextMenu", () => {
  it("stays 4 px inside the window near the lower right corner and closes before running", async () => {
    mounted = mount(ContextMenu, { target });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 200, height: 100 } as DOMRect);
    let ran = false;
    ContextMenuStore.open(new MouseEvent("contextmenu", { clientX: window.innerWidth - 10, clientY: window.innerHeight - 5 }), [
      { label: "開く", action: () => void (ran = ContextMenuStore.entries === null) },
      { label: "ゴミ箱へ移動", danger: true, action: () => {} },
    ]);
    flushSync();
    const menu = target.querySelector('[role="menu"]') as HTMLElement;
    expect(menu.style.left).toBe(`${window.innerWidth - 204}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 104}px`);
    expect(target.querySelectorAll('[role="menuitem"]')[1].classList.contains("danger")).toBe(true);
    (target.querySelector('[role="menuitem"]') as HTMLButtonElement).click();
    await settle();
    expect(ran).toBe(true);
    flushSync();
    expect(target.querySelector('[role="menu"]')).toBeNull();
  });
});

describe("GridView", () => {
  it("draws only the visible rows, keyed by id", async () => {
    pages(makeItems(200));
    await ItemsStore.reload();
    mounted = mount(GridView, { target });
    flushSync();
    const cards = target.querySelectorAll("[data-id]");
    expect(cards.length).toBeGreaterThan(0);
    expect(cards.length).toBeLessThanOrEqual(5 * 6);
    expect(cards[0].getAttribute("data-id")).toBe("i0");
    const grid = target.querySelector('[role="grid"]') as HTMLElement;
    grid.scrollTop = 20 * 225.6;
    grid.dispatchEvent(new Event("scroll"));
    flushSync();
    const ids = [...target.querySelectorAll("[data-id]")].map((c) => c.getAttribute("data-id"));
    expect(ids[0]).toBe(`i${18 * 5}`);
  });

  it("loads the following pages when a whole page fits without a scroll bar", async () => {
    size = { width: 3840, height: 2000 };
    ItemsStore.cellSize = 96;
    pages(makeItems(450));
    await ItemsStore.reload();
    mounted = mount(GridView, { target });
    flushSync();
    await vi.waitFor(
      () => {
        flushSync();
        expect(ItemsStore.items).toHaveLength(450);
      },
      { timeout: 15000, interval: 5 },
    );
    expect(h.callsOf("items_query").map((a) => a.offset)).toEqual([0, 200, 400]);
    size = { width: 1000, height: 600 };
  }, 20000);

  it("keeps one page loaded beyond the view: a scroll to the end brings two pages, without another scroll", async () => {
    pages(makeItems(2000));
    await ItemsStore.reload();
    mounted = mount(GridView, { target });
    const offsets = () => h.callsOf("items_query").map((a) => a.offset);
    await vi.waitFor(() => {
      flushSync();
      expect(ItemsStore.items).toHaveLength(400);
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
      expect(ItemsStore.items).toHaveLength(800);
    });
    await settle();
    flushSync();
    expect(offsets()).toEqual([0, 200, 400, 600]);
  });

  it("does not repeat a failing page request by itself", async () => {
    size = { width: 3840, height: 2000 };
    ItemsStore.cellSize = 96;
    pages(makeItems(450));
    await ItemsStore.reload();
    h.on("items_query", () => Promise.reject({ code: "db", message: "失敗" }));
    mounted = mount(GridView, { target });
    await vi.waitFor(() => expect(h.callsOf("items_query")).toHaveLength(2), { timeout: 15000, interval: 5 });
    for (let i = 0; i < 20; i++) {
      await settle();
      flushSync();
    }
    expect(h.callsOf("items_query")).toHaveLength(2);
    expect(ItemsStore.notice).toBe("失敗");
    size = { width: 1000, height: 600 };
  }, 20000);

  it("shows the new thumbnail of an item without a query, with a fresh address", async () => {
    pages(makeItems(3));
    await ItemsStore.setup();
    mounted = mount(GridView, { target });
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
    expect(h.callsOf("items_query")).toHaveLength(1);
  });

  it("mouse: plain, Mod and Shift presses; background press clears", async () => {
    pages(makeItems(10));
    await ItemsStore.reload();
    mounted = mount(GridView, { target });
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
    mounted = mount(GridView, { target });
    flushSync();
    expect(target.textContent).toContain(message);
  });
});

describe("ListView and Toolbar", () => {
  it("header sorts descending first, then ascending; the toolbar select then shows no entry", async () => {
    pages([makeItem({ id: "noext", ext: "" }), ...makeItems(2)]);
    await ItemsStore.reload();
    const host = document.createElement("div");
    target.appendChild(host);
    mounted = mount(ListView, { target: host });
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
    ItemsStore.sort = "importedDesc";
  });

  it("search waits 120 ms after the last keystroke and drops the focus chip", async () => {
    vi.useFakeTimers();
    pages(makeItems(2));
    ItemsStore.focus = { label: "2024年1月1日 (作成)", overlay: { createdFrom: 1, createdTo: 2 } };
    mounted = mount(Toolbar, { target });
    flushSync();
    expect(target.textContent).toContain("2024年1月1日 (作成)で選択中 ×");
    const input = target.querySelector('input[type="search"]') as HTMLInputElement;
    for (const value of ["a", "ab", "abc"]) {
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      vi.advanceTimersByTime(50);
    }
    expect(h.callsOf("items_query")).toHaveLength(0);
    vi.advanceTimersByTime(70);
    await vi.runAllTimersAsync();
    expect(h.callsOf("items_query")).toEqual([{ filter: { text: "abc" }, sort: "importedDesc", limit: 200, offset: 0 }]);
    flushSync();
    expect(ItemsStore.focus).toBeNull();
    expect(target.textContent).not.toContain("で選択中");
  });

  it("save button follows the filter and the section", async () => {
    mounted = mount(Toolbar, { target });
    flushSync();
    const hasSave = () => [...target.querySelectorAll("button")].some((b) => b.textContent === "☆ 保存");
    expect(hasSave()).toBe(false);
    ItemsStore.section = { type: "kind", kind: "note" };
    flushSync();
    expect(hasSave()).toBe(true);
    ItemsStore.section = { type: "trash" };
    ItemsStore.searchText = "x";
    flushSync();
    expect(hasSave()).toBe(false);
    const buttons = [...target.querySelectorAll("button")].filter((b) => b.textContent === "復元" || b.textContent === "完全削除");
    expect(buttons.map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true]);
  });
});
