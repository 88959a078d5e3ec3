// Which library is open, and the list of recently opened libraries.

import { IpcClient } from "../ipc/client";
import { errorText } from "../ipc/errors";
import type { LibraryInfo, RecentLibrary } from "../ipc/types";

class LibrarySessionClass {
  current = $state<LibraryInfo | null>(null);
  recents = $state<RecentLibrary[]>([]);
  error = $state<string | null>(null);
  busy = $state(false);

  async loadRecents(): Promise<void> {
    try {
      this.recents = await IpcClient.libraryRecent();
    } catch (err) {
      this.error = errorText(err);
    }
  }

  async removeRecent(path: string): Promise<void> {
    try {
      this.recents = await IpcClient.libraryRecentRemove(path);
    } catch (err) {
      this.error = errorText(err);
    }
  }

  /** Opens the library opened last, if there is one. */
  async startup(): Promise<void> {
    await this.loadRecents();
    const first = this.recents[0];
    if (!first) return;
    try {
      this.current = await IpcClient.libraryOpen(first.path);
    } catch (err) {
      this.error = "前回のライブラリを開けませんでした: " + errorText(err);
    }
  }

  create(path: string): Promise<void> {
    return this.guarded(async () => {
      this.current = await IpcClient.libraryCreate(path);
    });
  }

  open(path: string): Promise<void> {
    return this.guarded(async () => {
      this.current = await IpcClient.libraryOpen(path);
    });
  }

  close(): Promise<void> {
    return this.guarded(async () => {
      await IpcClient.libraryClose();
      this.current = null;
    });
  }

  private async guarded(body: () => Promise<void>): Promise<void> {
    this.busy = true;
    this.error = null;
    try {
      try {
        await body();
      } catch (err) {
        this.error = errorText(err);
      }
      try {
        this.recents = await IpcClient.libraryRecent();
      } catch (err) {
        this.error = errorText(err);
      }
    } finally {
      this.busy = false;
    }
  }
}

export const LibrarySession = new LibrarySessionClass();
