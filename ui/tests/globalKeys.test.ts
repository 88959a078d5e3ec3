import { describe, it, expect, beforeEach, vi } from "vitest";
import { handleGlobalKey } from "../src/lib/components/shell/globalKeys";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { SelectionStore } from "../src/lib/stores/selection.svelte";
import { NoteEditorStore } from "../src/lib/stores/noteEditor.svelte";
import { QuickLookStore } from "../src/lib/stores/quickLook.svelte";
import { FakeHost, installFakeHost, makeItem, settle } from "./fakeHost";

let h: FakeHost;
const ctx = { paletteShown: () => false, showPalette: vi.fn(), focusSearch: vi.fn() };

function key(k: string, opts: KeyboardEventInit = {}, target?: HTMLElement): KeyboardEvent {
  const ev = new KeyboardEvent("keydown", { key: k, cancelable: true, bubbles: true, ...opts });
  if (target) Object.defineProperty(ev, "target", { value: target });
  handleGlobalKey(ev, ctx);
  return ev;
}

beforeEach(async () => {
  h = installFakeHost();
  h.on("note_write", null).on("items_query", { items: [], total: 0 });
  await NoteEditorStore.reset(true);
  QuickLookStore.close();
  LibrarySession.forgetLibraryState();
  SelectionStore.focusedId = null;
  ctx.showPalette.mockClear();
  ctx.focusSearch.mockClear();
});

describe("window keys", () => {
  it("space opens the preview only with a focused or selected item and never in a text field", () => {
    expect(key(" ").defaultPrevented).toBe(false);
    expect(QuickLookStore.visible).toBe(false);
    SelectionStore.focusedId = "x";
    const input = document.createElement("input");
    expect(key(" ", {}, input).defaultPrevented).toBe(false);
    expect(QuickLookStore.visible).toBe(false);
    expect(key(" ").defaultPrevented).toBe(true);
    expect(QuickLookStore.visible).toBe(true);
  });

  it("Mod+F, Mod+Shift+C/V only without a note; Mod+P and Mod+N always", async () => {
    key("f", { ctrlKey: true });
    expect(ctx.focusSearch).toHaveBeenCalledTimes(1);
    await NoteEditorStore.open(makeItem({ id: "n", ext: "md", kind: "note" }));
    expect(key("f", { metaKey: true }).defaultPrevented).toBe(false);
    expect(ctx.focusSearch).toHaveBeenCalledTimes(1);
    SelectionStore.selectOnly("a");
    key("C", { ctrlKey: true, shiftKey: true });
    expect(NoticeStore.text).toBeNull();
    expect(key("p", { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(ctx.showPalette).toHaveBeenCalledTimes(1);

    NoteEditorStore.onChange("unsaved");
    h.on("note_create", makeItem({ id: "m", ext: "md", kind: "note" }));
    expect(key("n", { ctrlKey: true }).defaultPrevented).toBe(true);
    await settle(20);
    expect(h.callsOf("note_write")).toEqual([{ id: "n", content: "unsaved" }]);
    expect(NoteEditorStore.note?.id).toBe("m");
  });
});
