// The texts of the open library's notes that the library refused and that were kept outside it:
// offered back once the library opens, until they are put back or the offer is closed.

import type { KeptText } from "../ipc/types";
import { LibrarySession } from "./librarySession.svelte";

class KeptTextsStoreClass {
  /** The texts offered; empty: no offer shown. */
  offered = $state<KeptText[]>([]);
  /** The file of the text being put back, null while none is. */
  restoring = $state<string | null>(null);

  constructor() {
    LibrarySession.holdsLibraryState(() => this.close());
  }

  offer(texts: KeptText[]): void {
    this.offered = texts;
  }

  /** A text is back in the library: it is no longer offered. */
  restored(file: string): void {
    this.offered = this.offered.filter((k) => k.file !== file);
  }

  /** Closes the offer; the texts stay kept and are offered again at the next start. */
  close(): void {
    this.offered = [];
    this.restoring = null;
  }
}

export const KeptTextsStore = new KeptTextsStoreClass();
