import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { openLastLibrary, watchLibraryPreparation } from "../src/lib/actions/library";
import NoticeLine from "../src/lib/components/common/NoticeLine.svelte";
import { LibraryPreparationStore } from "../src/lib/stores/libraryPreparation.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { deferred, FakeHost, installFakeHost, settle } from "./fakeHost";

const A = "/libs/A.tamsorel";
const B = "/libs/B.tamsorel";
let h: FakeHost;
let stop: () => void = () => {};
let line: Record<string, any> | null = null;

function progress(path: string, done: number, total: number, finished = false) {
  return { path, done, total, finished };
}

function shown(box: HTMLElement): string {
  flushSync();
  return box.textContent ?? "";
}

beforeEach(async () => {
  h = installFakeHost();
  LibrarySession.current = null;
  LibraryPreparationStore.progress = null;
  stop = await watchLibraryPreparation();
});

afterEach(() => {
  stop();
  if (line) unmount(line);
  line = null;
});

function placeLine(): HTMLElement {
  const box = document.createElement("div");
  document.body.appendChild(box);
  line = mount(NoticeLine, { target: box });
  return box;
}

describe("the preparation of an opened library", () => {
  it("is shown with its progress from a word that came before the open's reply, until it is finished", async () => {
    const box = placeLine();
    const opened = deferred();
    h.on("library_recent", [{ path: A, name: "A", lastOpenedAt: 1 }]).on("library_open", () => opened.promise);
    const starting = openLastLibrary();
    await settle();
    h.emit("library:preparing", progress(A, 0, 3));
    expect(shown(box)).not.toContain("準備中");  // no library is open yet
    opened.resolve({ path: A, name: "A", formatVersion: 1 });
    await starting;
    expect(shown(box)).toContain("ライブラリを準備中… (0/3)");
    h.emit("library:preparing", progress(A, 2, 3));
    expect(shown(box)).toContain("ライブラリを準備中… (2/3)");
    h.emit("library:preparing", progress(A, 3, 3, true));
    expect(shown(box)).not.toContain("準備中");
  });

  it("of another library is not this one's, and its end leaves this one's line", () => {
    const box = placeLine();
    LibrarySession.setCurrent({ path: B, name: "B", formatVersion: 1 });
    h.emit("library:preparing", progress(A, 1, 3));
    expect(shown(box)).not.toContain("準備中");
    h.emit("library:preparing", progress(B, 1, 2));
    h.emit("library:preparing", progress(A, 1, 3, true));  // A was left half-way
    expect(shown(box)).toContain("ライブラリを準備中… (1/2)");
  });

  it("ignores a word without a path", () => {
    h.emit("library:preparing", null);
    h.emit("library:preparing", { done: 1, total: 2 });
    expect(LibraryPreparationStore.progress).toBeNull();
  });
});
