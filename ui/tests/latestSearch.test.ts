import { describe, it, expect, beforeEach, afterEach, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import QuickOpen from "../src/lib/components/editor/QuickOpen.svelte";
import { JUMP_SEARCH_DELAY_MS } from "../src/lib/actions/opening";
import { LatestSearch } from "../src/lib/latestSearch";
import { deferred, FakeHost, installFakeHost, makeItem, settle, type Deferred } from "./fakeHost";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("a search typed on", () => {
  // A search whose replies the test hands out in any order.
  function scripted() {
    const asked: string[] = [];
    const replies = new Map<string, Deferred<string>>();
    const shown: string[] = [];
    const search = new LatestSearch(
      (text: string) => {
        asked.push(text);
        const d = deferred<string>();
        replies.set(text, d);
        return d.promise;
      },
      (r: string) => shown.push(r),
      100,
    );
    return { search, asked, replies, shown };
  }

  it("asks once the keys rest, for the last text only", async () => {
    const { search, asked } = scripted();
    for (const text of ["r", "re", "rep"]) {
      search.soon(text);
      await vi.advanceTimersByTimeAsync(60);
    }
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(40);
    expect(asked).toEqual(["rep"]);
  });

  it.each<[string, string[], string[]]>([
    // the reply to an older search that comes after the newer one's is dropped
    ["late old reply", ["rep", "r"], ["rep:reply"]],
    // one that comes first is dropped as well: a newer search was already asked for
    ["early old reply", ["r", "rep"], ["rep:reply"]],
  ])("takes the newest search's reply only (%s)", async (_n, order, expected) => {
    const { search, replies, shown } = scripted();
    search.now("r");
    search.soon("rep");
    await vi.advanceTimersByTimeAsync(100);
    for (const text of order) {
      replies.get(text)!.resolve(`${text}:reply`);
      await settle();
    }
    expect(shown).toEqual(expected);
  });

  it("keeps what it shows when a search fails, and takes nothing after it stopped", async () => {
    const { search, replies, shown, asked } = scripted();
    search.now("a");
    replies.get("a")!.reject(new Error("新しい問い合わせに置き換えられました"));
    await settle();
    expect(shown).toEqual([]);
    search.now("b");
    search.soon("c");
    search.stop();
    replies.get("b")!.resolve("b:reply");
    await vi.advanceTimersByTimeAsync(200);
    expect(shown).toEqual([]);
    expect(asked).toEqual(["a", "b"]);
  });
});

describe("the jump palette typed into", () => {
  let h: FakeHost;
  let target: HTMLElement;
  let view: Record<string, any> | null = null;
  beforeEach(() => {
    h = installFakeHost();
    // jsdom draws nothing to scroll; the palette scrolls its highlighted row into view
    Element.prototype.scrollIntoView ??= () => {};
    target = document.createElement("div");
    document.body.appendChild(target);
  });
  afterEach(() => {
    if (view) unmount(view);
    view = null;
    target.remove();
  });

  it("reads one page under its own purpose after the keys rest, and shows the newest reply", async () => {
    const pending: Array<{ text: string | undefined; reply: Deferred<unknown> }> = [];
    h.on("items_page", (a: any) => {
      const reply = deferred();
      pending.push({ text: a.filter.text, reply });
      return reply.promise;
    });
    view = mount(QuickOpen, { target, props: { onclose: () => {} } });
    flushSync();
    const field = target.querySelector("input")!;
    for (const text of ["r", "re", "rep"]) {
      field.value = text;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      await vi.advanceTimersByTimeAsync(JUMP_SEARCH_DELAY_MS / 2);
    }
    await vi.advanceTimersByTimeAsync(JUMP_SEARCH_DELAY_MS);
    expect(pending.map((p) => p.text)).toEqual([undefined, "rep"]);
    expect(h.callsOf("items_page").map((a) => [a.limit, a.purpose])).toEqual([
      [20, "jump"],
      [20, "jump"],
    ]);
    pending[1].reply.resolve({ items: [makeItem({ displayName: "report" })] });
    await settle();
    pending[0].reply.resolve({ items: [makeItem({ displayName: "stale" })] });
    await settle();
    flushSync();
    expect([...target.querySelectorAll(".row")].map((r) => r.textContent)).toEqual([expect.stringContaining("report")]);
  });

  // Enter pressed while the newest text's results are not shown yet (the keys have not rested,
  // or the reply is on its way) opens that text's first row once it is shown, never a row of
  // the older results on screen; a second Enter meanwhile opens nothing more.
  it.each<[string, number]>([
    ["before the keys rest", JUMP_SEARCH_DELAY_MS / 2],
    ["while the reply is on its way", JUMP_SEARCH_DELAY_MS],
  ])("Enter %s opens the typed text's first row", async (_n, typedFor) => {
    const replies = new Map<string, Deferred<unknown>>();
    h.on("items_page", (a: any) => {
      const reply = deferred();
      replies.set(a.filter.text ?? "", reply);
      return reply.promise;
    });
    h.on("item_open_external", () => null);
    let closed = 0;
    view = mount(QuickOpen, { target, props: { onclose: () => closed++ } });
    flushSync();
    replies.get("")!.resolve({ items: [makeItem({ id: "newest", kind: "image", displayName: "最近の画像" })] });
    await settle();
    flushSync();
    const field = target.querySelector("input")!;
    field.value = "report";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await vi.advanceTimersByTimeAsync(typedFor);
    const enter = () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    enter();
    enter();
    await settle();
    expect(closed).toBe(0);
    expect(h.callsOf("item_open_external")).toEqual([]);
    replies.get("report")!.resolve({ items: [makeItem({ id: "report", kind: "image", displayName: "report" })] });
    await settle();
    expect(closed).toBe(1);
    expect(h.callsOf("item_open_external")).toEqual([{ id: "report" }]);
  });

  it("Enter after the newest search failed opens none of the older rows", async () => {
    h.on("items_page", (a: any) =>
      a.filter.text ? Promise.reject({ code: "validation", message: "x" }) : { items: [makeItem({ id: "old", kind: "image" })] },
    );
    h.on("item_open_external", () => null);
    let closed = 0;
    view = mount(QuickOpen, { target, props: { onclose: () => closed++ } });
    await settle();
    const field = target.querySelector("input")!;
    field.value = "x";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await vi.advanceTimersByTimeAsync(JUMP_SEARCH_DELAY_MS);
    await settle();
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await settle();
    expect(closed).toBe(0);
    expect(h.callsOf("item_open_external")).toEqual([]);
  });
});
