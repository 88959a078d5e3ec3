// Notes: making a new one, reading one's text, saving the open one when the window closes, and
// the open note's file when another program changed it.

import { host } from "../host";
import { IpcClient } from "../ipc/client";
import { errorText } from "../ipc/errors";
import type { Item } from "../ipc/types";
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

/** Closing the window within the autosave delay must not lose the last keystrokes. */
export function saveNoteWhenWindowCloses(): void {
  void host()
    .onCloseRequested(() => NoteEditorStore.flush())
    .catch(() => {});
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

let asking = false;

/**
 * A save was refused because another program changed the file: the user chooses to write the
 * editor's text over it or to load the other program's. Nothing is written before the answer; a
 * dismissed question loads the file's text, which keeps what the other program wrote.
 */
export async function resolveNoteConflict(): Promise<void> {
  const note = NoteEditorStore.note;
  if (!note || NoteEditorStore.saveState !== "conflict" || asking) return;
  asking = true;
  try {
    const overwrite = await host()
      .dialog.ask(
        `「${note.displayName}」は他のプログラムで変更されています。\n` +
          "エディタの内容で上書きしますか?「いいえ」を選ぶと他のプログラムの内容を読み込み、" +
          "エディタで入力した内容は破棄されます。",
        {
          title: "ファイルが変更されています",
          kind: "warning",
          okLabel: "エディタの内容で上書き",
          cancelLabel: "他のプログラムの内容を読み込む",
        },
      )
      .catch(() => false);
    if (NoteEditorStore.note?.id !== note.id) return;
    if (overwrite) {
      await NoteEditorStore.overwrite();
      return;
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
