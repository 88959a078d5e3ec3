// Month and day arithmetic of the calendar view, in local time.

import type { ItemView } from "./ipc/types";

export type DateBasis = "created" | "modified";

export const WEEKDAY_LABELS = ["日", "月", "火", "水", "木", "金", "土"];

const seconds = (d: Date) => Math.floor(d.getTime() / 1000);

/** Local midnight of the month's first day to that of the next month, as Unix seconds. `month` is 1-12. */
export function monthRange(year: number, month: number): { from: number; to: number } {
  return { from: seconds(new Date(year, month - 1, 1)), to: seconds(new Date(year, month, 1)) };
}

/** Local midnight of the day to that of the next day (23 or 25 hours on a clock change). */
export function dayRange(year: number, month: number, day: number): { from: number; to: number } {
  return { from: seconds(new Date(year, month - 1, day)), to: seconds(new Date(year, month - 1, day + 1)) };
}

export function daysInMonth(year: number, month: number): number {
  return new Date(year, month, 0).getDate();
}

/** Weekday of the month's first day, Sunday = 0. */
export function firstWeekday(year: number, month: number): number {
  return new Date(year, month - 1, 1).getDay();
}

export function shiftMonth(year: number, month: number, delta: number): { year: number; month: number } {
  const d = new Date(year, month - 1 + delta, 1);
  return { year: d.getFullYear(), month: d.getMonth() + 1 };
}

export function basisTime(item: ItemView, basis: DateBasis): number {
  return basis === "created" ? item.createdAt : item.modifiedAt;
}

/** The items grouped by the local day of the month of their basis time, each in the given order. */
export function itemsByDay(items: ItemView[], basis: DateBasis): Map<number, ItemView[]> {
  const out = new Map<number, ItemView[]>();
  for (const item of items) {
    const day = new Date(basisTime(item, basis) * 1000).getDate();
    const list = out.get(day);
    if (list) list.push(item);
    else out.set(day, [item]);
  }
  return out;
}

/** Hours and minutes, two digits each. */
export function formatTimeOfDay(secs: number): string {
  return new Date(secs * 1000).toLocaleTimeString("ja-JP", { hour: "2-digit", minute: "2-digit" });
}
