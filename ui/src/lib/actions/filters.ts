// Choosing what the views show: a section, a tag of the filter, a smart filter (and saving,
// renaming and deleting the saved ones), the items that link to one. Choices from the sidebar
// first close the open note.

import { IpcClient } from "../ipc/client";
import { errorText } from "../ipc/errors";
import type { ItemView, SmartFilter } from "../ipc/types";
import { ItemsStore, type Section } from "../stores/items.svelte";
import { NoticeStore } from "../stores/notice.svelte";
import { NoteEditorStore } from "../stores/noteEditor.svelte";
import { SelectionStore } from "../stores/selection.svelte";
import { parseSmartFilterQuery, SmartFilterStore } from "../stores/smartFilters.svelte";
import { leaveEditor } from "./library";
import { askBeforeIrreversible } from "./questions";

export interface SectionEntry {
  label: string;
  icon: string;
  section: Section;
}

export const SECTIONS: SectionEntry[] = [
  { label: "すべて", icon: "\u{1F5C2}", section: { type: "all" } },
  { label: "未タグ", icon: "\u{1F3F7}", section: { type: "untagged" } },
  { label: "ノート", icon: "\u{1F4DD}", section: { type: "kind", kind: "note" } },
  { label: "画像", icon: "\u{1F5BC}", section: { type: "kind", kind: "image" } },
  { label: "ドキュメント", icon: "\u{1F4C4}", section: { type: "kind", kind: "document" } },
  { label: "その他", icon: "\u{1F4E6}", section: { type: "kind", kind: "other" } },
  { label: "ゴミ箱", icon: "\u{1F5D1}", section: { type: "trash" } },
];

export function sameSection(a: Section, b: Section): boolean {
  if (a.type !== b.type) return false;
  return a.type !== "kind" || (b.type === "kind" && a.kind === b.kind);
}

export async function chooseSection(section: Section): Promise<void> {
  if (!(await leaveEditor())) return;
  ItemsStore.section = section;
  if (section.type === "untagged" || section.type === "trash") ItemsStore.filterTagIds.clear();
  SelectionStore.clear();
  await ItemsStore.reload();
}

export async function chooseSmartFilter(filter: SmartFilter): Promise<void> {
  if (!(await leaveEditor())) return;
  await toggleSmartFilter(filter);
}

/** Restores the saved filter's text, tags and section (the other keys are not restored). */
export function applySmartFilter(filter: SmartFilter): Promise<void> {
  const q = parseSmartFilterQuery(filter.query);
  if (!q) {
    NoticeStore.show(`「${filter.name}」の条件を読み取れません`);
    return Promise.resolve();
  }
  ItemsStore.searchText = typeof q.text === "string" ? q.text : "";
  ItemsStore.filterTagIds.clear();
  for (const id of Array.isArray(q.tagIds) ? q.tagIds : []) ItemsStore.filterTagIds.add(id);
  if (q.inTrash === true) ItemsStore.section = { type: "trash" };
  else if (q.untaggedOnly === true) ItemsStore.section = { type: "untagged" };
  else if (Array.isArray(q.kinds) && q.kinds.length === 1) ItemsStore.section = { type: "kind", kind: q.kinds[0] };
  else ItemsStore.section = { type: "all" };
  SelectionStore.clear();
  return ItemsStore.reload();
}

/** Applies the filter, or clears the filter when it is the active one. */
export function toggleSmartFilter(filter: SmartFilter): Promise<void> {
  if (!SmartFilterStore.isActive(filter)) return applySmartFilter(filter);
  ItemsStore.searchText = "";
  ItemsStore.filterTagIds.clear();
  ItemsStore.section = { type: "all" };
  SelectionStore.clear();
  return ItemsStore.reload();
}

/** Saves the current filter (its focus too) under the name, with a notice either way. */
export async function saveCurrentFilter(name: string): Promise<void> {
  try {
    await IpcClient.smartFilterCreate(name, JSON.stringify(ItemsStore.filter(true)));
    await SmartFilterStore.load();
    NoticeStore.showBrief(`スマートフィルタ「${name}」を保存しました`);
  } catch (err) {
    NoticeStore.show(errorText(err));
  }
}

export async function chooseTag(tagId: string): Promise<void> {
  if (!(await leaveEditor())) return;
  await ItemsStore.toggleTagFilter(tagId);
}

export async function deleteSmartFilter(filter: SmartFilter): Promise<void> {
  if (!(await askBeforeIrreversible(`スマートフィルタ「${filter.name}」を削除しますか?`, "スマートフィルタの削除"))) return;
  try {
    await IpcClient.smartFilterDelete(filter.id);
    await SmartFilterStore.load();
  } catch (err) {
    NoticeStore.show(errorText(err));
  }
}

export async function renameSmartFilter(id: string, name: string): Promise<void> {
  try {
    await IpcClient.smartFilterRename(id, name);
    await SmartFilterStore.load();
  } catch (err) {
    NoticeStore.show(errorText(err));
  }
}

/** Shows exactly the items that link to this one, all selected. */
export async function selectBacklinks(itemName: string, backlinks: ItemView[]): Promise<void> {
  if (backlinks.length === 0) return;
  if (NoteEditorStore.note && !(await NoteEditorStore.reset())) return;
  ItemsStore.section = { type: "all" };
  ItemsStore.searchText = "";
  ItemsStore.filterTagIds.clear();
  await ItemsStore.focusOn(`「${itemName}」のバックリンク`, { ids: backlinks.map((b) => b.id) });
}
