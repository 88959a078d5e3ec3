// The one way an action reports a failed call to the user: as the notice.

import { errorText } from "../ipc/errors";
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
