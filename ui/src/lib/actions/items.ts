// What is done to items: bringing files in, trashing, restoring, deleting and exporting the
// selection, copying and pasting its tags, renaming an item, setting positions, showing an item's
// file in the file manager and reading its camera.

import { host } from "../host";
import { IpcClient } from "../ipc/client";
import { errorText } from "../ipc/errors";
import type { ItemView } from "../ipc/types";
import { POSITION_FORMAT_ERROR, parsePosition } from "../position";
import { ImportOptionsStore } from "../stores/importOptions.svelte";
import { ImportingStore } from "../stores/importing.svelte";
import { ItemsStore } from "../stores/items.svelte";
import { NoticeStore } from "../stores/notice.svelte";
import { SelectionStore } from "../stores/selection.svelte";
import { TagStore } from "../stores/tags.svelte";
import { noticesOfThisLibrary, succeeded } from "./notify";
import { askBeforeIrreversible } from "./questions";

export async function importPaths(paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  ItemsStore.loading = true;
  // From the send until the grid holds the new items (the reply, then the reload) the window
  // says that files are on their way, and how many: an empty library never reads "0 件" meanwhile.
  const ended = ImportingStore.begin(paths.length);
  const notices = noticesOfThisLibrary();
  try {
    const report = await IpcClient.itemsImport(paths, undefined, { ...ImportOptionsStore.options });
    const n = report.imported.length;
    const r = report.skipped.length;
    // A skip has a reason to read: that notice stays; a plain success fades.
    if (r === 0) notices.showBrief(`${n} 件を取り込みました`);
    else notices.show(`${n} 件を取り込み、${r} 件をスキップしました (${report.skipped[0].reason})`);
    await ItemsStore.reload();
    ended();
    await TagStore.loadTags();
  } catch (err) {
    notices.show(errorText(err));
  } finally {
    ended();
    ItemsStore.loading = false;
  }
}

/** Asks for files and imports them. */
export async function importChosenFiles(): Promise<void> {
  const chosen = await host().dialog.open({ title: "取り込むファイルを選択", multiple: true });
  if (chosen == null) return;
  const paths = Array.isArray(chosen) ? chosen : [chosen];
  if (paths.length > 0) await importPaths(paths);
}

export async function importClipboard(): Promise<void> {
  const notices = noticesOfThisLibrary();
  try {
    const report = await IpcClient.itemsImportClipboard();
    if (report.imported.length > 0) {
      notices.showBrief(`クリップボードから ${report.imported.length} 件を取り込みました`);
      await ItemsStore.reload();
    } else if (report.skipped.length > 0) {
      notices.show(`スキップしました (${report.skipped[0].reason})`);
    }
  } catch (err) {
    notices.show(errorText(err));
  }
}

export async function importUrl(url: string): Promise<void> {
  const notices = noticesOfThisLibrary();
  const progress = notices.show("URL から取り込み中…");
  try {
    const report = await IpcClient.itemsImportUrl(url);
    if (report.imported.length > 0) {
      notices.showBrief(`「${report.imported[0].displayName}」を取り込みました`);
      await ItemsStore.reload();
    } else if (report.skipped.length > 0) {
      notices.show(`スキップしました (${report.skipped[0].reason})`);
    } else {
      notices.dismiss(progress); // the download is over: its progress line goes
    }
  } catch (err) {
    notices.show(errorText(err));
  }
}

/** The tags last copied from a selection; kept in memory only, for the life of the page. */
let tagClipboard: string[] = [];

export function copySelectedTags(): void {
  if (SelectionStore.selected.size === 0) return;
  const union: string[] = [];
  const seen = new Set<string>();
  for (const item of ItemsStore.items) {
    if (!SelectionStore.selected.has(item.id)) continue;
    for (const tagId of item.tagIds) {
      if (!seen.has(tagId)) {
        seen.add(tagId);
        union.push(tagId);
      }
    }
  }
  tagClipboard = union;
  NoticeStore.showBrief(union.length === 0 ? "選択アイテムにタグがありません" : `${union.length} 個のタグをコピーしました`);
}

