import { describe, it, expect, beforeEach, afterEach, vi } from "vitest";
import { createAndOpenNote } from "../src/lib/actions/notes";
import { NoteEditorStore } from "../src/lib/stores/noteEditor.svelte";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { deferred, FakeHost, installFakeHost, makeItem } from "./fakeHost";

let h: FakeHost;
const noteA = makeItem({ id: "a", kind: "note", ext: "md" });
const noteB = makeItem({ id: "b", kind: "note", ext: "md" });

beforeEach(async () => {
  h = installFakeHost();
  h.on("items_query", { items: [], total: 0 });
  await NoteEditorStore.reset(true);
});
afterEach(() => vi.useRealTimers());

describe("NoteEditorStore", () => {
  it("autosaves 1 s after the last change, once", async () => {
    vi.useFakeTimers();
    h.on("note_write", null);
    await NoteEditorStore.open(noteA);
    NoteEditorStore.onChange("a");
    vi.advanceTimersByTime(600);
    NoteEditorStore.onChange("ab");
    vi.advanceTimersByTime(999);
    expect(h.callsOf("note_write")).toEqual([]);
    vi.advanceTimersByTime(1);
    await vi.runAllTimersAsync();
    expect(h.callsOf("note_write")).toEqual([{ id: "a", content: "ab" }]);
    expect(NoteEditorStore.saveState).toBe("saved");
    await NoteEditorStore.flush();
    expect(h.callsOf("note_write")).toHaveLength(1);
  });

  it("a change during a save leaves the state dirty, and switching notes saves it", async () => {
    const gate = deferred<null>();
    h.on("note_write", () => gate.promise);
    await NoteEditorStore.open(noteA);
    NoteEditorStore.onChange("one");
    const saving = NoteEditorStore.flush();
    expect(NoteEditorStore.saveState).toBe("saving");
    NoteEditorStore.onChange("two");
    gate.resolve(null);
    await saving;
    expect(NoteEditorStore.saveState).toBe("dirty");
    h.on("note_write", null);
    expect(await NoteEditorStore.open(noteB)).toBe(true);
    expect(h.callsOf("note_write").map((a) => a.content)).toEqual(["one", "two"]);
    expect(NoteEditorStore.note?.id).toBe("b");
  });

  it("a failed save keeps the note and its text: no switch, no close, retried later", async () => {
    h.on("note_write", () => Promise.reject({ code: "io", message: "書き込めません" }));
    await NoteEditorStore.open(noteA);
    NoteEditorStore.onChange("precious");
    expect(await NoteEditorStore.open(noteB)).toBe(false);
    expect(NoteEditorStore.note?.id).toBe("a");
    expect(NoteEditorStore.saveState).toBe("error");
    expect(NoteEditorStore.saveError).toBe("書き込めません");
    expect(await NoteEditorStore.close()).toBe(false);
    expect(await NoteEditorStore.reset()).toBe(false);
    expect(NoteEditorStore.pendingText()).toBe("precious");

    h.on("note_write", null);
    expect(await NoteEditorStore.close()).toBe(true);
    expect(h.callsOf("note_write").slice(-1)[0]).toEqual({ id: "a", content: "precious" });
    expect(NoteEditorStore.note).toBeNull();
  });

  it("a save asked for while one runs waits for it and names the text just written", async () => {
    const gate = deferred<null>();
    let file = "元";
    h.on("note_write", (a: any) => {
      if (a.base !== undefined && a.base !== file) return Promise.reject({ code: "changed_outside", message: "x" });
      file = a.content;
      return file === "元一" ? gate.promise : null;
    });
    await NoteEditorStore.open(noteA);
    NoteEditorStore.loaded("a", "元");
    NoteEditorStore.onChange("元一");
    const first = NoteEditorStore.flush();
    const second = NoteEditorStore.flush(); // the window loses the focus while it closes
    NoteEditorStore.onChange("元一二");
    const third = NoteEditorStore.flush();
    gate.resolve(null);
    await Promise.all([first, second, third]);
    expect(h.callsOf("note_write").map((a) => [a.content, a.base])).toEqual([
      ["元一", "元"],
      ["元一二", "元一"],
    ]);
    expect(NoteEditorStore.saveState).toBe("saved");
  });

  it("the open note's size follows what was read and saved, in bytes", async () => {
    h.on("note_write", null);
    await NoteEditorStore.open({ ...noteA, size: 0 });
    expect(NoteEditorStore.fileSize).toBeNull();
    NoteEditorStore.loaded("a", "");
    expect(NoteEditorStore.fileSize).toBe(0);
    NoteEditorStore.onChange("メモ abc");
    await NoteEditorStore.flush();
    expect(NoteEditorStore.fileSize).toBe(10);
    NoteEditorStore.showFileText("a", "🍙");
    expect(NoteEditorStore.fileSize).toBe(4);
    expect(NoteEditorStore.note?.size, "the record stays as opened").toBe(0);
  });

  it("opening the open note again saves its pending text first", async () => {
    h.on("note_write", null);
    await NoteEditorStore.open(noteA);
    NoteEditorStore.onChange("typed");
    await NoteEditorStore.open({ ...noteA, displayName: "renamed" });
    expect(h.callsOf("note_write")).toEqual([{ id: "a", content: "typed" }]);
    expect(NoteEditorStore.note?.displayName).toBe("renamed");
  });

  it("a new note is untitled, without tags, and opened; an untitled note without tags; failure goes to the notice", async () => {
    h.on("note_create", makeItem({ id: "n", kind: "note", ext: "md", thumbPath: undefined }));
    await createAndOpenNote();
    expect(h.callsOf("note_create")).toEqual([{ title: "無題" }]);
    expect(NoteEditorStore.note).toMatchObject({ id: "n", thumbPath: null, tagIds: [] });
    h.on("note_create", () => Promise.reject({ code: "no_library_open", message: "ライブラリが開かれていません" }));
    await createAndOpenNote();
    expect(NoticeStore.text).toBe("ライブラリが開かれていません");
  });
});
