import { describe, it, expect, beforeEach } from "vitest";
import { closeLibrary, createLibrary, openLastLibrary, openLibrary, removeRecent } from "../src/lib/actions/library";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { deferred, FakeHost, installFakeHost } from "./fakeHost";

let h: FakeHost;
const recent = [
  { path: "/a/A.tamsorel", name: "A", lastOpenedAt: 1 },
  { path: "/b/B.tamsorel", name: "B", lastOpenedAt: 0 },
];

beforeEach(() => {
  h = installFakeHost();
  LibrarySession.current = null;
  LibrarySession.recents = [];
  LibrarySession.error = null;
  LibrarySession.busy = false;
});

describe("library session", () => {
  it("startup opens the first recent library; with an empty list it stays without error", async () => {
    h.on("library_recent", []);
    await openLastLibrary();
    expect(LibrarySession.current).toBeNull();
    expect(LibrarySession.error).toBeNull();
    expect(h.callsOf("library_open")).toEqual([]);

    h.on("library_recent", recent).on("library_open", ({ path }: any) => ({ path, name: "A", formatVersion: 1 }));
    await openLastLibrary();
    expect(h.callsOf("library_open")).toEqual([{ path: "/a/A.tamsorel" }]);
    expect(LibrarySession.current?.name).toBe("A");
  });

  it("startup failure shows the prefixed message and keeps the list", async () => {
    h.on("library_recent", recent).on("library_open", () => Promise.reject({ code: "library", message: "ロックされています" }));
    await openLastLibrary();
    expect(LibrarySession.error).toBe("前回のライブラリを開けませんでした: ロックされています");
    expect(LibrarySession.recents).toEqual(recent);
    expect(LibrarySession.busy).toBe(false);
  });

  it("create/open/close are busy until the list is reloaded; a failed body keeps the current library", async () => {
    const gate = deferred<any>();
    h.on("library_recent", recent).on("library_create", () => gate.promise);
    const p = createLibrary("/n/N.tamsorel");
    expect(LibrarySession.busy).toBe(true);
    gate.resolve({ path: "/n/N.tamsorel", name: "N", formatVersion: 1 });
    await p;
    expect(LibrarySession.busy).toBe(false);
    expect(LibrarySession.current?.name).toBe("N");
    expect(LibrarySession.recents).toEqual(recent);

    h.on("library_open", () => Promise.reject({ code: "library", message: "ライブラリではありません" }));
    await openLibrary("/x");
    expect(LibrarySession.current?.name).toBe("N");
    expect(LibrarySession.error).toBe("ライブラリではありません");

    h.on("library_close", null);
    await closeLibrary();
    expect(LibrarySession.current).toBeNull();
    expect(LibrarySession.error).toBeNull();

    h.on("library_recent_remove", [recent[1]]);
    await removeRecent("/a/A.tamsorel");
    expect(LibrarySession.recents).toEqual([recent[1]]);
  });
});
