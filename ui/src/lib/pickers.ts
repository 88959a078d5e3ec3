// The choices offered by the inspector's tag field and link pickers.

import type { ItemView, TagUsage, TagWithCount } from "./ipc/types";

/** Moves a highlighted row by delta, kept within the rows. */
export function moveHighlight(index: number, delta: number, rows: number): number {
  if (rows <= 0) return 0;
  return Math.max(0, Math.min(rows - 1, index + delta));
}

/** The items a link picker offers: none of the excluded ones, at most `limit`. */
export function linkSuggestions(items: ItemView[], exclude: Iterable<string>, limit = 10): ItemView[] {
  const skip = new Set(exclude);
  return items.filter((i) => !skip.has(i.id)).slice(0, limit);
}

export interface TagRows {
  candidates: TagWithCount[];
  /** The tag whose name is the typed text in any case. */
  exact: TagWithCount | undefined;
  canCreate: boolean;
  /** The trimmed typed text, the name a created tag gets. */
  createName: string;
}

/**
 * The rows of the tag field: the suggested tags without those every item already carries, then
 * whether a new tag of the typed name may be created (no tag has that name in any case).
 */
export function tagRows(
  suggested: TagWithCount[],
  allTags: TagWithCount[],
  usage: TagUsage[],
  itemCount: number,
  text: string,
): TagRows {
  const onAll = new Set(usage.filter((u) => u.count >= itemCount).map((u) => u.tagId));
  const candidates = suggested.filter((t) => !onAll.has(t.id));
  // In NFC, as the core stores tag names: a decomposed text finds the tag it looks like.
  const createName = text.trim().normalize("NFC");
  const lower = createName.toLowerCase();
  const exact = createName === "" ? undefined : allTags.find((t) => t.name.toLowerCase() === lower);
  return { candidates, exact, canCreate: createName !== "" && exact === undefined, createName };
}

/** True when the tag is on every one of the items. */
export function onEveryItem(usage: TagUsage[], tagId: string, itemCount: number): boolean {
  return usage.some((u) => u.tagId === tagId && u.count >= itemCount);
}
