// The library's integrity check, and deleting the entries whose files it found gone.

import { IpcClient } from "../ipc/client";
import { errorText } from "../ipc/errors";
import type { CheckReport, MissingItem } from "../ipc/types";
import { ItemsStore } from "../stores/items.svelte";
import { NoticeStore } from "../stores/notice.svelte";
import { askBeforeIrreversible } from "./questions";

/** Runs the check; rejects as the command does. */
export function runLibraryCheck(): Promise<CheckReport> {
  return IpcClient.libraryCheck();
}

/**
 * Asks, then deletes the rows of the items whose files are gone, tells the user and reloads.
 * Nothing is deleted once `shown` is false (the report was closed while asking); `deleted` runs as
 * soon as the rows are gone, before the reload. Returns the error text of a failed delete, else null.
 */
export async function deleteMissingEntries(
  missing: MissingItem[],
  shown: () => boolean,
  deleted: () => void,
): Promise<string | null> {
  const n = missing.length;
  if (n === 0) return null;
  let yes: boolean;
  try {
    yes = await askBeforeIrreversible(
      `実体ファイルが見つからない ${n} 件の登録を削除しますか?\nファイル自体は既に存在しないため、DB 上の行だけが消えます。`,
      "欠落した登録の削除",
    );
  } catch {
    return null;
  }
  if (!yes || !shown()) return null;
  try {
    await IpcClient.itemsDeletePermanently(missing.map((m) => m.id));
  } catch (err) {
    return errorText(err);
  }
  NoticeStore.showBrief(`${n} 件の欠落した登録を削除しました`);
  deleted();
  await ItemsStore.reload();
  return null;
}
