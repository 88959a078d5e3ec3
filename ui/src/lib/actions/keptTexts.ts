// Typed text that the library refused and that was kept outside it (notes.ts keeps it): offered
// back when its library opens, and put back as a conflict copy of its note on the user's word.

import { IpcClient } from "../ipc/client";
import { errorText } from "../ipc/errors";
import { ItemsStore } from "../stores/items.svelte";
import { KeptTextsStore } from "../stores/keptTexts.svelte";
import { LibrarySession } from "../stores/librarySession.svelte";
import { LinkChanges } from "../stores/linkChanges.svelte";
import { NoticeStore } from "../stores/notice.svelte";

/** Offers the texts kept outside the open library, if any. A failure to list them shows nothing. */
export async function offerKeptTexts(): Promise<void> {
  const library = LibrarySession.current;
  let texts;
  try {
    texts = await IpcClient.keptTextsList();
  } catch {
    return;
  }
  if (LibrarySession.current !== library || texts.length === 0) return;
  KeptTextsStore.offer(texts);
}

/**
 * Puts the kept text `file` back into the library beside its note, as a linked conflict copy
 * (the kept file then goes); the notice names the copy. A failure leaves it offered and kept.
 */
export async function restoreKeptText(file: string): Promise<void> {
  if (KeptTextsStore.restoring) return;
  KeptTextsStore.restoring = file;
  try {
    const copy = await IpcClient.keptTextRestore(file);
    KeptTextsStore.restored(file);
    LinkChanges.changed();
    NoticeStore.show(`保管していた編集内容を「${copy.displayName}」としてライブラリに戻しました`);
    await ItemsStore.reload();
  } catch (err) {
    NoticeStore.show(`保管していた編集内容を戻せませんでした: ${errorText(err)}`);
  } finally {
    KeptTextsStore.restoring = null;
  }
}
