// Behaviour shared by the grid and the list.

import { ItemsStore } from "../../stores/items.svelte";

/**
 * Asks for the next page whenever the loaded items do not reach past the visible area: a window
 * that shows a whole page without a scroll bar never gets a scroll event, so the page after it
 * would otherwise never load. Each list state is tried once, so a failing query is not repeated.
 * Nothing is asked for while the search is being typed or the first page's matches are counted.
 */
export function useRefill(wantsMore: () => boolean): void {
  let lastTried = "";
  $effect(() => {
    const n = ItemsStore.items.length;
    const key = `${n}:${ItemsStore.total}:${ItemsStore.items[0]?.id ?? ""}`;
    if (ItemsStore.loading || ItemsStore.typing || n >= ItemsStore.total || !wantsMore()) return;
    if (key === lastTried) return;
    lastTried = key;
    void ItemsStore.loadMore();
  });
}

/**
 * Scrolls to the item a jump asked for, once it is loaded and the view is measured
 * (`scrollToIndex` returns false while it cannot scroll yet).
 */
export function useRevealRequests(scrollToIndex: (index: number) => boolean): void {
  $effect(() => {
    const request = ItemsStore.revealRequest;
    if (!request) return;
    void ItemsStore.items.length; // re-run when more items arrive
    const index = ItemsStore.indexOf(request.id);
    if (index < 0) return;
    if (scrollToIndex(index)) ItemsStore.revealRequest = null;
  });
}
