import { describe, it, expect, beforeEach, afterEach, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { EditorView } from "@codemirror/view";
import NoteEditor from "../src/lib/components/editor/NoteEditor.svelte";
import { STAYS_OPEN_NOTICE, followOpenNote, saveNoteWhenWindowCloses } from "../src/lib/actions/notes";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { NoteEditorStore } from "../src/lib/stores/noteEditor.svelte";
import { QuickLookStore } from "../src/lib/stores/quickLook.svelte";
import { FakeHost, deferred, installFakeHost, makeItem, settle } from "./fakeHost";

let h: FakeHost;
let target: HTMLElement;
let view: Record<string, any> | null = null;
let writes: Array<{ id: string; content: string; base?: string }>;

beforeEach(async () => {
  h = installFakeHost();
  writes = [];
  h.on("items_query", { items: [], total: 0 });
  h.on("note_write", (a: any) => {
    writes.push(a);
    return null;
  });
  await NoteEditorStore.reset(true);
  QuickLookStore.close();
  NoticeStore.text = null;
  target = document.createElement("div");
  document.body.appendChild(target);
});

afterEach(async () => {
  if (view) unmount(view);
  view = null;
  target.remove();
  vi.useRealTimers();
  await NoteEditorStore.reset(true);
});

function editor(): EditorView {
  const el = target.querySelector(".cm-editor") as HTMLElement;
  expect(el).not.toBeNull();
  return EditorView.findFromDOM(el)!;
}

function type(text: string): void {
  const cm = editor();
  cm.dispatch({ changes: { from: cm.state.doc.length, insert: text } });
}

function key(init: KeyboardEventInit): KeyboardEvent {
  const ev = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  editor().contentDOM.dispatchEvent(ev);
  return ev;
}

async function openNote(ext = "md", text = "# 既存"): Promise<any> {
  const note = makeItem({ id: `n-${ext}`, kind: "note", ext, fileName: `a.${ext}` });
  h.on("note_read", () => text);
  await NoteEditorStore.open(note);
  view = mount(NoteEditor, { target });
  flushSync();
  await settle();
  flushSync();
  return note;
}

describe("NoteEditor", () => {
  it("loads the note's text, Markdown placeholder and mode by extension", async () => {
    await openNote("md", "");
    expect(target.querySelector(".cm-placeholder")?.textContent).toBe("ここに Markdown を書く…");
    unmount(view!);
    view = null;
    await NoteEditorStore.reset(true);
    await openNote("txt", "");
    expect(target.querySelector(".cm-placeholder")?.textContent).toBe("ここにテキストを書く…");
  });

  it("a note that cannot be read closes with the native message in the notice", async () => {
    h.on("note_read", () => {
      throw { code: "validation", message: "内部エディタで開けない種別です" };
    });
    await NoteEditorStore.open(makeItem({ id: "bad", kind: "document", ext: "pdf" }));
    view = mount(NoteEditor, { target });
    flushSync();
    await settle();
    expect(NoteEditorStore.note).toBeNull();
    expect(NoticeStore.text).toBe("内部エディタで開けない種別です");
  });

  it("typing autosaves after a pause; Mod+S and leaving the window save at once", async () => {
    vi.useFakeTimers();
    const note = await openNote();
    type("\n本文");
    await vi.advanceTimersByTimeAsync(999);
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes).toEqual([{ id: note.id, content: "# 既存\n本文", base: "# 既存" }]);

    type("。");
    const save = key({ key: "s", ctrlKey: true });
    expect(save.defaultPrevented).toBe(true);
    await settle();
    expect(writes.at(-1)!.content).toBe("# 既存\n本文。");

    type("!");
    window.dispatchEvent(new Event("blur"));
    await settle();
    expect(writes.at(-1)!.content).toBe("# 既存\n本文。!");
    expect(writes).toHaveLength(3);
  });

  it("a failed save shows its message, keeps the text, and the next save point writes it", async () => {
    const note = await openNote();
    let fail = true;
    h.on("note_write", (a: any) => {
      if (fail) throw { code: "io", message: "ディスクがいっぱいです" };
      writes.push(a);
      return null;
    });
    type("大事な文");
    key({ key: "s", ctrlKey: true });
    await settle();
    flushSync();
    expect(target.querySelector(".save-error")?.textContent?.trim()).toBe("保存に失敗しました: ディスクがいっぱいです");
    key({ key: "Escape" });
    await settle();
    expect(NoteEditorStore.note?.id).toBe(note.id);

    fail = false;
    key({ key: "s", metaKey: true });
    await settle();
    flushSync();
    expect(writes).toEqual([{ id: note.id, content: "# 既存大事な文", base: "# 既存" }]);
    expect(target.querySelector(".save-error")).toBeNull();
  });

  it("the preview key saves first, then opens the preview", async () => {
    const gate = deferred<null>();
    h.on("note_write", () => gate.promise);
    await openNote();
    type("x");
    const ev = key({ key: "e", ctrlKey: true });
    expect(ev.defaultPrevented).toBe(true);
    await settle();
    expect(QuickLookStore.visible).toBe(false);
    gate.resolve(null);
    await settle();
    expect(QuickLookStore.visible).toBe(true);
  });

  it("Escape closes the search panel first and the note only on the next press", async () => {
    await openNote();
    key({ key: "f", ctrlKey: true });
    flushSync();
    expect(target.querySelector(".cm-search")).not.toBeNull();
    expect(target.querySelector(".cm-search input")?.getAttribute("placeholder")).toBe("検索");
    key({ key: "Escape" });
    await settle();
    expect(target.querySelector(".cm-search")).toBeNull();
    expect(NoteEditorStore.note).not.toBeNull();
    key({ key: "Escape" });
    await settle();
    expect(NoteEditorStore.note).toBeNull();
  });

  it("a read that comes back after the editor went away is dropped", async () => {
    const gate = deferred<string>();
    h.on("note_read", () => gate.promise);
    await NoteEditorStore.open(makeItem({ id: "late", kind: "note", ext: "md" }));
    view = mount(NoteEditor, { target });
    flushSync();
    unmount(view);
    view = null;
    gate.resolve("遅い");
    await settle();
    expect(target.querySelector(".cm-editor")).toBeNull();
  });
});

