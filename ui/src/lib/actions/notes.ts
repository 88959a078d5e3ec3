// Notes: making a new one, reading one's text, and saving the open one when the window closes.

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
