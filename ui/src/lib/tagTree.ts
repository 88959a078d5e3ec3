// The sidebar's tag tree: the tags arranged under their groups, narrowed by the tag search.

import type { TagGroup, TagWithCount } from "./ipc/types";

export const UNGROUPED = "__ungrouped__";
export const UNGROUPED_LABEL = "未分類";

export interface TreeGroup {
  key: string;
  name: string;
  color: string | null;
  /** The group record, absent for the tags without a group. */
  group: TagGroup | null;
  tags: TagWithCount[];
}

export type TagTree = { flat: true; tags: TagWithCount[] } | { flat: false; groups: TreeGroup[] };

/**
 * Builds the tree. Without any group it is a flat list; otherwise every group in list order (with a
 * search only those with a matching tag), then the ungrouped matching tags when there are any.
 */
export function buildTagTree(tags: TagWithCount[], groups: TagGroup[], filterText: string): TagTree {
  const q = filterText.trim().normalize("NFC").toLowerCase();
  const matching = tags.filter((t) => q === "" || t.name.toLowerCase().includes(q));
  if (groups.length === 0) return { flat: true, tags: matching };
  const known = new Set(groups.map((g) => g.id));
  const out: TreeGroup[] = [];
  for (const g of groups) {
    const inGroup = matching.filter((t) => t.groupId === g.id);
    if (q !== "" && inGroup.length === 0) continue;
    out.push({ key: g.id, name: g.name, color: g.color, group: g, tags: inGroup });
  }
  // A tag whose group is not in the list (it was dissolved meanwhile) is shown as ungrouped.
  const ungrouped = matching.filter((t) => t.groupId == null || !known.has(t.groupId));
  if (ungrouped.length > 0) out.push({ key: UNGROUPED, name: UNGROUPED_LABEL, color: null, group: null, tags: ungrouped });
  return { flat: false, groups: out };
}

/** A header is drawn expanded while the search is not empty or its key is not collapsed. */
export function isExpanded(key: string, filterText: string, collapsed: { has(k: string): boolean }): boolean {
  return filterText.trim() !== "" || !collapsed.has(key);
}

/** One drawn line of the tree: the "タグ" heading of a flat tree, a group header or a tag entry. */
export type TreeRow =
  | { kind: "heading"; key: string }
  | { kind: "group"; key: string; group: TreeGroup; expanded: boolean }
  | { kind: "tag"; key: string; tag: TagWithCount };

/** The tree as the lines it draws, top to bottom; the tags of collapsed headers are left out. */
export function treeRows(tree: TagTree, filterText: string, collapsed: { has(k: string): boolean }): TreeRow[] {
  const rows: TreeRow[] = [];
  const addTags = (tags: TagWithCount[]) => {
    for (const tag of tags) rows.push({ kind: "tag", key: `t:${tag.id}`, tag });
  };
  if (tree.flat) {
    rows.push({ kind: "heading", key: "heading" });
    addTags(tree.tags);
    return rows;
  }
  for (const group of tree.groups) {
    const expanded = isExpanded(group.key, filterText, collapsed);
    rows.push({ kind: "group", key: `g:${group.key}`, group, expanded });
    if (expanded) addTags(group.tags);
  }
  return rows;
}
