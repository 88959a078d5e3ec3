// What the preview overlay shows for an item.

import { assetSrc, thumbSrc } from "./assets";
import type { ItemView } from "./ipc/types";

/** Picture formats the web view cannot draw; their thumbnail stands in. */
const UNDRAWABLE_EXTS = new Set(["tif", "tiff", "heic", "heif"]);

/** The preview item: the open note, else the focused item, else the first selected in list order. */
export function previewItem(
  note: ItemView | null,
  items: ItemView[],
  focusedId: string | null,
  selected: { has(id: string): boolean },
): ItemView | null {
  if (note) return note;
  if (focusedId) {
    const focused = items.find((i) => i.id === focusedId);
    if (focused) return focused;
  }
  return items.find((i) => selected.has(i.id)) ?? null;
}

/** The stored file of an item, joined with "/" on every platform. */
export function storedFilePath(libraryPath: string, item: ItemView): string {
  const folder = item.trashedAt == null ? "files" : "trash";
  return `${libraryPath}/${folder}/${item.id}/${item.fileName}`;
}

/**
 * The picture to show for an image item. The trash folder is outside what the page may load and
 * some formats never draw, so those show their thumbnail; null when there is nothing to draw.
 */
export function previewImageSrc(libraryPath: string | null, item: ItemView): string | null {
  if (!libraryPath) return null;
  if (item.trashedAt != null || UNDRAWABLE_EXTS.has(item.ext.toLowerCase())) return thumbSrc(item);
  return assetSrc(storedFilePath(libraryPath, item), item.modifiedAt);
}
