import { describe, it, expect, beforeEach, afterEach } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import CalendarView from "../src/lib/components/views/CalendarView.svelte";
import { dayRange, daysInMonth, firstWeekday, itemsByDay, monthRange, shiftMonth } from "../src/lib/calendar";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { cycleTab } from "../src/lib/tabCycle";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { FakeHost, deferred, installFakeHost, makeItem, settle } from "./fakeHost";

const local = (y: number, m: number, d: number, hh = 0, mm = 0) => Math.floor(new Date(y, m - 1, d, hh, mm).getTime() / 1000);

describe("calendar arithmetic", () => {
  it("blank cells, month lengths and year ends", () => {
    expect(firstWeekday(2025, 6)).toBe(0); // 1 June 2025 is a Sunday
    expect(firstWeekday(2025, 2)).toBe(6); // 1 February 2025 is a Saturday
    expect(daysInMonth(2024, 2)).toBe(29);
    expect(daysInMonth(2025, 2)).toBe(28);
    expect(shiftMonth(2025, 1, -1)).toEqual({ year: 2024, month: 12 });
    expect(shiftMonth(2024, 12, 1)).toEqual({ year: 2025, month: 1 });
    expect(monthRange(2025, 12)).toEqual({ from: local(2025, 12, 1), to: local(2026, 1, 1) });
    expect(dayRange(2025, 3, 31)).toEqual({ from: local(2025, 3, 31), to: local(2025, 4, 1) });
  });

  it("groups by the local day of the chosen time", () => {
    const late = makeItem({ id: "late", modifiedAt: local(2025, 3, 3, 23, 59), createdAt: local(2025, 3, 1) });
    const early = makeItem({ id: "early", modifiedAt: local(2025, 3, 4, 0, 0), createdAt: local(2025, 3, 1) });
    const byMod = itemsByDay([late, early], "modified");
    expect(byMod.get(3)!.map((i) => i.id)).toEqual(["late"]);
    expect(byMod.get(4)!.map((i) => i.id)).toEqual(["early"]);
    expect(itemsByDay([late, early], "created").get(1)!.map((i) => i.id)).toEqual(["late", "early"]);
  });
});

