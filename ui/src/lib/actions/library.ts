// Opening, creating and closing a library, the recent list, and leaving the editor.

import { host } from "../host";
import { IpcClient } from "../ipc/client";
import { errorText } from "../ipc/errors";
import { withLibraryExtension } from "../libraryPath";
import { LibraryPreparationStore, type PreparingProgress } from "../stores/libraryPreparation.svelte";
import { LibrarySession } from "../stores/librarySession.svelte";
import { NoteEditorStore } from "../stores/noteEditor.svelte";

async function loadRecents(): Promise<void> {
  try {
    LibrarySession.recents = await IpcClient.libraryRecent();
  } catch (err) {
    LibrarySession.error = errorText(err);
  }
}

/** Busy while the body runs and the recent list is read again; a failure is the session's error. */
async function guarded(body: () => Promise<void>): Promise<void> {
  LibrarySession.busy = true;
  LibrarySession.error = null;
  try {
    try {
      await body();
    } catch (err) {
      LibrarySession.error = errorText(err);
    }
    await loadRecents();
  } finally {
    LibrarySession.busy = false;
  }
}

/**
 * Follows the preparation of an opened library from the start of the window on: its first word
 * may come before the open's own reply.
 */
export async function watchLibraryPreparation(): Promise<() => void> {
  try {
    return await host().listen("library:preparing", (e) => {
      const p = e.payload as PreparingProgress | undefined;
      if (p && typeof p.path === "string") LibraryPreparationStore.note(p);
    });
  } catch {
    return () => {};
  }
}

/** At start: the recent list, then the library opened last, if there is one. */
export async function openLastLibrary(): Promise<void> {
  await loadRecents();
  const first = LibrarySession.recents[0];
  if (!first) return;
  try {
    LibrarySession.setCurrent(await IpcClient.libraryOpen(first.path));
  } catch (err) {
    LibrarySession.error = "前回のライブラリを開けませんでした: " + errorText(err);
  }
}

export function createLibrary(path: string): Promise<void> {
  return guarded(async () => {
    LibrarySession.setCurrent(await IpcClient.libraryCreate(path));
  });
}

export function openLibrary(path: string): Promise<void> {
  return guarded(async () => {
    LibrarySession.setCurrent(await IpcClient.libraryOpen(path));
  });
}

/** Asks where the new library goes; its folder name gets the extension. */
export async function createChosenLibrary(): Promise<void> {
  let path: string | null;
  try {
    path = await host().dialog.save({ title: "新規ライブラリを作成", defaultPath: "マイライブラリ.tamsorel" });
  } catch (err) {
    LibrarySession.error = errorText(err);
    return;
  }
  if (!path) return;
  await createLibrary(withLibraryExtension(path));
}

export async function openChosenLibrary(): Promise<void> {
  let chosen: string | string[] | null;
  try {
    chosen = await host().dialog.open({ title: "ライブラリを開く", directory: true, multiple: false });
  } catch (err) {
    LibrarySession.error = errorText(err);
    return;
  }
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!path) return;
  await openLibrary(path);
}

export async function removeRecent(path: string): Promise<void> {
  try {
    LibrarySession.recents = await IpcClient.libraryRecentRemove(path);
  } catch (err) {
    LibrarySession.error = errorText(err);
  }
}

/** False when the open note could not be saved: the editor stays and nothing else happens. */
export async function leaveEditor(): Promise<boolean> {
  if (!NoteEditorStore.note) return true;
  return (await NoteEditorStore.close()) !== false;
}

/** Saves the open note, closes the library and clears every store of its state. */
export async function closeLibrary(): Promise<void> {
  if (!(await leaveEditor())) return;
  await guarded(async () => {
    await IpcClient.libraryClose();
    LibrarySession.setCurrent(null);
  });
}
