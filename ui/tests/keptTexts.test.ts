import { describe, it, expect, beforeEach, afterEach } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import KeptTextsOffer from "../src/lib/components/shell/KeptTextsOffer.svelte";
import { offerKeptTexts } from "../src/lib/actions/keptTexts";
import { KeptTextsStore } from "../src/lib/stores/keptTexts.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { FakeHost, installFakeHost, makeItem, settle } from "./fakeHost";

let h: FakeHost;
let target: HTMLElement;
let view: Record<string, any> | null = null;

const kept = (file: string, noteName: string) => ({
  file,
  path: `/state/dev.tamsorel.app/kept-texts/${file}`,
  noteId: `id-${file}`,
  noteName,
  keptAt: 1_800_000_000,
});

beforeEach(() => {
  h = installFakeHost();
  h.on("items_query", { items: [], total: 0 });
  LibrarySession.setCurrent({ path: "/libs/A.tamsorel", name: "A", formatVersion: 1 });
  KeptTextsStore.close();
  NoticeStore.text = null;
  target = document.createElement("div");
  document.body.appendChild(target);
  view = mount(KeptTextsOffer, { target });
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  target.remove();
  LibrarySession.setCurrent(null);
});

const rows = () => [...target.querySelectorAll(".kept-offer li")].map((li) => li.textContent ?? "");

describe("texts kept outside the library, offered back at the start", () => {
  it("names each note and where its text is; puts one back as a copy; closed, it is offered no more now", async () => {
    let texts = [kept("a.md", "旅のメモ"), kept("b.md", "買い物")];
    h.on("kept_texts_list", () => texts);
    const restored: string[] = [];
    h.on("kept_text_restore", (a: any) => {
      restored.push(a.file);
      texts = texts.filter((t) => t.file !== a.file);
      return makeItem({ id: "copy-1", kind: "note", ext: "md", displayName: "旅のメモ (競合コピー 2026-12-17 14.05.09)" });
    });
    await offerKeptTexts();
    flushSync();
    expect(rows()).toHaveLength(2);
    expect(rows()[0]).toContain("「旅のメモ」");
    expect(rows()[0]).toContain("/state/dev.tamsorel.app/kept-texts/a.md");
    expect(document.activeElement === document.body, "the offer takes no focus").toBe(true);

    (target.querySelector(".kept-offer li button") as HTMLButtonElement).click();
    await settle();
    flushSync();
    expect(restored).toEqual(["a.md"]);
    expect(rows()).toHaveLength(1);
    expect(NoticeStore.text).toBe("保管していた編集内容を「旅のメモ (競合コピー 2026-12-17 14.05.09)」としてライブラリに戻しました");

    const close = [...target.querySelectorAll(".kept-offer button")].find((b) => b.textContent === "閉じる") as HTMLButtonElement;
    close.click();
    flushSync();
    expect(target.querySelector(".kept-offer")).toBeNull();
  });

  it("a text that cannot be put back stays offered and kept, and the notice says why; none kept, no offer", async () => {
    h.on("kept_texts_list", () => [kept("a.md", "旅のメモ")]);
    h.on("kept_text_restore", () => Promise.reject({ code: "db", message: "データベースエラー: database or disk is full" }));
    await offerKeptTexts();
    flushSync();
    (target.querySelector(".kept-offer li button") as HTMLButtonElement).click();
    await settle();
    flushSync();
    expect(rows()).toHaveLength(1);
    expect(NoticeStore.text).toBe("保管していた編集内容を戻せませんでした: データベースエラー: database or disk is full");

    KeptTextsStore.close();
    h.on("kept_texts_list", () => []);
    await offerKeptTexts();
    flushSync();
    expect(target.querySelector(".kept-offer")).toBeNull();
  });
});