export async function pasteTags(): Promise<void> {
  if (SelectionStore.selected.size === 0) return;
  const tagIds = tagClipboard.filter((id) => TagStore.byId(id) !== undefined);
  if (tagIds.length === 0) {
    NoticeStore.showBrief("コピーされたタグがありません");
    return;
  }
  const ids = SelectionStore.ids();
  try {
    await IpcClient.itemsAddTags(ids, tagIds);
    NoticeStore.showBrief(`${ids.length} 件に ${tagIds.length} 個のタグを貼り付けました`);
    await ItemsStore.tagsAdded(ids, tagIds);
    await TagStore.loadTags();
  } catch (err) {
    NoticeStore.show(errorText(err));
  }
}

export async function trashSelected(): Promise<void> {
  if (SelectionStore.selected.size === 0) return;
  const ids = SelectionStore.ids();
  const n = ids.length;
  try {
    if (ItemsStore.inTrash) {
      if (!(await askBeforeIrreversible(`${n} 件を完全に削除しますか?この操作は取り消せません。`, "完全削除"))) return;
      await IpcClient.itemsDeletePermanently(ids);
      NoticeStore.showBrief(`${n} 件を完全に削除しました`);
    } else {
      await IpcClient.itemsTrash(ids);
      NoticeStore.showBrief(`${n} 件をゴミ箱に移動しました`);
    }
  } catch (err) {
    NoticeStore.show(errorText(err));
    return;
  }
  SelectionStore.clear();
  await Promise.all([ItemsStore.reload(), TagStore.loadTags()]);
}

export async function restoreSelected(): Promise<void> {
  if (SelectionStore.selected.size === 0) return;
  const ids = SelectionStore.ids();
  try {
    await IpcClient.itemsRestore(ids);
  } catch (err) {
    NoticeStore.show(errorText(err));
    return;
  }
  NoticeStore.showBrief(`${ids.length} 件を復元しました`);
  SelectionStore.clear();
  await Promise.all([ItemsStore.reload(), TagStore.loadTags()]);
}

/** Renames the item; the text to show afterwards (the stored name on a failure or no change). */
export async function commitName(item: ItemView | null, text: string): Promise<string | null> {
  if (!item || text.trim() === "" || text === item.displayName) return item?.displayName ?? null;
  try {
    await IpcClient.itemRename(item.id, text);
  } catch (err) {
    NoticeStore.show(errorText(err));
    return item.displayName;
  }
  await ItemsStore.reload();
  return null;
}

/**
 * Sets, moves or removes the position of the ids. `stored` is the text the field showed (the
 * comparison value, and the text put back after a refusal or a failure). Returns the text to show,
 * or null when the reload brings it.
 */
export async function commitPosition(ids: string[], typed: string, stored: string, bulk: boolean): Promise<string | null> {
  const text = typed.trim();
  if (text === stored || ids.length === 0) return stored;
  let lat: number | null = null;
  let lng: number | null = null;
  if (text !== "") {
    const pair = parsePosition(text);
    if (!pair) {
      NoticeStore.show(POSITION_FORMAT_ERROR);
      return stored;
    }
    lat = pair.latitude;
    lng = pair.longitude;
  }
  try {
    if (bulk) await IpcClient.itemsSetLocation(ids, lat, lng);
    else await IpcClient.itemSetLocation(ids[0], lat, lng);
  } catch (err) {
    NoticeStore.show(errorText(err));
    return stored;
  }
  await ItemsStore.reload();
  return null;
}

/** Asks for a folder and copies the selection's files into it. */
export async function exportSelected(): Promise<void> {
  const ids = SelectionStore.ids();
  try {
    const dest = await host().dialog.open({ title: "書き出し先フォルダ", directory: true, multiple: false });
    const dir = Array.isArray(dest) ? dest[0] : dest;
    if (!dir) return;
    const count = await IpcClient.itemsExport(ids, dir);
    NoticeStore.showBrief(`${count} 件を書き出しました`);
  } catch (err) {
    NoticeStore.show(errorText(err));
  }
}

/** Shows the item's stored file in the file manager. */
export async function revealItem(id: string): Promise<void> {
  await succeeded(() => IpcClient.itemReveal(id));
}

/** The camera an image's EXIF names; null when none or on any failure. */
export async function cameraOf(id: string): Promise<string | null> {
  try {
    return (await IpcClient.itemExif(id))?.camera ?? null;
  } catch {
    return null;
  }
}