describe("NoteEditor and a new record of the open note", () => {
  it("saves the typed text before reading the file again, and keeps it on screen when the save fails", async () => {
    const note = await openNote("md", "元");
    h.on("note_read", () => writes.at(-1)?.content ?? "元");
    type("追記");
    NoteEditorStore.note = { ...note, displayName: "改名" };
    flushSync();
    await settle();
    flushSync();
    expect(writes).toEqual([{ id: note.id, content: "元追記", base: "元" }]);
    expect(editor().state.doc.toString()).toBe("元追記");

    h.on("note_write", () => {
      throw { code: "io", message: "書けません" };
    });
    type("!");
    NoteEditorStore.note = { ...note, displayName: "再改名" };
    flushSync();
    await settle();
    flushSync();
    expect(editor().state.doc.toString()).toBe("元追記!");
    expect(NoteEditorStore.pendingText()).toBe("元追記!");
  });
});

describe("NoteEditor and a file changed by another program", () => {
  // The file on the native side: a save naming an older text than the file's is refused.
  let file: string;
  // The conflict copies the core made, one per call of its command, and the texts saved in them.
  let copies: Array<{ copyId: string; id: string; content: string; name: string; closing: boolean }>;
  async function openShared(text: string): Promise<any> {
    const note = await openNote("md", text);
    file = text;
    copies = [];
    h.on("note_read", () => file);
    h.on("note_write", (a: any) => {
      const copy = copies.find((c) => c.copyId === a.id);
      if (copy) {
        copy.content = a.content;
        return null;
      }
      if (a.base !== undefined && a.base !== file) throw { code: "changed_outside", message: "変更されています" };
      writes.push(a);
      file = a.content;
      return null;
    });
    h.on("note_keep_conflict_copy", (a: any) => {
      const copyId = `copy-${copies.length + 1}`;
      copies.push({ copyId, ...a });
      return makeItem({ id: copyId, kind: "note", ext: "md", displayName: `${a.name} (競合コピー 2026-12-17 14.05.09)` });
    });
    return note;
  }

  function cursorAt(pos: number): void {
    editor().dispatch({ selection: { anchor: pos } });
  }

  it("with nothing typed, shows the file's new text, keeps the cursor, and saves on top of it", async () => {
    await openShared("一行目\n二行目\n");
    cursorAt(2);
    file = "一行目\n二行目\n外の行\n";
    await followOpenNote();
    flushSync();
    expect(editor().state.doc.toString()).toBe("一行目\n二行目\n外の行\n");
    expect(editor().state.selection.main.head).toBe(2);
    expect(writes).toEqual([]);
    expect(NoteEditorStore.saveState).toBe("saved");

    type("打った行");
    await NoteEditorStore.flush();
    expect(file).toBe("一行目\n二行目\n外の行\n打った行");
    expect(h.chosen).toEqual([]);
  });

  it("never replaces typed text; its save is refused and the answer decides, Escape keeping both", async () => {
    const cases = [
      { what: "keep both", answer: 0, file: "元\n外", shown: "元\n外", copy: "元\n打った" },
      { what: "overwrite", answer: 1, file: "元\n打った", shown: "元\n打った", copy: null },
      { what: "load the other", answer: 2, file: "元\n外", shown: "元\n外", copy: null },
      { what: "Escape", answer: null, file: "元\n外", shown: "元\n外", copy: "元\n打った" },
    ];
    for (const c of cases) {
      await NoteEditorStore.reset(true);
      if (view) unmount(view);
      writes = [];
      h.chosen = [];
      const note = await openShared("元\n");
      type("打った");
      file = "元\n外";
      await followOpenNote();
      flushSync();
      expect(editor().state.doc.toString(), "typed text stays").toBe("元\n打った");

      h.chooseAnswers = c.answer === null ? [] : [c.answer];
      await NoteEditorStore.flush();
      flushSync();
      await vi.waitFor(() => expect(NoteEditorStore.saveState).toBe("saved"));
      flushSync();
      expect(h.chosen, c.what).toHaveLength(1);
      const { text, options } = h.chosen[0];
      expect(options.buttons).toEqual(["両方残す", "エディタの内容で上書き", "他のプログラムの内容を読み込む"]);
      for (const label of options.buttons) expect(text).toContain(`「${label}」`);
      expect(text).not.toContain("いいえ");
      expect(options.escapeIndex).toBe(0);
      expect(options.defaultIndex).toBe(0);
      expect(file, c.what).toBe(c.file);
      expect(editor().state.doc.toString(), c.what).toBe(c.shown);
      expect(NoteEditorStore.saveState).toBe("saved");
      expect(writes.every((w) => w.base === undefined), "an overwrite names no base").toBe(true);
      if (c.copy === null) {
        expect(copies, c.what).toEqual([]);
        continue;
      }
      expect(copies, c.what).toEqual([
        { copyId: "copy-1", id: note.id, content: c.copy, name: note.displayName, closing: false },
      ]);
      expect(NoticeStore.text).toContain("競合コピー");
    }
  });

  it("a failed copy says so and keeps the typed text in the editor", async () => {
    await openShared("元");
    h.on("note_keep_conflict_copy", () => Promise.reject({ code: "io", message: "ディスクがいっぱいです" }));
    h.chooseAnswers = [0];
    type("打った");
    file = "外";
    await NoteEditorStore.flush();
    flushSync();
    await vi.waitFor(() => expect(NoticeStore.text).toBe("編集内容を別のノートに残せませんでした: ディスクがいっぱいです"));
    expect(editor().state.doc.toString()).toBe("元打った");
    expect(NoteEditorStore.unsavedText()?.text).toBe("元打った");
    expect(file).toBe("外");
  });

  it("a note gone while typing: its text goes to a conflict copy, which the editor then shows", async () => {
    const note = await openShared("元");
    const shared = h.handlers.get("note_write")!;
    h.on("note_write", (a: any) => {
      if (a.id === note.id) throw { code: "invalid_input", message: `アイテムが見つかりません: ${note.id}` };
      return shared(a);
    });
    h.on("note_read", (a: any) => copies.find((c) => c.copyId === a.id)?.content ?? file);
    type("打った");
    await NoteEditorStore.flush();
    flushSync();
    await vi.waitFor(() => expect(NoteEditorStore.note?.id).toBe("copy-1"));
    expect(copies.map((c) => c.content)).toEqual(["元打った"]);
    await vi.waitFor(() => expect(editor().state.doc.toString()).toBe("元打った"));
    expect(NoticeStore.text).toContain("競合コピー");

    type("!");
    await NoteEditorStore.flush();
    expect(copies[0].content, "typing goes on in the copy").toBe("元打った!");
  });

  // The note "元" with `typed` typed into it, its file changed outside, the save refused: the
  // question is open, its answer to be given.
  async function questionOpenAfterTyping(typed: string) {
    const note = await openShared("元");
    const answer = deferred<number>();
    h.chooseAnswers = [answer.promise];
    type(typed);
    file = "外";
    await NoteEditorStore.flush();
    flushSync();
    await settle();
    expect(h.chosen).toHaveLength(1);
    return { note, answer };
  }

  it("writes nothing while the question is open, and keeps what is typed meanwhile", async () => {
    const { answer } = await questionOpenAfterTyping("A");
    expect(NoteEditorStore.saveState).toBe("conflict");
    expect(target.querySelector(".save-error")?.textContent?.trim()).toBe("変更されています");
    type("B");
    await NoteEditorStore.flush();
    expect(await NoteEditorStore.close(), "the note is not left before the answer").toBe(false);
    expect(file).toBe("外");
    expect(writes).toEqual([]);

    answer.resolve(1);
    await settle();
    flushSync();
    expect(file).toBe("元AB");
    expect(h.chosen).toHaveLength(1);
  });

  // The close is final: once it began, nothing asks again. These come last.
  it("a question open when the window closes is answered as Escape is, and the close keeps one copy", async () => {
    saveNoteWhenWindowCloses();
    const { note, answer } = await questionOpenAfterTyping("打った");

    // As the host does: the close handlers hear of it first, then the open question is answered.
    const closing = [...h.closeHandlers].map((handler) => handler({ mayStay: false }));
    answer.resolve(h.chosen[0].options.escapeIndex!);
    await Promise.all(closing);
    await settle();
    expect(file).toBe("外");
    expect(copies).toEqual([{ copyId: "copy-1", id: note.id, content: "元打った", name: note.displayName, closing: true }]);
  });

  it("closing the window keeps the typed text in a conflict copy without asking when the save is refused or fails", async () => {
    const cases = [
      { what: "changed outside", fail: null },
      { what: "note gone", fail: { code: "invalid_input", message: "アイテムが見つかりません: x" } },
    ];
    saveNoteWhenWindowCloses();
    for (const c of cases) {
      await NoteEditorStore.reset(true);
      if (view) unmount(view);
      writes = [];
      h.chosen = [];
      const note = await openShared("元");
      if (c.fail) {
        const fail = c.fail;
        const shared = h.handlers.get("note_write")!;
        h.on("note_write", (a: any) => {
          if (a.id === note.id) throw fail;
          return shared(a);
        });
      }
      type("打った");
      file = "外";
      await Promise.all([...h.closeHandlers].map((handler) => handler({ mayStay: false })));
      flushSync();
      await settle();
      expect(file, c.what).toBe("外");
      expect(copies, c.what).toEqual([
        { copyId: "copy-1", id: note.id, content: "元打った", name: note.displayName, closing: true },
      ]);
      expect(h.chosen, `${c.what}: nothing asked`).toEqual([]);
      expect(NoteEditorStore.note?.id, `${c.what}: the editor stays on the note`).toBe(note.id);
    }
  });

  // The library refuses the note and its copy (its disk full): the text goes outside it; kept
  // nowhere, the window's own close is refused and says why, a signal's goes on.
  it("closing with a library that takes nothing keeps the text outside it, or keeps the window", async () => {
    const full = { code: "io", message: "I/O エラー: No space left on device (os error 28)" };
    const cases = [
      { what: "kept outside, the window's close", outside: true, mayStay: true, answer: undefined },
      { what: "kept outside, a signal", outside: true, mayStay: false, answer: undefined },
      { what: "kept nowhere, the window's close", outside: false, mayStay: true, answer: false },
      { what: "kept nowhere, a signal", outside: false, mayStay: false, answer: undefined },
    ];
    saveNoteWhenWindowCloses();
    for (const c of cases) {
      await NoteEditorStore.reset(true);
      if (view) unmount(view);
      NoticeStore.text = null;
      const note = await openShared("元");
      const outside: any[] = [];
      h.on("note_write", () => Promise.reject(full));
      h.on("note_keep_conflict_copy", () => Promise.reject(full));
      h.on("note_keep_outside", (a: any) => {
        if (!c.outside) return Promise.reject({ code: "io", message: "I/O エラー: Read-only file system (os error 30)" });
        outside.push(a);
        return { file: "x.md", path: "/state/kept-texts/x.md", noteId: a.id, noteName: a.name, keptAt: 1 };
      });
      type("打った");
      const answers = await Promise.all([...h.closeHandlers].map((handler) => handler({ mayStay: c.mayStay })));
      flushSync();
      expect(answers, c.what).toEqual([c.answer]);
      if (c.outside) {
        expect(outside, c.what).toEqual([{ id: note.id, content: "元打った", name: note.displayName, ext: "md" }]);
        expect(NoticeStore.text, c.what).toContain("/state/kept-texts/x.md");
        expect(NoteEditorStore.pendingText(), `${c.what}: set aside`).toBeNull();
      } else {
        expect(NoteEditorStore.unsavedText()?.text, `${c.what}: still in the editor`).toBe("元打った");
        if (c.mayStay) expect(NoticeStore.text, c.what).toBe(STAYS_OPEN_NOTICE);
      }
    }
  });
});
