import { mount } from "svelte";
import App from "./App.svelte";
import { saveNoteWhenWindowCloses } from "./lib/actions/notes";
import "./styles/global.css";

saveNoteWhenWindowCloses();

mount(App, { target: document.getElementById("app")! });
