// What a freshly mounted layout asks the native side for, in the order that shows the grid soonest.

import { IpcClient } from "../../ipc/client";
import { ItemsStore } from "../../stores/items.svelte";
import { SmartFilterStore } from "../../stores/smartFilters.svelte";
import { TagStore } from "../../stores/tags.svelte";

export interface LayoutStart {
  /** Settles once the first page of items has arrived (or failed). */
  firstPage: Promise<void>;
  /** Settles once the tag and smart filter lists have been asked for and arrived. */
  lists: Promise<void>;
}

/**
 * Starts the item query, then the tag and smart filter lists. Commands run one after another on
 * the native side, so the lists (the tag counts visit every item-tag row) are sent only after the
 * first page has come back. `live` is false once the layout is gone; nothing is sent then.
 */
export function startLayout(live: () => boolean): LayoutStart {
  const firstPage = ItemsStore.setup().catch(() => {});
  const lists = firstPage.then(async () => {
    if (!live()) return;
    await Promise.all([TagStore.load(), SmartFilterStore.load()]);
  });
  return { firstPage, lists };
}

/**
 * The refresh when the window gets the focus: re-reads files changed behind the program's back and
 * reloads when there were any. It waits for the first page, so it never delays the first query.
 * Failures are ignored.
 */
export async function refreshOnFocus(start: LayoutStart): Promise<void> {
  await start.firstPage;
  try {
    const changed = await IpcClient.itemsRefreshExternal();
    if (typeof changed === "number" && changed > 0) await ItemsStore.reload();
  } catch {
    // the refresh on focus never reports
  }
}
