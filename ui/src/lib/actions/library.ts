// Leaving the editor, and closing the library.

import { LibrarySession } from "../stores/librarySession.svelte";
import { NoteEditorStore } from "../stores/noteEditor.svelte";

/** False when the open note could not be saved: the editor stays and nothing else happens. */
export async function leaveEditor(): Promise<boolean> {
  if (!NoteEditorStore.note) return true;
  return (await NoteEditorStore.close()) !== false;
}

export async function closeLibrary(): Promise<void> {
  if (!(await leaveEditor())) return;
  await LibrarySession.close();
}
