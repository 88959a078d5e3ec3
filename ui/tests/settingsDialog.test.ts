import { describe, it, expect, beforeEach, afterEach } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import IntegrityCheckDialog from "../src/lib/components/settings/IntegrityCheckDialog.svelte";
import SettingsDialog from "../src/lib/components/settings/SettingsDialog.svelte";
import { applicationName } from "../src/lib/appName";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { OpenWithRules } from "../src/lib/stores/openWith.svelte";
import { ThemeStore } from "../src/lib/stores/theme.svelte";
import { FakeHost, deferred, installFakeHost, settle } from "./fakeHost";

let h: FakeHost;
let target: HTMLElement;
let view: Record<string, any> | null;

beforeEach(() => {
  h = installFakeHost();
  h.on("items_query", { items: [], total: 0 });
  localStorage.clear();
  OpenWithRules.rules = { md: { type: "internal" }, markdown: { type: "internal" } };
  NoticeStore.text = null;
  target = document.createElement("div");
  document.body.appendChild(target);
  view = null;
});
afterEach(() => {
  if (view) unmount(view);
  target.remove();
});

const buttons = (root: ParentNode = document) => [...root.querySelectorAll("button")];
const button = (text: string, root: ParentNode = document) =>
  buttons(root).find((b) => b.textContent!.trim() === text) as HTMLButtonElement;

describe("applicationName", () => {
  it.each([
    ["C:\\Tools\\Editor.EXE", "Editor"],
    ["/Applications/Preview.app", "Preview"],
    ["/usr/bin/gimp", "gimp"],
    ["plain.exe.bak", "plain.exe.bak"],
  ])("%s → %s", (path, name) => expect(applicationName(path)).toBe(name));
});

describe("SettingsDialog", () => {
  function open(): void {
    view = mount(SettingsDialog, { target, props: { onclose: () => {} } });
    flushSync();
  }
  function tab(label: string): void {
    button(label).click();
    flushSync();
  }

  it("the theme radio sets and stores the theme", () => {
    open();
    const dark = [...document.querySelectorAll<HTMLInputElement>('input[name="theme"]')].find((i) => i.value === "dark")!;
    dark.click();
    flushSync();
    expect(ThemeStore.mode).toBe("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(localStorage.getItem("tamsorel-theme")).toBe("dark");
  });

  it("adding an extension normalises it, replaces a program rule, and keeps its keys to itself", async () => {
    open();
    tab("ファイルを開く");
    expect([...document.querySelectorAll(".rule .ext")].map((e) => e.textContent)).toEqual([".markdown", ".md"]);
    const field = document.querySelector<HTMLInputElement>('input[placeholder="拡張子 (例: txt)"]')!;
    const type = (text: string) => {
      field.value = text;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      flushSync();
    };
    let reached = 0;
    const onWindow = () => reached++;
    window.addEventListener("keydown", onWindow);
    type("...");
    expect(button("追加").disabled).toBe(false);
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    flushSync();
    expect(field.value).toBe("...");
    type("  .TXT ");
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, isComposing: true }));
    expect(OpenWithRules.rules.txt).toBeUndefined();
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "n", ctrlKey: true, bubbles: true }));
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    flushSync();
    window.removeEventListener("keydown", onWindow);
    expect(reached).toBe(0);
    expect(OpenWithRules.rules.txt).toEqual({ type: "internal" });
    expect(field.value).toBe("");

    h.openAnswers.push("C:\\Tools\\Editor.EXE");
    const row = document.querySelector('.rule[data-ext="txt"]')!;
    button("アプリを選択…", row).click();
    await settle();
    flushSync();
    expect(OpenWithRules.rules.txt).toEqual({ type: "app", path: "C:\\Tools\\Editor.EXE", name: "Editor" });
    expect(button("アプリ: Editor")).toBeTruthy();
    type("txt");
    button("追加").click();
    flushSync();
    expect(OpenWithRules.rules.txt).toEqual({ type: "internal" });

    document.querySelector<HTMLButtonElement>('.rule[data-ext="md"] .remove')!.click();
    flushSync();
    expect(OpenWithRules.rules.md).toBeUndefined();
  });
});

