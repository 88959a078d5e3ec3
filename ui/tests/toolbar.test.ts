import { describe, it, expect, vi } from "vitest";
import { flushSync } from "svelte";
import Toolbar from "../src/lib/components/grid/Toolbar.svelte";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { makeItems } from "./fakeHost";
import { h, pages, show, target } from "./viewTestbed";

describe("Toolbar", () => {
  it("search waits 120 ms after the last keystroke and drops the focus chip", async () => {
    vi.useFakeTimers();
    pages(makeItems(2));
    ItemsStore.focus = { label: "2024年1月1日 (作成)", overlay: { createdFrom: 1, createdTo: 2 } };
    show(Toolbar);
    flushSync();
    expect(target.textContent).toContain("2024年1月1日 (作成)で選択中 ×");
    const input = target.querySelector('input[type="search"]') as HTMLInputElement;
    for (const value of ["a", "ab", "abc"]) {
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      vi.advanceTimersByTime(50);
    }
    expect(h.callsOf("items_page")).toHaveLength(0);
    vi.advanceTimersByTime(70);
    await vi.runAllTimersAsync();
    expect(h.callsOf("items_page")).toEqual([{ filter: { text: "abc" }, sort: "importedDesc", limit: 200, offset: 0 }]);
    flushSync();
    expect(ItemsStore.focus).toBeNull();
    expect(target.textContent).not.toContain("で選択中");
  });

  it("save button follows the filter and the section", async () => {
    show(Toolbar);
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

describe("Toolbar notice", () => {
  it("keeps to one line; a click shows the whole text until the next click or another notice", () => {
    const text = "1 件を取り込み、1 件をスキップしました (同じ内容のファイル「京都_紅葉_20261214_0123.jpg」が既にあります (id: 01abc))";
    NoticeStore.show(text);
    show(Toolbar);
    flushSync();
    const line = target.querySelector(".notice .text") as HTMLElement;
    expect(target.querySelector(".whole")).toBeNull();
    line.click();
    flushSync();
    expect(target.querySelector(".whole")!.textContent).toBe(text);
    expect(line.getAttribute("aria-expanded")).toBe("true");
    line.click();
    flushSync();
    expect(target.querySelector(".whole")).toBeNull();
    line.click();
    NoticeStore.show("2 件を取り込みました");
    flushSync();
    expect(target.querySelector(".whole"), "a new notice starts cut").toBeNull();
  });

  it("keeps its whole text as the tooltip and closes with its button", () => {
    const text = "1 件を取り込み、1 件をスキップしました (同じ内容のファイル「a.jpg」が既にあります (id: 01abc))";
    NoticeStore.show(text);
    show(Toolbar);
    flushSync();
    const notice = target.querySelector(".notice") as HTMLElement;
    expect(notice.getAttribute("title")).toBe(text);
    expect(notice.textContent).toContain(text);
    (notice.querySelector('button[aria-label="お知らせを閉じる"]') as HTMLButtonElement).click();
    flushSync();
    expect(NoticeStore.text).toBeNull();
    expect(target.querySelector(".notice")).toBeNull();
  });
});
