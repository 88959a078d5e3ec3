// The app-wide notice: one line of text that an action leaves for the user, gone after a while.

export const NOTICE_MS = 5000;

class NoticeStoreClass {
  text = $state<string | null>(null);

  private timer: ReturnType<typeof setTimeout> | null = null;

  /** Replaces the notice; it disappears NOTICE_MS after the last one was shown. */
  show(text: string): void {
    this.text = text;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.text = null;
    }, NOTICE_MS);
  }

  clear(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.text = null;
  }
}

export const NoticeStore = new NoticeStoreClass();
