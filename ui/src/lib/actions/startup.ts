// What a freshly mounted layout asks the native side for, in the order that shows the grid soonest,
// and what it listens to while it is shown: the item events, the drops and the window's focus.

import { host } from "../host";
import type { DragDropEvent, Unlisten } from "../host-types";
import { IpcClient } from "../ipc/client";
import { ItemsStore } from "../stores/items.svelte";
import { SmartFilterStore } from "../stores/smartFilters.svelte";
import { TagStore } from "../stores/tags.svelte";
import { importPaths } from "./items";
import { offerKeptTexts } from "./keptTexts";
import { followOpenNote, tellCopiesKeptOnClose } from "./notes";

export interface LayoutStart {
  /** Settles once the first page of items has arrived (or failed). */
  firstPage: Promise<void>;
  /** Settles once the tag and smart filter lists have been asked for and arrived. */
  lists: Promise<void>;
  /** Stops listening; the layout is gone. Nothing more is sent for it. */
  stop: () => void;
}

/**
 * Listens for "thumbnail:ready" and "items:refreshed", then asks for the first page. A stop while
 * the listeners are being registered removes them as soon as they are.
 */
function listenAndLoad(stopped: () => boolean, keep: (off: Unlisten) => void): Promise<void> {
  return (async () => {
    const offThumb = await host().listen("thumbnail:ready", (e) => ItemsStore.refreshItem(e.payload?.itemId));
    const offRefreshed = await host().listen("items:refreshed", () => {
      void ItemsStore.reload();
      void followOpenNote();
    });
    keep(() => {
      offThumb();
      offRefreshed();
    });
    if (!stopped()) await ItemsStore.reload();
  })();
}

/**
 * Starts the item query, then the tag and smart filter lists; once the first page is there, the
 * notice names the conflict copies made while the program last closed the library, and the texts
 * it refused that were kept outside it are offered back. Commands run one after another on
 * the native side, so the lists (the tag counts visit every item-tag row) are sent only after the
 * first page has come back. Once stopped, nothing more is sent.
 */
export function startLayout(): LayoutStart {
  let stopped = false;
  const offs: Unlisten[] = [];
  const keep = (off: Unlisten) => {
    if (stopped) off();
    else offs.push(off);
  };
  const firstPage = listenAndLoad(() => stopped, keep).catch(() => {});
  void firstPage.then(() => {
    if (stopped) return;
    tellCopiesKeptOnClose();
    void offerKeptTexts();
  });
  const lists = firstPage.then(async () => {
    if (stopped) return;
    await Promise.all([TagStore.load(), SmartFilterStore.load()]);
  });
  return {
    firstPage,
    lists,
    stop: () => {
      stopped = true;
      for (const off of offs.splice(0)) off();
    },
  };
}

/**
 * Files dragged over the window: `dragging` says whether the drop overlay shows; a drop imports
 * the paths. Returns the stop; a stop before the native side answered ends the watch once it does.
 */
export function watchDrops(dragging: (shown: boolean) => void): () => void {
  let stopped = false;
  let off: Unlisten | null = null;
  const onDragDrop = (e: DragDropEvent) => {
    if (e.type === "over") dragging(true);
    else if (e.type === "drop") {
      dragging(false);
      void importPaths(e.paths);
    } else dragging(false);
  };
  host()
    .onDragDrop(onDragDrop)
    .then((unlisten) => {
      if (stopped) unlisten();
      else off = unlisten;
    })
    .catch(() => {});
  return () => {
    stopped = true;
    off?.();
    off = null;
  };
}

/**
 * The refresh when the window gets the focus: re-reads files changed behind the program's back and
 * reloads when there were any, and shows the open note's file as it now is. It waits for the first
 * page, so it never delays the first query. Failures are ignored.
 */
export async function refreshOnFocus(start: LayoutStart): Promise<void> {
  await start.firstPage;
  try {
    const changed = await IpcClient.itemsRefreshExternal();
    if (typeof changed === "number" && changed > 0) await ItemsStore.reload();
  } catch {
    // the refresh on focus never reports
  }
  await followOpenNote();
}
