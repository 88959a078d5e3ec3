import { mount } from "svelte";
import App from "./App.svelte";
import { NoteEditorStore } from "./lib/stores/noteEditor.svelte";
import "./styles/global.css";

/**
 * Called by the shell before the window closes: saves the open note's pending text. Resolves true
 * when nothing is left unsaved.
 */
(globalThis as { tamsorelFlushBeforeClose?: () => Promise<boolean> }).tamsorelFlushBeforeClose = async () => {
  await NoteEditorStore.flush();
  return NoteEditorStore.pendingText() === null;
};

mount(App, { target: document.getElementById("app")! });
