// What the inspector's fields commit: the name and the position of one or several items.

import { IpcClient } from "../../ipc/client";
import { errorText } from "../../ipc/errors";
import type { ItemView } from "../../ipc/types";
import { POSITION_FORMAT_ERROR, parsePosition } from "../../position";
import { ItemsStore } from "../../stores/items.svelte";

/** Renames the item; the text to show afterwards (the stored name on a failure or no change). */
export async function commitName(item: ItemView | null, text: string): Promise<string | null> {
  if (!item || text.trim() === "" || text === item.displayName) return item?.displayName ?? null;
  try {
    await IpcClient.itemRename(item.id, text);
  } catch (err) {
    ItemsStore.showNotice(errorText(err));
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
      ItemsStore.showNotice(POSITION_FORMAT_ERROR);
      return stored;
    }
    lat = pair.latitude;
    lng = pair.longitude;
  }
  try {
    if (bulk) await IpcClient.itemsSetLocation(ids, lat, lng);
    else await IpcClient.itemSetLocation(ids[0], lat, lng);
  } catch (err) {
    ItemsStore.showNotice(errorText(err));
    return stored;
  }
  await ItemsStore.reload();
  return null;
}
