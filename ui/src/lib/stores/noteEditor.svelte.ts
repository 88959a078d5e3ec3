// The note open in the editor and its autosave.
//
// A note is never left while its text could not be saved: when a flush fails the editor stays on
// the note with its pending text (and the error), so a switch, Escape or a section change cannot
// drop typed text. Opening the note that is already open saves it first as well.
//
// Another program may change the file while it is open. Each save names the text the file held
// when the editor last read or wrote it, and the native side refuses a save over a file that no
// longer holds it: the state is then "conflict", nothing more is written, and the typed text stays
// until the user chose (`overwrite` or `showFileText`). With nothing typed, a newer text of the
// file is shown as it is (`fileRead`). Text that cannot go into its note (the save refused or
// failed) is handed out by `unsavedText`, to be kept elsewhere (`setAside`).

import { IpcClient } from "../ipc/client";
import { errorText, isChangedOutside, isRefusedInput } from "../ipc/errors";
import type { ItemView } from "../ipc/types";
import { ItemsStore } from "./items.svelte";
import { LibrarySession } from "./librarySession.svelte";

export type SaveState = "saved" | "dirty" | "saving" | "error" | "conflict";

/** A text of the open note's file the editor is to show in place of its own. */
export interface FileText {
  id: string;
  text: string;
}

export const AUTOSAVE_MS = 1000;

const utf8 = new TextEncoder();

function byteLength(text: string): number {
  return utf8.encode(text).length;
}

class NoteEditorStoreClass {
  note = $state<ItemView | null>(null);
  saveState = $state<SaveState>("saved");
  /** The message of the last failed save, null once a save succeeds. */
  saveError = $state<string | null>(null);
  /**
   * Whether the last save failed because the note itself is no longer there to be saved (gone
   * from the library, or moved to the trash): no later save can succeed then.
   */
  noteGone = $state(false);
  /** The file's text to show in the editor: set anew each time the file's newer text replaces the editor's. */
  shownFileText = $state<FileText | null>(null);
  /**
   * The size in bytes of the open note's file as last read or written by the editor; null until
   * then (the record's `size` holds). The record itself stays as opened: a new record reloads
   * the editor.
   */
  fileSize = $state<number | null>(null);
  /** The modification time the library recorded at the open note's last save; null until one. */
  fileModifiedAt = $state<number | null>(null);

  private pending: string | null = null;
  /** What the file held when the editor last read or wrote it; null while unknown. */
  private base: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** The save under way: a second save waits for it, so both never name the same `base`. */
  private saving: Promise<void> | null = null;

  constructor() {
    // The library is closed only after its note was saved (or given up): nothing is left to save.
    LibrarySession.holdsLibraryState(() => this.clearNote());
  }

  /** Opens a note. False when the open note's text could not be saved (nothing changes then). */
  async open(item: ItemView): Promise<boolean> {
    if (this.note && !(await this.flushed())) return false;
    this.note = item;
    this.saveState = "saved";
    this.saveError = null;
    this.noteGone = false;
    this.pending = null;
    this.base = null;
    this.fileSize = null;
    this.fileModifiedAt = null;
    this.shownFileText = null;
    return true;
  }

  /** The editor read the open note's file: `text` is what it holds. */
  loaded(id: string, text: string): void {
    if (this.note?.id !== id) return;
    this.base = text;
    this.fileSize = byteLength(text);
  }

  /**
   * The file was read again. With nothing typed since the last save, its text replaces the
   * editor's when it differs; typed text is never replaced (its save finds the change).
   */
  fileRead(id: string, text: string): void {
    if (this.note?.id !== id || this.pending !== null || this.saveState !== "saved" || text === this.base) return;
    this.showFileText(id, text);
  }

  /** Shows the file's `text` in place of the editor's, dropping what was typed (the user's choice). */
  showFileText(id: string, text: string): void {
    if (this.note?.id !== id) return;
    this.cancelTimer();
    this.base = text;
    this.fileSize = byteLength(text);
    this.pending = null;
    this.saveState = "saved";
    this.saveError = null;
    this.shownFileText = { id, text };
  }

