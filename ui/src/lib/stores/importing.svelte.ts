// The imports of files that the page has sent and whose reply has not come yet, and how many
// files (dropped or chosen entries) they carry: the window says so while the grid is still empty.

import { LibrarySession } from "./librarySession.svelte";

class ImportingStoreClass {
  /** Files of every running import, summed. */
  files = $state(0);
  /** "取り込み中… ({n} 件)" while an import runs, else null. */
  text = $derived(this.files > 0 ? `取り込み中… (${this.files} 件)` : null);

  private running = new Map<number, number>();
  private serial = 0;

  constructor() {
    // An import still running for a library that was left is no longer this library's.
    LibrarySession.holdsLibraryState(() => this.clear());
  }

  /** An import of `count` files starts; the returned function ends it (once). */
  begin(count: number): () => void {
    const id = ++this.serial;
    this.running.set(id, count);
    this.files += count;
    return () => {
      const n = this.running.get(id);
      if (n === undefined) return;
      this.running.delete(id);
      this.files -= n;
    };
  }

  clear(): void {
    this.running.clear();
    this.files = 0;
  }
}

export const ImportingStore = new ImportingStoreClass();
