import { describe, it, expect, afterEach } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import CutName from "../src/lib/components/common/CutName.svelte";
import { KEPT_END, nameParts } from "../src/lib/cutName";

describe("where a long name is cut", () => {
  it.each<[string, string, string]>([
    // a series told apart only by its end keeps that end
    ["京都_紅葉_20261214_0123", "京都_紅葉_20261", "214_0123"],
    ["大阪_駅_20260818_101530", "大阪_駅_2026081", "8_101530"],
    // short enough to be told apart by its start: never cut in two
    ["写真", "写真", ""],
    ["a".repeat(2 * KEPT_END), "a".repeat(2 * KEPT_END), ""],
    // an emoji (two UTF-16 units) is never split
    ["旅行メモ" + "🍙".repeat(14), "旅行メモ" + "🍙".repeat(6), "🍙".repeat(8)],
    // what the user sees as one character is never split: a joined family, flags, a kana and its
    // combining voiced mark (names from systems that store them decomposed)
    ["家族の写真_" + "👨‍👩‍👧".repeat(12), "家族の写真_" + "👨‍👩‍👧".repeat(4), "👨‍👩‍👧".repeat(8)],
    ["旗_" + "🇯🇵".repeat(20), "旗_" + "🇯🇵".repeat(12), "🇯🇵".repeat(8)],
    ["か\u3099".repeat(20), "か\u3099".repeat(12), "か\u3099".repeat(8)],
  ])("%s", (name, head, tail) => {
    expect(nameParts(name)).toEqual({ head, tail });
  });
});

describe("CutName", () => {
  let mounted: Record<string, any> | null = null;
  const target = document.createElement("div");
  afterEach(() => {
    if (mounted) unmount(mounted);
    mounted = null;
    target.remove();
  });

  it("draws the end apart from the part that gives way, the whole name as tooltip and text", () => {
    document.body.appendChild(target);
    mounted = mount(CutName, { target, props: { name: "京都_紅葉_20261214_0456", class: "label" } });
    flushSync();
    const el = target.querySelector(".label") as HTMLElement;
    expect(el.title).toBe("京都_紅葉_20261214_0456");
    expect(el.textContent).toBe("京都_紅葉_20261214_0456");
    expect(el.querySelector(".tail")!.textContent).toBe("214_0456");
  });
});
