// Tags on items (the inspector's tag field), and editing tags and tag groups (the steps of their
// dialogs: each returns the error text, or null on success).

import { IpcClient } from "../ipc/client";
import { errorText } from "../ipc/errors";
import type { TagGroup, TagUsage, TagWithCount } from "../ipc/types";
import { ItemsStore } from "../stores/items.svelte";
import { TagStore } from "../stores/tags.svelte";
import { succeeded } from "./notify";
import { askBeforeIrreversible } from "./questions";

export const NEW_GROUP = "__new__";

/** How many of the items carry each tag; rejects as the command does. */
export function tagUsageOf(itemIds: string[]): Promise<TagUsage[]> {
  return IpcClient.itemsTags(itemIds);
}

/**
 * Adds the tag to every item; their cards and rows show it at once, then the tag list is read
 * again (its counts). False (with a notice) on failure.
 */
export async function addTagToItems(itemIds: string[], tagId: string): Promise<boolean> {
  if (!(await succeeded(() => IpcClient.itemsAddTags([...itemIds], [tagId])))) return false;
  await ItemsStore.tagsAdded(itemIds, [tagId]);
  await TagStore.load();
  return true;
}

/** Creates the tag (or finds it by name) and adds it to every item. */
export async function createTagOnItems(itemIds: string[], name: string): Promise<boolean> {
  let id = "";
  if (!(await succeeded(async () => (id = (await IpcClient.tagCreate(name)).id)))) return false;
  return addTagToItems(itemIds, id);
}

export async function removeTagFromItems(itemIds: string[], tagId: string): Promise<boolean> {
  if (!(await succeeded(() => IpcClient.itemsRemoveTags([...itemIds], [tagId])))) return false;
  await ItemsStore.tagsRemoved(itemIds, [tagId]);
  await TagStore.load();
  return true;
}

/** Renames when the name changed, then moves the tag to the chosen group (creating a new one). */
export async function saveTag(tag: TagWithCount, name: string, groupChoice: string, newGroupName: string): Promise<string | null> {
  try {
    const trimmed = name.trim();
    if (trimmed !== "" && trimmed !== tag.name) await IpcClient.tagRename(tag.id, trimmed);
    let target: string | null;
    if (groupChoice === "") target = null;
    else if (groupChoice === NEW_GROUP) {
      target = newGroupName.trim() === "" ? tag.groupId : (await IpcClient.tagGroupCreate(newGroupName)).id;
    } else target = groupChoice;
    if (target !== tag.groupId) await IpcClient.tagSetGroup(tag.id, target);
  } catch (err) {
    return errorText(err);
  }
  await TagStore.load();
  await ItemsStore.reload();
  return null;
}

/** Asks first; "cancelled" when the answer was not Yes. */
export async function mergeTag(tag: TagWithCount, target: TagWithCount): Promise<string | null | "cancelled"> {
  const yes = await askBeforeIrreversible(
    `タグ「${tag.name}」を「${target.name}」に統合しますか?\n「${tag.name}」の付与はすべて付け替えられ、タグ自体は削除されます。`,
    "タグの統合",
  );
  if (!yes) return "cancelled";
  try {
    await IpcClient.tagMerge(tag.id, target.id);
  } catch (err) {
    return errorText(err);
  }
  await TagStore.load();
  await ItemsStore.tagMerged(tag.id, target.id);
  return null;
}

export async function deleteTag(tag: TagWithCount): Promise<string | null | "cancelled"> {
  const yes = await askBeforeIrreversible(
    `タグ「${tag.name}」を削除しますか?\n${tag.itemCount} 件のアイテムから外れます (アイテム自体は消えません)。`,
    "タグの削除",
  );
  if (!yes) return "cancelled";
  try {
    await IpcClient.tagDelete(tag.id);
  } catch (err) {
    return errorText(err);
  }
  await TagStore.load();
  await ItemsStore.tagDeleted(tag.id);
  return null;
}

export async function saveGroup(group: TagGroup, name: string, color: string | null): Promise<string | null> {
  try {
    const trimmed = name.trim();
    if (trimmed !== "" && trimmed !== group.name) await IpcClient.tagGroupRename(group.id, trimmed);
    if (color !== group.color) await IpcClient.tagGroupSetColor(group.id, color);
  } catch (err) {
    return errorText(err);
  }
  await TagStore.load();
  return null;
}

export async function dissolveGroup(group: TagGroup): Promise<string | null | "cancelled"> {
  const n = TagStore.tags.filter((t) => t.groupId === group.id).length;
  const yes = await askBeforeIrreversible(
    `グループ「${group.name}」を解散しますか?\n所属する ${n} 個のタグは未分類に戻ります (タグ自体は消えません)。`,
    "グループの解散",
  );
  if (!yes) return "cancelled";
  try {
    await IpcClient.tagGroupDelete(group.id);
  } catch (err) {
    return errorText(err);
  }
  await TagStore.load();
  return null;
}