  /** Writes the editor's text over the file another program changed (the user's choice). */
  async overwrite(): Promise<void> {
    if (this.saveState !== "conflict") return;
    this.base = null;
    this.saveState = "dirty";
    await this.flush();
  }

  onChange(text: string): void {
    this.pending = text;
    // The user's answer is awaited: the text is kept, nothing is written before it.
    if (this.saveState === "conflict") return;
    this.saveState = "dirty";
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, AUTOSAVE_MS);
  }

  async flush(): Promise<void> {
    this.cancelTimer();
    // A save started while another runs (the window losing the focus while closing, say) would
    // name the same `base` and be refused as a change from outside once the first one landed.
    while (this.saving) await this.saving;
    const note = this.note;
    const text = this.pending;
    if (!note || text === null || this.saveState === "saved" || this.saveState === "conflict") return;
    this.saveState = "saving";
    let done!: () => void;
    this.saving = new Promise<void>((resolve) => (done = resolve));
    try {
      const saved = await IpcClient.noteWrite(note.id, text, this.base ?? undefined);
      if (this.note?.id !== note.id) return;
      this.base = text;
      // What the library recorded; the text's own length when the reply says nothing.
      this.fileSize = saved?.size ?? byteLength(text);
      if (saved?.modifiedAt != null) this.fileModifiedAt = saved.modifiedAt;
      this.saveError = null;
      this.noteGone = false;
      if (this.pending === text) {
        this.pending = null;
        this.saveState = "saved";
      } else {
        this.saveState = "dirty";
      }
    } catch (err) {
      if (this.note?.id !== note.id) return;
      this.saveState = isChangedOutside(err) ? "conflict" : "error";
      this.saveError = errorText(err);
      this.noteGone = isRefusedInput(err);
    } finally {
      this.saving = null;
      done();
    }
  }

  /**
   * The open note and the typed text that could not be saved into it (refused because another
   * program changed the file, or failed), or null when nothing is left unsaved.
   */
  unsavedText(): { note: ItemView; text: string } | null {
    if (!this.note || this.pending === null) return null;
    if (this.saveState !== "conflict" && this.saveState !== "error") return null;
    return { note: this.note, text: this.pending };
  }

  /** `text`, the unsaved text of note `id`, is kept elsewhere now: it is no longer pending. */
  setAside(id: string, text: string): void {
    if (this.note?.id === id && this.pending === text) this.pending = null;
  }

  /** Saves and leaves the editor. False (and the editor stays) when the save failed. */
  async close(): Promise<boolean> {
    if (!(await this.flushed())) return false;
    this.clearNote();
    await ItemsStore.reload();
    return true;
  }

  /**
   * Saves and leaves the editor without reloading. With `force` the note is left even when the
   * save failed (the library is going away); otherwise the editor then stays.
   */
  async reset(force = false): Promise<boolean> {
    if (!(await this.flushed()) && !force) return false;
    this.clearNote();
    return true;
  }

  /** The pending text not yet saved (null when everything is saved). */
  pendingText(): string | null {
    return this.pending;
  }

  /** Flushes until nothing is pending (text typed during a save is saved too). */
  private async flushed(): Promise<boolean> {
    for (let round = 0; round < 5 && this.pending !== null && this.saveState !== "saved"; round++) {
      await this.flush();
      if (this.saveState === "error" || this.saveState === "conflict") return false;
    }
    return this.pending === null || this.saveState === "saved";
  }

  private clearNote(): void {
    this.cancelTimer();
    this.note = null;
    this.pending = null;
    this.base = null;
    this.fileSize = null;
    this.fileModifiedAt = null;
    this.shownFileText = null;
    this.saveState = "saved";
    this.saveError = null;
    this.noteGone = false;
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export const NoteEditorStore = new NoteEditorStoreClass();
