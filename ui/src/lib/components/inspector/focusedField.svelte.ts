// A text field's content that follows a stored value, except while the user is typing in it.

/**
 * `sync(key, value)` takes the stored value at once when the key (the shown item) changed or the
 * field does not have the focus; otherwise the value waits until `blur()`.
 */
export class FollowingText {
  text = $state("");
  private key: string | null = null;
  private focused = false;
  private latest = "";

  sync(key: string | null, value: string): void {
    this.latest = value;
    if (key !== this.key || !this.focused) this.text = value;
    this.key = key;
  }

  focus(): void {
    this.focused = true;
  }

  /** The field lost the focus: stored values reach it again from now on. */
  blur(): void {
    this.focused = false;
  }

  /** Shows the latest stored value. */
  restore(): void {
    this.text = this.latest;
  }

  get isFocused(): boolean {
    return this.focused;
  }
}