describe("CalendarView", () => {
  let h: FakeHost;
  let target: HTMLElement;
  let view: Record<string, any>;
  const now = new Date();
  const y = now.getFullYear();
  const m = now.getMonth() + 1;

  beforeEach(() => {
    h = installFakeHost();
    LibrarySession.forgetLibraryState();
    target = document.createElement("div");
    document.body.appendChild(target);
  });
  afterEach(() => {
    unmount(view);
    target.remove();
  });

  const start = () => {
    view = mount(CalendarView, { target });
    flushSync();
  };
  const label = () => target.querySelector(".label")!.textContent;
  const button = (text: string) =>
    [...target.querySelectorAll("button")].find((b) => b.textContent!.trim() === text) as HTMLButtonElement;

  it("queries the month by the basis, counts days, and moves across months", async () => {
    const items = [1, 1, 1, 1].map((_, i) => makeItem({ id: `d3-${i}`, kind: "note", ext: "md", modifiedAt: local(y, m, 3, 9, i) }));
    h.on("items_query", (a: any) => ({ items: a.filter.modifiedFrom === monthRange(y, m).from ? items : [], total: 0 }));
    start();
    await settle();
    flushSync();
    const q = h.callsOf("items_query")[0];
    expect(q).toMatchObject({ sort: "modifiedDesc", limit: 1000, offset: 0 });
    expect(q.filter).toEqual({ modifiedFrom: monthRange(y, m).from, modifiedTo: monthRange(y, m).to });
    expect(label()).toBe(`${y}年${m}月`);
    const day3 = target.querySelector('[data-day="3"]') as HTMLButtonElement;
    expect(day3.disabled).toBe(false);
    expect(day3.querySelector(".badge")!.textContent).toBe("4");
    expect((target.querySelector('[data-day="4"]') as HTMLButtonElement).disabled).toBe(true);
    expect(target.querySelectorAll(".day.today")).toHaveLength(1);

    button("作成日時").click();
    flushSync();
    await settle();
    expect(h.callsOf("items_query").at(-1)).toMatchObject({ sort: "createdDesc" });
    expect(h.callsOf("items_query").at(-1).filter.createdFrom).toBe(monthRange(y, m).from);

    button("◀").click();
    flushSync();
    await settle();
    flushSync();
    const prev = shiftMonth(y, m, -1);
    expect(label()).toBe(`${prev.year}年${prev.month}月`);
    expect(target.querySelectorAll(".day.today")).toHaveLength(0);
    expect(target.querySelectorAll(".blank")).toHaveLength(firstWeekday(prev.year, prev.month));
    button("今日").click();
    flushSync();
    expect(label()).toBe(`${y}年${m}月`);
  });

  it("an older reply never replaces a newer one", async () => {
    const first = deferred<any>();
    const replies = [first.promise, Promise.resolve({ items: [], total: 0 })];
    h.on("items_query", () => replies.shift() ?? { items: [], total: 0 });
    start();
    ItemsStore.searchText = "新";
    flushSync();
    await settle();
    first.resolve({ items: [makeItem({ modifiedAt: local(y, m, 2) })], total: 1 });
    await settle();
    flushSync();
    expect(target.querySelectorAll(".badge")).toHaveLength(0);
    expect(h.callsOf("items_query").at(-1).filter.text).toBe("新");
  });

  it("the day popup lists the day's items and narrows the grid to them", async () => {
    const items = [0, 1].map((i) => makeItem({ id: `p${i}`, displayName: `写真${i}`, modifiedAt: local(y, m, 5, 8, 7) }));
    h.on("items_query", (a: any) => ({ items: a.filter.modifiedFrom !== undefined && a.limit === 1000 ? items : items, total: 2 }));
    start();
    await settle();
    flushSync();
    (target.querySelector('[data-day="5"]') as HTMLButtonElement).click();
    flushSync();
    const dialog = document.querySelector('[role="dialog"][aria-label="この日のアイテム"]')!;
    expect(dialog.querySelector(".popup-head")!.textContent).toBe(`${y}年${m}月5日更新 (2 件)`);
    expect([...dialog.querySelectorAll(".row-time")].map((e) => e.textContent)).toEqual(["08:07", "08:07"]);
    const primary = [...dialog.querySelectorAll("button")].find((b) => b.textContent === "この 2 件を選択してタグ付け")!;
    primary.click();
    flushSync();
    await settle();
    expect(document.querySelector('[aria-label="この日のアイテム"]')).toBeNull();
    expect(ItemsStore.focus).toEqual({ label: `${y}年${m}月5日 (更新)`, overlay: { modifiedFrom: local(y, m, 5), modifiedTo: local(y, m, 6) } });
    expect(ItemsStore.viewMode).toBe("grid");
  });
  it("Escape closes the day popup wherever the focus is and goes no further", async () => {
    const items = [makeItem({ id: "e0", displayName: "写真", modifiedAt: local(y, m, 5, 8, 7) })];
    h.on("items_query", { items, total: 1 });
    start();
    await settle();
    flushSync();
    let reached = 0;
    const onWindow = () => reached++;
    window.addEventListener("keydown", onWindow);
    for (const where of ["body", "row"]) {
      (target.querySelector('[data-day="5"]') as HTMLButtonElement).click();
      flushSync();
      const dialog = document.querySelector('[role="dialog"][aria-label="この日のアイテム"]')!;
      const at = where === "body" ? document.body : dialog.querySelector("button.row")!;
      at.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, isComposing: true }));
      flushSync();
      expect(document.querySelector('[aria-label="この日のアイテム"]'), `composing, ${where}`).not.toBeNull();
      at.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
      flushSync();
      expect(document.querySelector('[aria-label="この日のアイテム"]'), where).toBeNull();
    }
    window.removeEventListener("keydown", onWindow);
    expect(reached).toBe(2);
  });

  it("the day popup takes the keyboard, keeps Tab inside, and gives the focus back to its day", async () => {
    const items = [0, 1].map((i) => makeItem({ id: `f${i}`, displayName: `写真${i}`, modifiedAt: local(y, m, 5, 8, i) }));
    h.on("items_query", { items, total: 2 });
    start();
    await settle();
    flushSync();
    const day5 = target.querySelector('[data-day="5"]') as HTMLButtonElement;
    day5.focus();
    day5.click();
    flushSync();
    await settle();
    const dialog = document.querySelector('[role="dialog"][aria-label="この日のアイテム"]')!;
    const stops = [...dialog.querySelectorAll("button")];
    expect(document.activeElement).toBe(stops[0]);
    // Tab past the last button comes round to the first, never to the days behind
    window.addEventListener("keydown", cycleTab, true);
    try {
      stops.at(-1)!.focus();
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }));
      expect(document.activeElement).toBe(stops[0]);
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey: true, bubbles: true, cancelable: true }));
      expect(document.activeElement).toBe(stops.at(-1));
    } finally {
      window.removeEventListener("keydown", cycleTab, true);
    }
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    flushSync();
    expect(document.querySelector('[aria-label="この日のアイテム"]')).toBeNull();
    expect(document.activeElement).toBe(day5);
  });
});
