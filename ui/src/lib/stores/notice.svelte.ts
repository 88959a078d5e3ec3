// The app-wide notice: one message an action leaves for the user.
//
// A notice that tells something the user has to read (a failure, what was skipped and why, a
// progress line) stays until the user closes it or the next notice takes its place: it must not
// vanish while it is half read, or while the user looks elsewhere. A short confirmation of what
// the user just did ("3 件を取り込みました") fades on its own after NOTICE_MS, unless replaced.

//
// A notice belongs to the library it was given in: leaving that library (closing it, or opening
// another) takes it away, so no text about one library greets the next.

import { LibrarySession } from "./librarySession.svelte";

export const NOTICE_MS = 5000;

class NoticeStoreClass {
  text = $state<string | null>(null);
  /** Whether the shown notice fades by itself. */
  fades = $state(false);

  private timer: ReturnType<typeof setTimeout> | null = null;
  private serial = 0;

  constructor() {
    LibrarySession.holdsLibraryState(() => this.clear());
  }

  /** Shows a notice that stays until it is closed or replaced; its number, for `dismiss`. */
  show(text: string): number {
    return this.put(text, false);
  }

  /** Shows a short confirmation that fades NOTICE_MS after it was shown, unless replaced. */
  showBrief(text: string): number {
    return this.put(text, true);
  }

  /** Closes the notice; given a number, only when that notice is still the one shown. */
  dismiss(serial?: number): void {
    if (serial !== undefined && serial !== this.serial) return;
    this.clear();
  }

  clear(): void {
    this.stopTimer();
    this.text = null;
    this.fades = false;
  }

  private put(text: string, fades: boolean): number {
    this.stopTimer();
    this.text = text;
    this.fades = fades;
    const serial = ++this.serial;
    if (fades) {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.dismiss(serial);
      }, NOTICE_MS);
    }
    return serial;
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export const NoticeStore = new NoticeStoreClass();
