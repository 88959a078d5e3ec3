// How far the preparation of a library after its open has got: a library made before the indexes
// the program keeps gets them then, one at a time, while it is already in use ("library:preparing").
// The window says so for the library that is open, beside the running import.

import { LibrarySession } from "./librarySession.svelte";

export interface PreparingProgress {
  path: string;
  done: number;
  total: number;
  finished: boolean;
}

class LibraryPreparationClass {
  /** The latest progress of a preparation under way (of any library: the open one's reply may come after it). */
  progress = $state<PreparingProgress | null>(null);

  /** "ライブラリを準備中… (done/total)" while the open library is being prepared, else null. */
  text = $derived.by(() => {
    const p = this.progress;
    if (!p || p.path !== LibrarySession.current?.path) return null;
    return `ライブラリを準備中… (${p.done}/${p.total})`;
  });

  /** One event's progress; the end of another library's preparation leaves this one's as it is. */
  note(p: PreparingProgress): void {
    if (!p.finished) this.progress = p;
    else if (this.progress?.path === p.path) this.progress = null;
  }
}

export const LibraryPreparationStore = new LibraryPreparationClass();
