// Actions of the item store that call the native side for the selection or bring files in.

import { host } from "../host";
import { IpcClient } from "../ipc/client";
import { errorText } from "../ipc/errors";
import type { ItemsStoreType } from "./items.svelte";
import { ImportOptionsStore } from "./importOptions.svelte";
import { TagStore } from "./tags.svelte";
import { SelectionStore } from "./selection.svelte";

export async function importPaths(store: ItemsStoreType, paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  store.loading = true;
  try {
    const report = await IpcClient.itemsImport(paths, undefined, { ...ImportOptionsStore.options });
    const n = report.imported.length;
    const r = report.skipped.length;
    store.showNotice(
      r === 0 ? `${n} 件を取り込みました` : `${n} 件を取り込み、${r} 件をスキップしました (${report.skipped[0].reason})`,
    );
    await store.reload();
    await TagStore.load();
  } catch (err) {
    store.showNotice(errorText(err));
  } finally {
    store.loading = false;
  }
}

export async function importClipboard(store: ItemsStoreType): Promise<void> {
  try {
    const report = await IpcClient.itemsImportClipboard();
    if (report.imported.length > 0) {
      store.showNotice(`クリップボードから ${report.imported.length} 件を取り込みました`);
      await store.reload();
    } else if (report.skipped.length > 0) {
      store.showNotice(`スキップしました (${report.skipped[0].reason})`);
    }
  } catch (err) {
    store.showNotice(errorText(err));
  }
}

export async function importUrl(store: ItemsStoreType, url: string): Promise<void> {
  store.showNotice("URL から取り込み中…");
  try {
    const report = await IpcClient.itemsImportUrl(url);
    if (report.imported.length > 0) {
      store.showNotice(`「${report.imported[0].displayName}」を取り込みました`);
      await store.reload();
    } else if (report.skipped.length > 0) {
      store.showNotice(`スキップしました (${report.skipped[0].reason})`);
    }
  } catch (err) {
    store.showNotice(errorText(err));
  }
}

export function copySelectedTags(store: ItemsStoreType): void {
  if (SelectionStore.selected.size === 0) return;
  const union: string[] = [];
  const seen = new Set<string>();
  for (const item of store.items) {
    if (!SelectionStore.selected.has(item.id)) continue;
    for (const tagId of item.tagIds) {
      if (!seen.has(tagId)) {
        seen.add(tagId);
        union.push(tagId);
      }
    }
  }
  store.tagClipboard = union;
  store.showNotice(union.length === 0 ? "選択アイテムにタグがありません" : `${union.length} 個のタグをコピーしました`);
}

export async function pasteTags(store: ItemsStoreType): Promise<void> {
  if (SelectionStore.selected.size === 0) return;
  const tagIds = store.tagClipboard.filter((id) => TagStore.byId(id) !== undefined);
  if (tagIds.length === 0) {
    store.showNotice("コピーされたタグがありません");
    return;
  }
  const ids = SelectionStore.ids();
  try {
    await IpcClient.itemsAddTags(ids, tagIds);
    store.showNotice(`${ids.length} 件に ${tagIds.length} 個のタグを貼り付けました`);
    await store.reload();
    await TagStore.load();
  } catch (err) {
    store.showNotice(errorText(err));
  }
}

export async function trashSelected(store: ItemsStoreType): Promise<void> {
  if (SelectionStore.selected.size === 0) return;
  const ids = SelectionStore.ids();
  const n = ids.length;
  try {
    if (store.inTrash) {
      const yes = await host().dialog.ask(`${n} 件を完全に削除しますか?この操作は取り消せません。`, {
        title: "完全削除",
        kind: "warning",
      });
      if (yes !== true) return;
      await IpcClient.itemsDeletePermanently(ids);
      store.showNotice(`${n} 件を完全に削除しました`);
    } else {
      await IpcClient.itemsTrash(ids);
      store.showNotice(`${n} 件をゴミ箱に移動しました`);
    }
  } catch (err) {
    store.showNotice(errorText(err));
    return;
  }
  SelectionStore.clear();
  await store.reload();
  await TagStore.load();
}

export async function restoreSelected(store: ItemsStoreType): Promise<void> {
  if (SelectionStore.selected.size === 0) return;
  const ids = SelectionStore.ids();
  try {
    await IpcClient.itemsRestore(ids);
  } catch (err) {
    store.showNotice(errorText(err));
    return;
  }
  store.showNotice(`${ids.length} 件を復元しました`);
  SelectionStore.clear();
  await store.reload();
  await TagStore.load();
}
