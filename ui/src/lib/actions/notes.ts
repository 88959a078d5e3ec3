// Notes: making a new one, reading one's text, saving the open one when the window closes, and
// the open note's file when another program changed it. Typed text that cannot go into its note
// is kept in a conflict copy, never dropped; one made while closing is named at the next start.
// When the library takes no copy either (its disk full, its folder read-only), the text is kept
// outside it, in the program's own folder, and offered back at the next start (keptTexts.ts).

import { host } from "../host";
import { IpcClient } from "../ipc/client";
import { errorText } from "../ipc/errors";
import type { Item, ItemView, KeptText, LibraryInfo } from "../ipc/types";
import { LibrarySession } from "../stores/librarySession.svelte";
import { LinkChanges } from "../stores/linkChanges.svelte";
import { NoteEditorStore } from "../stores/noteEditor.svelte";
import { NoticeStore } from "../stores/notice.svelte";

/** Creates an untitled note without tags and opens it in the editor. */
export async function createAndOpenNote(): Promise<void> {
  let created: Item;
  try {
    created = await IpcClient.noteCreate("無題");
  } catch (err) {
    NoticeStore.show(errorText(err));
    return;
  }
  await NoteEditorStore.open({ ...created, thumbPath: null, tagIds: [] });
}

/** The text of a note or text file; rejects as the command does. */
export function readNote(id: string): Promise<string> {
  return IpcClient.noteRead(id);
}

/** Set once the window is to close: from then on nothing asks, since nobody is there to answer. */
let closing = false;

/** What the window says when it stays open because the typed text could be kept nowhere. */
export const STAYS_OPEN_NOTICE =
  "編集内容をライブラリにもライブラリの外にも保存できないため、ウィンドウを閉じませんでした。" +
  "ディスクの空きを作るなどしてから、もう一度閉じてください";

/**
 * Closing the window (or SIGTERM, SIGINT) within the autosave delay must not lose the last
 * keystrokes, nor may a save refused meanwhile (or one that failed) drop them: they then go to a
 * conflict copy at once, without a question; a question already open is answered "両方残す" by
 * the host, which keeps the same copy. When the library takes neither, the text is kept outside
 * it. Kept nowhere, the window's own close is refused (the window stays, the text in the editor,
 * and the notice says why); a signal's close cannot be. The window waits for this (the host
 * bounds the wait).
 */
export function saveNoteWhenWindowCloses(): void {
  void host()
    .onCloseRequested(async (request) => {
      closing = true;
      await NoteEditorStore.flush();
      if ((await keepUnsavedText()) !== null || !request?.mayStay) return;
      closing = false;
      NoticeStore.show(STAYS_OPEN_NOTICE);
      return false;
    })
    .catch(() => {});
}

/** Where unsaved text went: a conflict copy in the library, or a file outside it. */
export type KeptUnsaved = { copy: Item } | { outside: KeptText };

let keeping: Promise<KeptUnsaved | null | undefined> | null = null;

/**
 * Keeps the open note's text that could not be saved into it, if there is such text: in a
 * conflict copy, or, once the window is closing, outside the library when the library takes none
 * (before that, the text stays in the editor, where the user can still decide). Where it went,
 * null when it could be kept nowhere, undefined when nothing was unsaved. Callers at the same
 * time (the window closing while the question is answered) share the one keeping.
 */
function keepUnsavedText(): Promise<KeptUnsaved | null | undefined> {
  keeping ??= (async (): Promise<KeptUnsaved | null | undefined> => {
    const unsaved = NoteEditorStore.unsavedText();
    if (!unsaved) return undefined;
    const copy = await keepConflictCopy(unsaved.note, unsaved.text);
    if (copy) {
      NoteEditorStore.setAside(unsaved.note.id, unsaved.text);
      return { copy };
    }
    if (!closing) return null;
    const outside = await keepOutside(unsaved.note, unsaved.text);
    if (!outside) return null;
    NoteEditorStore.setAside(unsaved.note.id, unsaved.text);
    return { outside };
  })().finally(() => {
    keeping = null;
  });
  return keeping;
}

/**
 * Keeps `text` of `note` outside the library, in the program's own folder; the notice says where.
 * Null when that failed too (the notice then says that nothing could be kept).
 */
async function keepOutside(note: ItemView, text: string): Promise<KeptText | null> {
  try {
    const kept = await IpcClient.noteKeepOutside(note.id, text, note.displayName, note.ext);
    NoticeStore.show(`ライブラリに保存できないため、「${note.displayName}」の編集内容をライブラリの外に保管しました: ${kept.path}`);
    return kept;
  } catch (err) {
    NoticeStore.show(`編集内容をライブラリの外にも保管できませんでした: ${errorText(err)}`);
    return null;
  }
}

