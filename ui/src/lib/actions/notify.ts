// The one way an action reports a failed call to the user: as the notice.

import { errorText } from "../ipc/errors";
import { LibrarySession } from "../stores/librarySession.svelte";
import { NoticeStore } from "../stores/notice.svelte";

/** Runs the call; a failure becomes the notice. True when the call succeeded. */
export async function succeeded(call: () => Promise<unknown>): Promise<boolean> {
  try {
    await call();
    return true;
  } catch (err) {
    NoticeStore.show(errorText(err));
    return false;
  }
}

/**
 * The notices of a call that can take long (an import): when its reply comes after the library it
 * was made in was left, they are dropped; they are not the next library's.
 */
export function noticesOfThisLibrary(): Pick<typeof NoticeStore, "show" | "showBrief" | "dismiss"> {
  const serial = LibrarySession.serial;
  const live = () => LibrarySession.serial === serial;
  return {
    show: (text) => (live() ? NoticeStore.show(text) : -1),
    showBrief: (text) => (live() ? NoticeStore.showBrief(text) : -1),
    dismiss: (n) => (live() ? NoticeStore.dismiss(n) : undefined),
  };
}
