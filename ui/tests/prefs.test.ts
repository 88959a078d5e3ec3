import { describe, it, expect, beforeEach } from "vitest";
import { readThemeMode, ThemeStore } from "../src/lib/stores/theme.svelte";
import { readImportOptions, ImportOptionsStore } from "../src/lib/stores/importOptions.svelte";
import { normalizeExtension, OpenWithRules, readOpenWithRules } from "../src/lib/stores/openWith.svelte";
import { readCollapsed, TagStore } from "../src/lib/stores/tags.svelte";

beforeEach(() => localStorage.clear());

describe("stored preferences", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["Dark", "system"],
    ["", "system"],
    [null, "system"],
  ])("theme %j reads as %s", (stored, mode) => {
    if (stored !== null) localStorage.setItem("tamsorel-theme", stored);
    expect(readThemeMode()).toBe(mode);
  });

  it("theme set stores plain text and system removes the root attribute", () => {
    ThemeStore.set("dark");
    expect(localStorage.getItem("tamsorel-theme")).toBe("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    ThemeStore.set("system");
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
  });

  it("import options lay the stored object over the defaults; bad JSON gives the defaults", () => {
    localStorage.setItem("tamsorel-import-dates", '{"exifToCreated":true}');
    expect(readImportOptions()).toEqual({ exifToModified: false, exifToCreated: true });
    localStorage.setItem("tamsorel-import-dates", "{oops");
    expect(readImportOptions()).toEqual({ exifToModified: false, exifToCreated: false });
    ImportOptionsStore.setExifToModified(true);
    expect(JSON.parse(localStorage.getItem("tamsorel-import-dates")!)).toMatchObject({ exifToModified: true });
  });

  it("open-with rules: a stored object replaces the defaults; extensions are normalised", () => {
    expect(readOpenWithRules()).toEqual({ md: { type: "internal" }, markdown: { type: "internal" } });
    localStorage.setItem("tamsorel-open-with", '{"txt":{"type":"internal"}}');
    expect(readOpenWithRules()).toEqual({ txt: { type: "internal" } });
    expect(normalizeExtension("  ..TXT ")).toBe("txt");
    expect(normalizeExtension("...")).toBe("");

    const before = { ...OpenWithRules.rules };
    OpenWithRules.setRule("...", { type: "internal" });
    expect(OpenWithRules.rules).toEqual(before);
    OpenWithRules.setRule(" .PDF", { type: "app", path: "/usr/bin/evince", name: "evince" });
    expect(OpenWithRules.handlerFor("pdf")).toEqual({ type: "app", path: "/usr/bin/evince", name: "evince" });
    expect(OpenWithRules.handlerFor("zip")).toEqual({ type: "os-default" });
    expect(OpenWithRules.entries.map(([ext]) => ext)).toEqual(["markdown", "md", "pdf"]);
    OpenWithRules.removeRule("PDF");
    expect(JSON.parse(localStorage.getItem("tamsorel-open-with")!)).not.toHaveProperty("pdf");
  });

  it("collapsed groups keep only texts and are stored in insertion order", () => {
    localStorage.setItem("tamsorel-collapsed-groups", '["g1", 3, null, "__ungrouped__"]');
    expect(readCollapsed()).toEqual(["g1", "__ungrouped__"]);
    localStorage.setItem("tamsorel-collapsed-groups", '{"a":1}');
    expect(readCollapsed()).toEqual([]);
    TagStore.collapsed.clear();
    TagStore.toggleCollapsed("b");
    TagStore.toggleCollapsed("a");
    TagStore.toggleCollapsed("c");
    TagStore.toggleCollapsed("a");
    expect(localStorage.getItem("tamsorel-collapsed-groups")).toBe('["b","c"]');
  });
});
