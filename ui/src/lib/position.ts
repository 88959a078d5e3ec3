// The shown and typed forms of a geographic position.

export const POSITION_FORMAT_ERROR = "位置情報は「緯度, 経度」の形式で入力してください";

interface Located {
  latitude: number | null;
  longitude: number | null;
}

/** Six decimals each, joined by a comma and a blank; empty without a full position. */
export function positionText(item: Located | null | undefined): string {
  if (!item || item.latitude == null || item.longitude == null) return "";
  return `${item.latitude.toFixed(6)}, ${item.longitude.toFixed(6)}`;
}

/** The first item's position when all have exactly the same one, else empty. */
export function commonPositionText(items: Located[]): string {
  if (items.length === 0) return "";
  const first = items[0];
  if (first.latitude == null || first.longitude == null) return "";
  const same = items.every((i) => i.latitude === first.latitude && i.longitude === first.longitude);
  return same ? positionText(first) : "";
}

const NUM = String.raw`-?\d+(?:\.\d+)?`;
const PAIR = new RegExp(String.raw`^\s*(${NUM})\s*(?:,|、|\s)\s*(${NUM})\s*$`);

/** The latitude and longitude of a typed pair, or null when the text is not one. */
export function parsePosition(text: string): { latitude: number; longitude: number } | null {
  const m = PAIR.exec(text);
  if (!m) return null;
  return { latitude: Number(m[1]), longitude: Number(m[2]) };
}

/** "{n} B", then KB and MB with one decimal, GB with two. */
export function formatItemSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1073741824) return `${(bytes / 1048576).toFixed(1)} MB`;
  return `${(bytes / 1073741824).toFixed(2)} GB`;
}
