// A search asked for as the user types: it runs once the typing has rested for a moment, and only
// the reply to the newest search is taken. A reply that a later keystroke made stale is dropped
// when it arrives, whichever order the replies come in.

export class LatestSearch<T> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private latest = 0;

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
        if (mine === this.latest) this.apply(result);
      },
      // A failed search keeps the results as they were.
      () => {},
    );
  }

  /** Searches once `delayMs` have passed without another call; any earlier search is stale now. */
  soon(text: string): void {
    this.cancelTimer();
    ++this.latest;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.now(text);
    }, this.delayMs);
  }

  /** No search runs from now on, and no reply still on its way is taken. */
  stop(): void {
    this.cancelTimer();
    ++this.latest;
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
