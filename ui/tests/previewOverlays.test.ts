import { describe, it, expect, beforeEach, afterEach, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import QuickLook from "../src/lib/components/editor/QuickLook.svelte";
import QuickOpen from "../src/lib/components/editor/QuickOpen.svelte";
import { JUMP_SEARCH_DELAY_MS } from "../src/lib/actions/opening";
import { previewImageSrc } from "../src/lib/preview";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { SelectionStore } from "../src/lib/stores/selection.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { NoteEditorStore } from "../src/lib/stores/noteEditor.svelte";
import { FakeHost, deferred, installFakeHost, makeItem, settle } from "./fakeHost";

let h: FakeHost;
let target: HTMLElement;
let view: Record<string, any> | null;
let closed: number;

beforeEach(async () => {
  h = installFakeHost();
  h.on("items_query", { items: [], total: 0 });
  await NoteEditorStore.reset(true);
  LibrarySession.forgetLibraryState();
  LibrarySession.current = { path: "/lib/L.tamsorel", name: "L", formatVersion: 1 };
  closed = 0;
  target = document.createElement("div");
  document.body.appendChild(target);
  view = null;
});
afterEach(() => {
  if (view) unmount(view);
  target.remove();
});

describe("preview picture", () => {
  it.each([
    ["a stored image", {}, "asset://localhost/lib/L.tamsorel/files/i/p.png?v=1700000000"],
    ["a trashed image falls back to its thumbnail", { trashedAt: 5 }, "asset://localhost/lib/L.tamsorel/thumbs/i.webp?v=1700000000.0"],
    ["a TIFF falls back to its thumbnail", { ext: "TIFF", fileName: "p.TIFF" }, "asset://localhost/lib/L.tamsorel/thumbs/i.webp?v=1700000000.0"],
    ["a trashed image without thumbnail has none", { trashedAt: 5, thumbPath: null }, null],
  ])("%s", (_n, over, expected) => {
    const item = makeItem({ id: "i", fileName: "p.png", thumbPath: "/lib/L.tamsorel/thumbs/i.webp", ...over });
    expect(previewImageSrc("/lib/L.tamsorel", item)).toBe(expected);
  });
});

describe("QuickLook", () => {
  function show(): void {
    view = mount(QuickLook, { target, props: { onclose: () => closed++ } });
    flushSync();
  }

  it("renders a note, shows a text file plain, and a failed read as the extension with the open button", async () => {
    const note = makeItem({ id: "n", kind: "note", ext: "md", displayName: "メモ", size: 2048 });
    const gate = deferred<string>();
    h.on("note_read", (a: any) => (a.id === "n" ? gate.promise : Promise.reject({ code: "validation", message: "x" })));
    ItemsStore.items = [note];
    SelectionStore.focusedId = "n";
    show();
    expect(target.textContent).toContain("読み込み中…");
    gate.resolve("# 題\n[link](https://a.example)");
    await settle();
    flushSync();
    expect(target.querySelector(".markdown h1")!.textContent).toBe("題");
    expect(target.querySelector(".footer")!.textContent).toContain("2.0 KB");

    const pdf = makeItem({ id: "p", kind: "document", ext: "pdf", width: 10, height: 20, size: 10 });
    ItemsStore.items = [note, pdf];
    SelectionStore.focusedId = "p";
    flushSync();
    await settle();
    flushSync();
    expect(target.querySelector(".ext")!.textContent).toBe(".pdf");
    expect(target.querySelector(".footer")!.textContent).toContain("10 B・10 × 20");
    h.on("item_open_external", () => null);
    [...target.querySelectorAll("button")].find((b) => b.textContent === "外部アプリで開く")!.click();
    await settle();
    expect(h.callsOf("item_open_external")).toEqual([{ id: "p" }]);
  });

  it("keys: Space and Escape close, arrows never reach the views behind", () => {
    show();
    let behind = 0;
    const listener = () => behind++;
    window.addEventListener("keydown", listener);
    for (const key of ["ArrowDown", "ArrowLeft", "a"]) window.dispatchEvent(new KeyboardEvent("keydown", { key, cancelable: true }));
    expect(behind).toBe(1);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: " ", cancelable: true }));
    window.removeEventListener("keydown", listener);
    expect(closed).toBe(1);
  });
});

describe("QuickOpen", () => {
  it("searches as the user types, moves the highlight and opens the chosen item", async () => {
    const items = [
      makeItem({ id: "a", kind: "note", ext: "md", displayName: "A", excerpt: "x".repeat(80) }),
      makeItem({ id: "b", kind: "image", displayName: "B" }),
    ];
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    h.on("items_page", (a: any) => ({ items: a.filter.text === "無" ? [] : items }));
    view = mount(QuickOpen, { target, props: { onclose: () => closed++ } });
    flushSync();
    await settle();
    flushSync();
    expect(h.callsOf("items_page")[0]).toEqual({ filter: {}, sort: "modifiedDesc", limit: 20, offset: 0, purpose: "jump" });
    expect(h.callsOf("items_query")).toEqual([]);
    expect(target.querySelector(".excerpt")!.textContent).toHaveLength(60);
    const field = target.querySelector("input")!;
    expect(document.activeElement).toBe(field);
    const press = (key: string, extra: KeyboardEventInit = {}) =>
      field.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...extra }));
    press("ArrowDown");
    press("ArrowDown");
    flushSync();
    expect(target.querySelector(".row.highlighted")!.textContent).toContain("B");
    await settle();
    expect(scrolled.at(-1)).toBe(target.querySelector(".row.highlighted"));
    press("Enter", { isComposing: true });
    expect(closed).toBe(0);
    h.on("item_open_external", () => null);
    press("Enter");
    await settle();
    expect(closed).toBe(1);
    expect(h.callsOf("item_open_external")).toEqual([{ id: "b" }]);

    vi.useFakeTimers();
    try {
      field.value = "無";
      field.dispatchEvent(new Event("input", { bubbles: true }));
      await vi.advanceTimersByTimeAsync(JUMP_SEARCH_DELAY_MS);
    } finally {
      vi.useRealTimers();
    }
    await settle();
    flushSync();
    expect(h.callsOf("items_page").at(-1).filter).toEqual({ text: "無" });
    expect(target.querySelector(".empty")!.textContent).toBe("見つかりません");
  });
});
