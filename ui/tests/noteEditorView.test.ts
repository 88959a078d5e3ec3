import { describe, it, expect, beforeEach, afterEach, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { EditorView } from "@codemirror/view";
import NoteEditor from "../src/lib/components/editor/NoteEditor.svelte";
import { followOpenNote, saveNoteWhenWindowCloses } from "../src/lib/actions/notes";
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
  // Notes made by the editor's side (conflict copies): id -> text.
  let made: Map<string, { title: string; tags: string[] | undefined; text: string }>;
  let links: Array<{ from: string; to: string }>;
  async function openShared(text: string): Promise<any> {
    const note = await openNote("md", text);
    file = text;
    made = new Map();
    links = [];
    h.on("note_read", () => file);
    h.on("note_write", (a: any) => {
      const copy = made.get(a.id);
      if (copy) {
        copy.text = a.content;
        return null;
      }
      if (a.base !== undefined && a.base !== file) throw { code: "changed_outside", message: "変更されています" };
      writes.push(a);
      file = a.content;
      return null;
    });
    h.on("items_tags", () => [{ tagId: "t1", count: 1 }]);
    h.on("note_create", (a: any) => {
      const id = `copy-${made.size + 1}`;
      made.set(id, { title: a.title, tags: a.tags, text: "" });
      return makeItem({ id, kind: "note", ext: "md", displayName: a.title });
    });
    h.on("item_link_add", (a: any) => {
      links.push(a);
      return null;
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
      const copies = [...made.values()];
      if (c.copy === null) {
        expect(copies, c.what).toEqual([]);
        continue;
      }
      expect(copies, c.what).toHaveLength(1);
      expect(copies[0].text).toBe(c.copy);
      expect(copies[0].title).toMatch(/^.+ \(競合コピー \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\)$/);
      expect(copies[0].title.startsWith(note.displayName)).toBe(true);
      expect(copies[0].tags).toEqual(["t1"]);
      expect(links).toEqual([{ from: "copy-1", to: note.id }]);
      expect(NoticeStore.text).toContain("競合コピー");
    }
  });

  it("closing the window keeps the typed text in a conflict copy when the save is refused or fails", async () => {
    const cases = [
      { what: "changed outside", fail: null },
      { what: "note gone", fail: { code: "invalid_input", message: "アイテムが見つかりません: x" } },
    ];
    saveNoteWhenWindowCloses();
    for (const c of cases) {
      await NoteEditorStore.reset(true);
      if (view) unmount(view);
      writes = [];
      const answer = deferred<number>();
      h.chooseAnswers = [answer.promise];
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
      const closing = [...h.closeHandlers].map((handler) => handler());
      await Promise.all(closing);
      expect(file, c.what).toBe("外");
      expect([...made.values()].map((m) => m.text), c.what).toEqual(["元打った"]);
      expect(links).toEqual([{ from: "copy-1", to: note.id }]);

      // The question, answered after the copy was made, makes no second copy.
      answer.resolve(0);
      await settle();
      expect(made.size, c.what).toBe(1);
    }
  });

  it("a note gone while typing: its text goes to a conflict copy, which the editor then shows", async () => {
    const note = await openShared("元");
    const shared = h.handlers.get("note_write")!;
    h.on("note_write", (a: any) => {
      if (a.id === note.id) throw { code: "invalid_input", message: `アイテムが見つかりません: ${note.id}` };
      return shared(a);
    });
    h.on("note_read", (a: any) => made.get(a.id)?.text ?? file);
    type("打った");
    await NoteEditorStore.flush();
    flushSync();
    await vi.waitFor(() => expect(NoteEditorStore.note?.id).toBe("copy-1"));
    expect([...made.values()].map((m) => m.text)).toEqual(["元打った"]);
    await vi.waitFor(() => expect(editor().state.doc.toString()).toBe("元打った"));
    expect(NoticeStore.text).toContain("競合コピー");

    type("!");
    await NoteEditorStore.flush();
    expect(made.get("copy-1")?.text, "typing goes on in the copy").toBe("元打った!");
  });

  it("writes nothing while the question is open, and keeps what is typed meanwhile", async () => {
    await openShared("元");
    const answer = deferred<number>();
    h.chooseAnswers = [answer.promise];
    type("A");
    file = "外";
    await NoteEditorStore.flush();
    flushSync();
    await settle();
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
});
