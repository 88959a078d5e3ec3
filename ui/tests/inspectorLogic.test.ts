import { describe, it, expect } from "vitest";
import { commonPositionText, formatItemSize, parsePosition, positionText } from "../src/lib/position";
import { linkSuggestions, moveHighlight, tagRows } from "../src/lib/pickers";
import { makeItem } from "./fakeHost";

describe("position text", () => {
  it.each([
    ["35.6812, 139.7671", [35.6812, 139.7671]],
    ["35.6812、139.7671", [35.6812, 139.7671]],
    ["35.6812 139.7671", [35.6812, 139.7671]],
    ["  -35,-139.5  ", [-35, -139.5]],
    ["35 ,139", [35, 139]],
  ])("accepts %j", (text, expected) => {
    expect(parsePosition(text)).toEqual({ latitude: expected[0], longitude: expected[1] });
  });

  it.each(["+35, 139", ".5, 139", "35., 139", "3e1, 139", "35,, 139", "35, 、139", "35", "", "a, b", "35, 139, 1"])(
    "refuses %j",
    (text) => {
      expect(parsePosition(text)).toBeNull();
    },
  );

  it("shows six decimals and the common position of several items", () => {
    const a = { latitude: 35.1, longitude: 139 };
    expect(positionText(a)).toBe("35.100000, 139.000000");
    expect(positionText({ latitude: 1, longitude: null })).toBe("");
    expect(commonPositionText([a, { ...a }])).toBe("35.100000, 139.000000");
    expect(commonPositionText([a, { latitude: 35.1, longitude: 139.0000001 }])).toBe("");
    expect(commonPositionText([{ latitude: null, longitude: null }, { latitude: null, longitude: null }])).toBe("");
  });
});

describe("item size", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [1073741823, "1024.0 MB"],
    [1073741824, "1.00 GB"],
  ])("%d bytes is %s", (bytes, text) => {
    expect(formatItemSize(bytes)).toBe(text);
  });
});

const tag = (id: string, name: string) => ({ id, name, groupId: null, sortOrder: 0, lastUsedAt: 0, itemCount: 2 });

describe("tag field rows", () => {
  const tags = [tag("a", "category"), tag("b", "Cat"), tag("c", "dog")];

  it("offers a tag two of three items carry, but not one on all of them", () => {
    const r = tagRows(tags, tags, [{ tagId: "a", count: 2 }, { tagId: "c", count: 3 }], 3, "");
    expect(r.candidates.map((t) => t.id)).toEqual(["a", "b"]);
    expect(r.canCreate).toBe(false);
  });

  it("creates only when no tag has the typed name in any case", () => {
    expect(tagRows([], tags, [], 1, "  CAT ")).toMatchObject({ canCreate: false, exact: tags[1] });
    expect(tagRows([tags[0]], tags, [], 1, " cate ")).toMatchObject({ canCreate: true, createName: "cate" });
    expect(tagRows([], tags, [], 1, "   ").canCreate).toBe(false);
  });

  it("takes a name typed decomposed as the tag it looks like", () => {
    const poster = { ...tags[0], id: "p", name: "ポスター" };
    const r = tagRows([], [...tags, poster], [], 1, " \u30DB\u309Aスター ");
    expect(r).toMatchObject({ canCreate: false, exact: poster, createName: "ポスター" });
  });

  it("keeps the highlight within the rows", () => {
    expect(moveHighlight(0, -1, 3)).toBe(0);
    expect(moveHighlight(2, 1, 3)).toBe(2);
    expect(moveHighlight(1, 1, 3)).toBe(2);
    expect(moveHighlight(5, 1, 0)).toBe(0);
  });
});

describe("link suggestions", () => {
  it("drops the excluded items and keeps at most ten", () => {
    const items = Array.from({ length: 15 }, (_, i) => makeItem({ id: `i${i}` }));
    const out = linkSuggestions(items, ["i0", "i3"]);
    expect(out.map((i) => i.id)).toEqual(["i1", "i2", "i4", "i5", "i6", "i7", "i8", "i9", "i10", "i11"]);
  });
});
