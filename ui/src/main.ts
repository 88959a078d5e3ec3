import { mount } from "svelte";
import App from "./App.svelte";
import { host } from "./lib/host";
import { NoteEditorStore } from "./lib/stores/noteEditor.svelte";
import "./styles/global.css";

// Closing the window within the autosave delay must not lose the last keystrokes.
void host()
  .onCloseRequested(() => NoteEditorStore.flush())
  .catch(() => {});

mount(App, { target: document.getElementById("app")! });
