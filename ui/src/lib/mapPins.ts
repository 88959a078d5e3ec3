// Settings and colours of the map view's markers.

import type { ItemView, TagWithCount } from "./ipc/types";

/** The raster tile server (z/x/y scheme) and its attribution. */
export const TILE_SETTING = {
  url: "https://tile.openstreetmap.org/",
  provider: "OpenStreetMap",
  attributionUrl: "https://www.openstreetmap.org/copyright",
};

export const MAP_CENTER: [number, number] = [36.5, 137.8];
export const MAP_ZOOM = 5;
export const TILE_MAX_ZOOM = 19;
export const FIT_MAX_ZOOM = 13;
export const FIT_PAD = 0.2;

export function tileUrlTemplate(base: string = TILE_SETTING.url): string {
  return `${base}{z}/{x}/{y}.png`;
}

/** The attribution; the link opens in the system browser (target _blank), never in the window. */
export function attributionHtml(setting = TILE_SETTING): string {
  const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/"/g, "&quot;");
  return `© <a href="${esc(setting.attributionUrl)}" target="_blank" rel="noopener noreferrer">${esc(setting.provider)}</a>`;
}

/** The colour of the first of the item's tags whose group has one, else the fallback. */
export function pinColor(
  item: Pick<ItemView, "tagIds">,
  tagById: (id: string) => TagWithCount | undefined,
  colorOfTag: (tag: { groupId: string | null }) => string | null,
  fallback: string,
): string {
  for (const id of item.tagIds) {
    const tag = tagById(id);
    const color = tag ? colorOfTag(tag) : null;
    if (color) return color;
  }
  return fallback;
}

export function hasPosition(item: ItemView): item is ItemView & { latitude: number; longitude: number } {
  return item.latitude != null && item.longitude != null;
}

