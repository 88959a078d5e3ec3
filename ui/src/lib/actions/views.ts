// What the calendar and the map ask for, and placing items on the map or taking them off it.

import type { DateBasis } from "../calendar";
import { monthRange } from "../calendar";
import { IpcClient } from "../ipc/client";
import type { ItemFilter, ItemView } from "../ipc/types";
import { ItemsStore } from "../stores/items.svelte";
import { NoticeStore } from "../stores/notice.svelte";
import { succeeded } from "./notify";

/** The month's items of the filter by the chosen date (at most 1000, newest first); rejects on failure. */
export async function itemsOfMonth(filter: ItemFilter, basis: DateBasis, year: number, month: number): Promise<ItemView[]> {
  const { from, to } = monthRange(year, month);
  const f: ItemFilter =
    basis === "created" ? { ...filter, createdFrom: from, createdTo: to } : { ...filter, modifiedFrom: from, modifiedTo: to };
  const page = await IpcClient.itemsQuery(f, basis === "created" ? "createdDesc" : "modifiedDesc", 1000, 0);
  return page.items;
}

/** The located items of the current filter, focus included; rejects on failure. */
export function locatedItems(): Promise<ItemView[]> {
  return IpcClient.itemsLocations(ItemsStore.filter(true));
}

export async function removePosition(item: ItemView): Promise<void> {
  if (!(await succeeded(() => IpcClient.itemSetLocation(item.id, null, null)))) return;
  NoticeStore.showBrief(`「${item.displayName}」の位置情報を削除しました`);
  await ItemsStore.reload();
}

/** Puts the items at the point one after another; the first failure stops there. */
export async function placeItems(ids: string[], lat: number, lng: number): Promise<void> {
  for (const id of ids) {
    if (!(await succeeded(() => IpcClient.itemSetLocation(id, lat, lng)))) {
      await ItemsStore.reload();
      return;
    }
  }
  NoticeStore.showBrief(`${ids.length} 件に位置情報を設定しました`);
  await ItemsStore.reload();
}
