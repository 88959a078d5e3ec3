// The one error type of failed native commands, and how a failure is turned into shown text.

export class IpcError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = "IpcError";
    this.code = code;
  }
}

/** An `AppError` reply: a non-null object carrying both `code` and `message`. */
export function isAppErrorReply(value: unknown): value is { code: unknown; message: unknown } {
  return typeof value === "object" && value !== null && "code" in value && "message" in value;
}

/** The text shown for a failure: an error's message, else the rejection as text. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** The code of a save refused because another program changed the file since it was read. */
export const CHANGED_OUTSIDE = "changed_outside";

export function isChangedOutside(err: unknown): boolean {
  return err instanceof IpcError && err.code === CHANGED_OUTSIDE;
}

/**
 * A command refused its input: for a save of the open note, the note is gone from the library or
 * in the trash (its id and text passed every other check when it was opened).
 */
export function isRefusedInput(err: unknown): boolean {
  return err instanceof IpcError && err.code === "invalid_input";
}
