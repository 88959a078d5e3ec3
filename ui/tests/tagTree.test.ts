import { describe, it, expect } from "vitest";
import { buildTagTree, isExpanded, UNGROUPED } from "../src/lib/tagTree";
import { GROUP_PALETTE } from "../src/lib/groupColors";
import { rowTops, visibleRows } from "../src/lib/virtualRows";

const tag = (id: string, name: string, groupId: string | null = null) => ({
  id,
  name,
  groupId,
  sortOrder: 0,
  lastUsedAt: 0,
  itemCount: 1,
});
const group = (id: string, name: string, color: string | null = null) => ({ id, name, color, sortOrder: 0 });

describe("tag tree", () => {
  const tags = [tag("t1", "Abc", "g2"), tag("t2", "zeta"), tag("t3", "cab", "g1"), tag("t4", "xyz", "g1")];
  const groups = [group("g1", "One", "#E06C6C"), group("g2", "Two"), group("g3", "Empty")];

  it("is a flat list in tag order without groups", () => {
    const tree = buildTagTree(tags, [], "");
    expect(tree).toEqual({ flat: true, tags });
    expect(buildTagTree(tags, [], " AB ")).toEqual({ flat: true, tags: [tags[0], tags[2]] });
  });

  it("lists every group in group order, tags in tag order, ungrouped last", () => {
    const tree = buildTagTree(tags, groups, "");
    if (tree.flat) throw new Error("grouped expected");
    expect(tree.groups.map((g) => [g.key, g.tags.map((t) => t.id)])).toEqual([
      ["g1", ["t3", "t4"]],
      ["g2", ["t1"]],
      ["g3", []],
      [UNGROUPED, ["t2"]],
    ]);
    expect(tree.groups[0].color).toBe("#E06C6C");
    expect(tree.groups[3].name).toBe("未分類");
  });

  it("with a search keeps only groups with a match, in any case, and no empty 未分類", () => {
    const tree = buildTagTree(tags, groups, "AB");
    if (tree.flat) throw new Error("grouped expected");
    expect(tree.groups.map((g) => [g.key, g.tags.map((t) => t.id)])).toEqual([
      ["g1", ["t3"]],
      ["g2", ["t1"]],
    ]);
  });

  it("has no 未分類 header when every tag has a group; a tag of an unknown group counts as ungrouped", () => {
    const t = buildTagTree([tag("a", "a", "g1")], groups, "");
    expect(!t.flat && t.groups.some((g) => g.key === UNGROUPED)).toBe(false);
    const u = buildTagTree([tag("a", "a", "gone")], groups, "");
    expect(!u.flat && u.groups.at(-1)?.tags.map((x) => x.id)).toEqual(["a"]);
  });

  it("draws headers expanded while searching, else by the collapsed set", () => {
    const collapsed = new Set(["g1", UNGROUPED]);
    expect(isExpanded("g1", "", collapsed)).toBe(false);
    expect(isExpanded(UNGROUPED, "", collapsed)).toBe(false);
    expect(isExpanded("g2", "", collapsed)).toBe(true);
    expect(isExpanded("g1", "x", collapsed)).toBe(true);
    expect(isExpanded("g1", "   ", collapsed)).toBe(false);
  });
});

describe("group colours", () => {
  it("are eight upper-case hex colours, sent exactly as written", () => {
    expect(GROUP_PALETTE).toHaveLength(8);
    for (const c of GROUP_PALETTE) expect(c).toMatch(/^#[0-9A-F]{6}$/);
  });
});

describe("rows in view", () => {
  // heights 31, 30, 30, 31, 30: tops 0, 31, 61, 91, 122; total 152
  const win = rowTops([31, 30, 30, 31, 30]);

  it.each([
    // S, H, overscan, first, end
    [0, 40, 0, 0, 2],
    [31, 30, 0, 1, 2],
    [60, 2, 0, 1, 3],
    [91, 1000, 0, 3, 5],
    [5000, 100, 1, 3, 5],
    [61, 30, 1, 1, 4],
  ])("offset %d, height %d, overscan %d: rows %d..%d", (S, H, overscan, first, end) => {
    expect(visibleRows(win, S, H, overscan)).toEqual({ first, end });
  });

  it("is empty without rows, and the total height is the sum", () => {
    expect(win.height).toBe(152);
    expect(visibleRows(rowTops([]), 0, 500, 10)).toEqual({ first: 0, end: 0 });
  });
});
