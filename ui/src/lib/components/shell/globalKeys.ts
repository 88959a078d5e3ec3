// Window-wide keys of the main layout. The first matching rule wins and prevents the default.

import { copySelectedTags, pasteTags } from "../../actions/items";
import { createAndOpenNote } from "../../actions/notes";
import { isEditableTarget, isMod } from "../../ime";
import { SelectionStore } from "../../stores/selection.svelte";
import { NoteEditorStore } from "../../stores/noteEditor.svelte";
import { QuickLookStore } from "../../stores/quickLook.svelte";

export interface GlobalKeyContext {
  paletteShown: () => boolean;
  showPalette: () => void;
  focusSearch: () => void;
}

export function handleGlobalKey(ev: KeyboardEvent, ctx: GlobalKeyContext): void {
  const noteOpen = NoteEditorStore.note !== null;
  const mod = isMod(ev);
  const key = ev.key;
  if (mod && key === "n") {
    ev.preventDefault();
    void createAndOpenNote();
  } else if (mod && key === "p") {
    ev.preventDefault();
    ctx.showPalette();
  } else if (mod && key === "f" && !noteOpen) {
    ev.preventDefault();
    ctx.focusSearch();
  } else if (mod && ev.shiftKey && (key === "c" || key === "C") && !noteOpen) {
    ev.preventDefault();
    copySelectedTags();
  } else if (mod && ev.shiftKey && (key === "v" || key === "V") && !noteOpen) {
    ev.preventDefault();
    void pasteTags();
  } else if (key === " " && !noteOpen && !ctx.paletteShown() && !QuickLookStore.visible) {
    if (isEditableTarget(ev.target)) return;
    if (SelectionStore.focusedId === null && SelectionStore.selected.size === 0) return;
    ev.preventDefault();
    QuickLookStore.open();
  }
}
