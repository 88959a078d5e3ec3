// The set-up of the component tests: a fake host, a measured viewport (jsdom lays nothing out), a
// mount target, and the mounted component unmounted after each test.

import { afterEach, beforeEach, vi } from "vitest";
import { mount, unmount, type Component } from "svelte";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { SelectionStore } from "../src/lib/stores/selection.svelte";
import { type FakeHost, FakeResizeObserver, installFakeHost, pageServer } from "./fakeHost";

const size = { width: 1000, height: 600 };

export let target: HTMLElement;
export let h: FakeHost;
let mounted: Record<string, any> | null = null;

/** Every element measures this size from now on (1000 × 600 at the start of each test). */
export function setViewport(width: number, height: number): void {
  size.width = width;
  size.height = height;
}

/** Mounts the component into the target; it is unmounted after the test. */
export function show(component: Component<any>, props: Record<string, any> = {}): Record<string, any> {
  mounted = mount(component, { target, props });
  return mounted;
}

/** Answers items_query with pages of the list. */
export function pages(all: any[]): void {
  h.on("items_query", pageServer(all));
}

beforeEach(() => {
  h = installFakeHost();
  setViewport(1000, 600);
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => size.width });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => size.height });
  target = document.createElement("div");
  document.body.appendChild(target);
  LibrarySession.forgetLibraryState();
  ItemsStore.cellSize = 160;
  SelectionStore.focusedId = null;
  LibrarySession.current = { path: "/lib/L.tamsorel", name: "L", formatVersion: 1 };
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  target.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});
