import { describe, it, expect, beforeEach } from "vitest";
import { SelectionStore } from "../src/lib/stores/selection.svelte";

const items = ["i0", "i1", "i2", "i3", "i4", "i5"].map((id) => ({ id }));
const order = { items, indexOf: (id: string | null | undefined) => items.findIndex((i) => i.id === id) };

beforeEach(() => {
  SelectionStore.clear();
  SelectionStore.focusedId = null;
});

describe("SelectionStore", () => {
  it("selects ranges from the focused item and falls back to one item without an anchor", () => {
    SelectionStore.selectRange("i3", order);
    expect([...SelectionStore.selected]).toEqual(["i3"]);
    expect(SelectionStore.focusedId).toBe("i3");
    SelectionStore.selectRange("i1", order);
    expect([...SelectionStore.selected].sort()).toEqual(["i1", "i2", "i3"]);
    expect(SelectionStore.focusedId).toBe("i3");
    SelectionStore.toggle("i5");
    expect(SelectionStore.focusedId).toBe("i5");
    expect(SelectionStore.selected.has("i5")).toBe(true);
    SelectionStore.toggle("i5");
    expect(SelectionStore.selected.has("i5")).toBe(false);
    SelectionStore.focusedId = "gone";
    SelectionStore.selectRange("i0", order);
    expect([...SelectionStore.selected]).toEqual(["i0"]);
    SelectionStore.selectAll(items);
    expect(SelectionStore.selected.size).toBe(6);
    expect(SelectionStore.focusedId).toBe("i0");
    SelectionStore.clear();
    expect(SelectionStore.selected.size).toBe(0);
    expect(SelectionStore.focusedId).toBe("i0");
  });

  it("keeps the selection order and drops ids that are no longer loaded", () => {
    SelectionStore.selectOnly("i4");
    SelectionStore.toggle("i1");
    SelectionStore.toggle("i2");
    SelectionStore.keepOnly((id) => id !== "i1");
    expect(SelectionStore.ids()).toEqual(["i4", "i2"]);
    expect(SelectionStore.focusedId).toBe("i2");
  });
});
