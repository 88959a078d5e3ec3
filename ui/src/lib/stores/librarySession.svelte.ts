// Which library is open, and the list of recently opened libraries. The state of the open library
// lives in other stores; each registers here how it forgets it, and leaving a library clears them
// all. Opening and closing are actions (`actions/library.ts`).

import type { LibraryInfo, RecentLibrary } from "../ipc/types";

class LibrarySessionClass {
  current = $state<LibraryInfo | null>(null);
  recents = $state<RecentLibrary[]>([]);
  error = $state<string | null>(null);
  busy = $state(false);

  /** Bumped each time another library (or none) becomes the open one. */
  serial = 0;

  private forgetters: Array<() => void> = [];

  /** A store of the open library's state says how it forgets it; called once per store. */
  holdsLibraryState(forget: () => void): void {
    this.forgetters.push(forget);
  }

  /** The library now open (null: none). Leaving a library clears every store's state of it. */
  setCurrent(library: LibraryInfo | null): void {
    const leaving = this.current !== null && this.current.path !== library?.path;
    if (this.current?.path !== library?.path) this.serial++;
    this.current = library;
    if (leaving) this.forgetLibraryState();
  }

  /** Clears every store that holds state of a library. */
  forgetLibraryState(): void {
    for (const forget of this.forgetters) forget();
  }
}

export const LibrarySession = new LibrarySessionClass();
