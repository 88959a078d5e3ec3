// A search asked for as the user types: it runs once the typing has rested for a moment, and only
// the reply to the newest search is taken. A reply that a later keystroke made stale is dropped
// when it arrives, whichever order the replies come in.

export class LatestSearch<T> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pendingText = "";
  private latest = 0;
  // The newest search whose reply is shown, and the newest that ended (shown or failed).
  private shown = 0;
  private ended = 0;
  private waiting: Array<(current: boolean) => void> = [];

  constructor(
    private readonly run: (text: string) => Promise<T>,
    private readonly apply: (result: T) => void,
    private readonly delayMs: number,
  ) {}

  /** Searches at once (the palette as it opens). */
  now(text: string): void {
    this.cancelTimer();
    const mine = ++this.latest;
    this.run(text).then(
      (result) => {
        if (mine !== this.latest) return;
        this.shown = this.ended = mine;
        this.apply(result);
        this.answer(true);
      },
      // A failed search keeps the results as they were.
      () => {
        if (mine !== this.latest) return;
        this.ended = mine;
        this.answer(false);
      },
    );
  }

  /** Searches once `delayMs` have passed without another call; any earlier search is stale now. */
  soon(text: string): void {
    this.cancelTimer();
    ++this.latest;
    this.pendingText = text;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.now(text);
    }, this.delayMs);
  }

  /**
   * Whether what is shown answers the newest text (a choice made on it then means what the user
   * typed): a search still waiting for the keys to rest runs at once, and the promise resolves
   * once its reply is shown (true), or when it failed or the search stopped (false).
   */
  current(): Promise<boolean> {
    if (this.timer !== null) this.now(this.pendingText);
    if (this.shown === this.latest) return Promise.resolve(true);
    if (this.ended === this.latest) return Promise.resolve(false);
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  /** No search runs from now on, and no reply still on its way is taken. */
  stop(): void {
    this.cancelTimer();
    ++this.latest;
    this.answer(false);
  }

  private answer(current: boolean): void {
    const waiting = this.waiting;
    this.waiting = [];
    for (const resolve of waiting) resolve(current);
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
