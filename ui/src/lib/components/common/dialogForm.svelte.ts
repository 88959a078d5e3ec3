// What the editing dialogs share: one step at a time with its outcome in the error line, the
// focus of the first field, and the keys of their text fields.

import { isImeComposing } from "../../ime";

/** How a step ends: null closes the dialog, a text shows in the error line, "cancelled" changes nothing. */
export type StepOutcome = string | null | "cancelled";

export class DialogSteps {
  error = $state<string | null>(null);
  private busy = false;

  constructor(private readonly onclose: () => void) {}

  /** Runs the step unless another one still runs. */
  async run(step: () => Promise<StepOutcome>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      const outcome = await step();
      if (outcome === "cancelled") return;
      this.error = outcome;
      if (outcome === null) this.onclose();
    } finally {
      this.busy = false;
    }
  }
}

/**
 * Gives the field the keyboard focus once it exists: with `always` in every case (and its text
 * selected with `select`), else only while no other element holds the focus.
 */
export function focusFirstField(field: () => HTMLInputElement | null, options: { always?: boolean; select?: boolean } = {}): void {
  $effect(() => {
    const el = field();
    if (!el) return;
    const active = document.activeElement;
    if (!options.always && active && active !== document.body) return;
    el.focus();
    if (options.select) el.select();
  });
}

/**
 * A keydown in a dialog's text field: it never reaches the window's keys; unless an input method
 * is composing, Enter calls `onenter` and Escape `onescape` (when given).
 */
export function dialogFieldKey(ev: KeyboardEvent, onenter: () => void, onescape?: () => void): void {
  ev.stopPropagation();
  if (isImeComposing(ev)) return;
  if (ev.key === "Enter") {
    ev.preventDefault();
    onenter();
  } else if (ev.key === "Escape" && onescape) {
    ev.preventDefault();
    onescape();
  }
}
