// Addresses under which the page loads stored files and thumbnails.

import { host } from "./host";
import type { ItemView } from "./ipc/types";
import { ItemsStore } from "./stores/items.svelte";

/** The asset address of a local file; `version` (ignored by the shell) defeats the image cache. */
export function assetSrc(path: string, version?: string | number): string {
  const src = host().convertFileSrc(path);
  return version === undefined ? src : `${src}?v=${encodeURIComponent(String(version))}`;
}

/**
 * The thumbnail address of an item. A thumbnail made again keeps its file name, so the address
 * carries the item's modification time and a counter bumped at every new thumbnail.
 */
export function thumbSrc(item: Pick<ItemView, "id" | "thumbPath" | "modifiedAt">): string | null {
  if (!item.thumbPath) return null;
  const bump = ItemsStore.thumbVersions.get(item.id) ?? 0;
  return assetSrc(item.thumbPath, `${item.modifiedAt}.${bump}`);
}