describe("Escape on the settings dialog", () => {
  const esc = (init: KeyboardEventInit = {}) =>
    new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true, ...init });

  it("closes it wherever the focus is, never while composing, and goes no further", () => {
    let closed = 0;
    let reached = 0;
    const onWindow = (ev: KeyboardEvent) => {
      if (!ev.isComposing && ev.keyCode !== 229) reached++;
    };
    window.addEventListener("keydown", onWindow);
    view = mount(SettingsDialog, { target, props: { onclose: () => closed++ } });
    flushSync();
    button("ファイルを開く").click();
    flushSync();
    const field = document.querySelector<HTMLInputElement>('input[placeholder="拡張子 (例: txt)"]')!;
    const cases: Array<[string, EventTarget, KeyboardEventInit, number]> = [
      ["the page body", document.body, {}, 1],
      ["a tab button", button("外観"), {}, 1],
      ["the extension field", field, {}, 1],
      ["the field while composing", field, { isComposing: true }, 0],
      ["a button while composing", button("外観"), { keyCode: 229 }, 0],
    ];
    for (const [where, at, init, want] of cases) {
      closed = 0;
      at.dispatchEvent(esc(init));
      expect(closed, where).toBe(want);
    }
    window.removeEventListener("keydown", onWindow);
    expect(reached, "no Escape that closed it reaches the window's keys").toBe(0);
  });

  it("closes only the topmost dialog: the integrity check over the settings", async () => {
    h.on("library_check", () => new Promise(() => {}));
    let settingsClosed = 0;
    view = mount(SettingsDialog, { target, props: { onclose: () => settingsClosed++ } });
    flushSync();
    button("メンテナンス").click();
    flushSync();
    button("整合性チェックを実行…").click();
    flushSync();
    await settle();
    expect(document.querySelector('[role="dialog"][aria-label="整合性チェック"]')).not.toBeNull();
    document.body.dispatchEvent(esc());
    flushSync();
    expect(document.querySelector('[role="dialog"][aria-label="整合性チェック"]')).toBeNull();
    expect(settingsClosed).toBe(0);
    document.body.dispatchEvent(esc());
    expect(settingsClosed).toBe(1);
  });
});

describe("IntegrityCheckDialog", () => {
  const report = (over: object = {}) => ({ missing: [], orphanDirs: [], thumbsQueued: 0, ftsRebuilt: 0, refreshed: 0, ...over });
  function open(): void {
    view = mount(IntegrityCheckDialog, { target, props: { onclose: () => {} } });
    flushSync();
  }
  const lines = () => [...document.querySelectorAll(".lines > div")].map((d) => d.textContent);

  it("shows checking, then the report lines by their counts", async () => {
    const gate = deferred<any>();
    h.on("library_check", () => gate.promise);
    open();
    expect(document.body.textContent).toContain("チェック中…");
    gate.resolve(report({ thumbsQueued: 3 }));
    await settle();
    flushSync();
    expect(lines()).toEqual(["✅ ライブラリは健全です", "検索インデックスを再構築しました (0 件)", "サムネイル 3 件をバックグラウンドで再生成中"]);
  });

  it("deletes the entries of lost files after a Yes, and nothing after a No", async () => {
    h.on("library_check", report({ missing: [{ id: "m1", displayName: "消えた.png" }, { id: "m2", displayName: "b" }], refreshed: 2 }));
    const deleted: any[] = [];
    h.on("items_delete_permanently", (a: any) => {
      deleted.push(a.ids);
      return null;
    });
    open();
    await settle();
    flushSync();
    expect(lines()[0]).toBe("⚠️ 要確認の項目があります");
    expect(lines()).toContain("外部での変更を 2 件反映しました");
    expect(document.body.textContent).toContain("実体ファイルが見つからない登録 (2 件)");
    h.askAnswers.push(false);
    button("登録を削除…").click();
    await settle();
    expect(deleted).toEqual([]);
    expect(h.asked[0]).toEqual({
      text: "実体ファイルが見つからない 2 件の登録を削除しますか?\nファイル自体は既に存在しないため、DB 上の行だけが消えます。",
      options: { title: "欠落した登録の削除", kind: "warning", defaultCancel: true },
    });
    h.askAnswers.push(true);
    button("登録を削除…").click();
    await settle();
    flushSync();
    expect(deleted).toEqual([["m1", "m2"]]);
    expect(NoticeStore.text).toBe("2 件の欠落した登録を削除しました");
    expect(lines()[0]).toBe("✅ ライブラリは健全です");
    expect(button("登録を削除…")).toBeUndefined();
  });

  it("orphan folders alone: a warning and no delete button; a failure shows only its message", async () => {
    h.on("library_check", report({ orphanDirs: ["/lib/files/x"] }));
    open();
    await settle();
    flushSync();
    expect(lines()[0]).toBe("⚠️ 要確認の項目があります");
    expect(document.body.textContent).toContain("DB に登録がないフォルダ (1 件)");
    expect(button("登録を削除…")).toBeUndefined();
    unmount(view!);
    h.on("library_check", () => Promise.reject({ code: "db", message: "壊れています" }));
    open();
    await settle();
    flushSync();
    expect(document.querySelector(".error")!.textContent).toBe("壊れています");
    expect(document.querySelector(".lines")).toBeNull();
  });
});