/**
 * Keeps `text` as a new item beside `note`, in one command of the core: named after it with
 * "(競合コピー …)" and the time, with its extension and tags, linked to it; the notice says so and
 * the inspector's links show it. Made while closing, it is named at the next start instead. The
 * copy, or null when it could not be made (the notice then gives the reason, and nothing of it
 * is left).
 */
export async function keepConflictCopy(note: ItemView, text: string): Promise<Item | null> {
  let copy: Item;
  try {
    copy = await IpcClient.noteKeepConflictCopy(note.id, text, note.displayName, closing);
  } catch (err) {
    NoticeStore.show(`編集内容を別のノートに残せませんでした: ${errorText(err)}`);
    return null;
  }
  LinkChanges.changed();
  NoticeStore.show(`エディタの内容を「${copy.displayName}」として残しました`);
  return copy;
}

let toldFor: LibraryInfo | null = null;

/** Names the conflict copies made while the program last closed the open library, once. */
export function tellCopiesKeptOnClose(): void {
  const library = LibrarySession.current;
  const kept = library?.keptOnClose ?? [];
  if (!library || toldFor === library || kept.length === 0) return;
  toldFor = library;
  const names = kept.map((c) => `「${c.displayName}」`).join("、");
  NoticeStore.show(`前回の終了時に保存できなかった編集内容を ${names} として残しました`);
}

/**
 * Reads the open note's file again (the window got the focus, or the refresh found changes): the
 * editor shows its newer text when nothing was typed since the last save. Failures are ignored;
 * the next save still finds a change.
 */
export async function followOpenNote(): Promise<void> {
  const note = NoteEditorStore.note;
  if (!note || NoteEditorStore.pendingText() !== null) return;
  try {
    NoteEditorStore.fileRead(note.id, await IpcClient.noteRead(note.id));
  } catch {
    // a file that cannot be read now is reported when it is saved or opened
  }
}

/**
 * The open note is gone (removed, or moved to the trash) while text typed into it was unsaved:
 * the text goes to a conflict copy, which the editor then shows in its place, so typing goes on
 * there. When the copy cannot be made the editor stays as it is, the text in it.
 */
export async function keepTextOfGoneNote(): Promise<void> {
  const note = NoteEditorStore.note;
  if (!note || !NoteEditorStore.noteGone || closing) return;
  const kept = await keepUnsavedText();
  if (!kept || !("copy" in kept) || closing || NoteEditorStore.note?.id !== note.id) return;
  if (NoteEditorStore.pendingText() !== null) return; // typed on meanwhile: the next save reports it again
  await NoteEditorStore.reset(true);
  await NoteEditorStore.open({ ...kept.copy, thumbPath: null, tagIds: [] });
}

let asking = false;

/** The answers of the conflict question, in the order its buttons are shown. */
export const CONFLICT_ANSWERS = ["両方残す", "エディタの内容で上書き", "他のプログラムの内容を読み込む"] as const;

/** The conflict question's text: it names exactly the buttons shown. */
export function conflictQuestion(name: string): string {
  return (
    `「${name}」は他のプログラムで変更されています。\n\n` +
    "「両方残す」: 他のプログラムの内容を読み込み、エディタの内容は競合コピーとして新しいノートに残します。\n" +
    "「エディタの内容で上書き」: 他のプログラムの変更を破棄して、エディタの内容を保存します。\n" +
    "「他のプログラムの内容を読み込む」: エディタで入力した内容を破棄します。"
  );
}

/**
 * A save was refused because another program changed the file: the user keeps both (the other
 * program's text loads, the editor's goes to a conflict copy), writes the editor's text over it,
 * or loads the other program's. Nothing is written before the answer; Enter and Escape keep both,
 * so no key press throws typed text away. Nothing is asked once the window is closing: the close
 * keeps the typed text itself.
 */
export async function resolveNoteConflict(): Promise<void> {
  const note = NoteEditorStore.note;
  if (!note || NoteEditorStore.saveState !== "conflict" || asking || closing) return;
  asking = true;
  try {
    const keepBoth = 0;
    const answer = await host()
      .dialog.choose(conflictQuestion(note.displayName), {
        title: "ファイルが変更されています",
        kind: "warning",
        buttons: [...CONFLICT_ANSWERS],
        defaultIndex: keepBoth,
        escapeIndex: keepBoth,
      })
      .catch(() => keepBoth);
    if (closing || NoteEditorStore.note?.id !== note.id || NoteEditorStore.saveState !== "conflict") return;
    if (CONFLICT_ANSWERS[answer] === "エディタの内容で上書き") {
      await NoteEditorStore.overwrite();
      return;
    }
    if (CONFLICT_ANSWERS[answer] !== "他のプログラムの内容を読み込む") {
      // Keep both: the copy first, so the editor's text is safe before the file's replaces it.
      if ((await keepUnsavedText()) === null) return;
    }
    try {
      NoteEditorStore.showFileText(note.id, await IpcClient.noteRead(note.id));
    } catch (err) {
      NoticeStore.show(errorText(err));
    }
  } finally {
    asking = false;
  }
}
