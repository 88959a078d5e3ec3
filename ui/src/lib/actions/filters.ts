// Choosing what the views show: a section, a tag of the filter, a smart filter (and keeping the
// saved ones), the items that link to one. Choices from the sidebar first close the open note.

import { host } from "../host";
import { errorText } from "../ipc/errors";
import type { ItemView, SmartFilter } from "../ipc/types";
import { ItemsStore, type Section } from "../stores/items.svelte";
import { NoteEditorStore } from "../stores/noteEditor.svelte";
import { SelectionStore } from "../stores/selection.svelte";
import { SmartFilterStore } from "../stores/smartFilters.svelte";
import { leaveEditor } from "./library";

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
  await SmartFilterStore.toggle(filter);
}

export async function chooseTag(tagId: string): Promise<void> {
  if (!(await leaveEditor())) return;
  await ItemsStore.toggleTagFilter(tagId);
}

export async function deleteSmartFilter(filter: SmartFilter): Promise<void> {
  const yes = await host().dialog.ask(`スマートフィルタ「${filter.name}」を削除しますか?`, {
    title: "スマートフィルタの削除",
    kind: "warning",
  });
  if (yes !== true) return;
  try {
    await SmartFilterStore.remove(filter.id);
  } catch (err) {
    ItemsStore.showNotice(errorText(err));
  }
}

export async function renameSmartFilter(id: string, name: string): Promise<void> {
  try {
    await SmartFilterStore.rename(id, name);
  } catch (err) {
    ItemsStore.showNotice(errorText(err));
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
