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
  const q = filterText.trim().toLowerCase();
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
