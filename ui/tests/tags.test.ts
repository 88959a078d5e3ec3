import { describe, it, expect, beforeEach } from "vitest";
import { TagStore } from "../src/lib/stores/tags.svelte";
import { FakeHost, installFakeHost } from "./fakeHost";

let h: FakeHost;
const tag = (id: string, name: string, lastUsedAt: number, groupId: string | null = null) => ({
  id,
  name,
  groupId,
  sortOrder: 0,
  lastUsedAt,
  itemCount: 0,
});

beforeEach(() => {
  h = installFakeHost();
  TagStore.clear();
});

describe("TagStore", () => {
  it("suggests recent tags first, prefix matches before inner matches", () => {
    TagStore.tags = [tag("1", "cat", 5), tag("2", "Concat", 9), tag("3", "dog", 7), tag("4", "catalog", 1), tag("5", "bobcat", 5)];
    expect(TagStore.suggest("").map((t) => t.name)).toEqual(["Concat", "dog", "bobcat", "cat", "catalog"]);
    expect(TagStore.suggest(" CAT ").map((t) => t.name)).toEqual(["cat", "catalog", "Concat", "bobcat"]);
    expect(TagStore.suggest("cat", 2).map((t) => t.name)).toEqual(["cat", "catalog"]);
  });

  it("load replaces both lists only when both replies arrive", async () => {
    h.on("tags_list", [tag("1", "a", 0)]).on("tag_groups_list", [{ id: "g", name: "G", color: "#E06C6C", sortOrder: 0 }]);
    await TagStore.load();
    expect(TagStore.tags).toHaveLength(1);
    h.on("tags_list", [tag("1", "a", 0), tag("2", "b", 0)]).on("tag_groups_list", () => Promise.reject({ code: "db", message: "x" }));
    await TagStore.load();
    expect(TagStore.tags).toHaveLength(1);
    expect(TagStore.groups).toHaveLength(1);
  });

  it("gives a tag the colour of its group", () => {
    TagStore.groups = [
      { id: "g1", name: "G1", color: "#8FC96D", sortOrder: 0 },
      { id: "g2", name: "G2", color: null, sortOrder: 1 },
    ];
    expect(TagStore.colorOfTag(tag("a", "a", 0, "g1"))).toBe("#8FC96D");
    expect(TagStore.colorOfTag(tag("b", "b", 0, "g2"))).toBeNull();
    expect(TagStore.colorOfTag(tag("c", "c", 0, "missing"))).toBeNull();
    expect(TagStore.colorOfTag(tag("d", "d", 0))).toBeNull();
    expect(TagStore.colorOfTag(undefined)).toBeNull();
  });

  it("matches the sidebar search case-insensitively after trimming", () => {
    TagStore.filterText = "  Ca ";
    expect(TagStore.matchesFilter({ name: "Cats" })).toBe(true);
    expect(TagStore.matchesFilter({ name: "dog" })).toBe(false);
    TagStore.filterText = "\u30DB\u309Aスター"; // pasted decomposed
    expect(TagStore.matchesFilter({ name: "ポスター展" })).toBe(true);
  });
});
