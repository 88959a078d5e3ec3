import { describe, it, expect, beforeEach } from "vitest";
import { IpcClient, invokeCommand } from "../src/lib/ipc/client";
import { IpcError, errorText } from "../src/lib/ipc/errors";
import { FakeHost, installFakeHost } from "./fakeHost";

let h: FakeHost;
beforeEach(() => {
  h = installFakeHost();
});

describe("IpcClient", () => {
  it("sends the command's argument keys and leaves undefined ones out", async () => {
    h.on("items_import", { imported: [], skipped: [] })
      .on("note_create", {})
      .on("items_query", { items: [], total: 0 })
      .on("item_set_location", null)
      .on("tags_list", [])
      .on("item_open_with", null)
      .on("items_export", 2)
      .on("tag_set_group", null);
    await IpcClient.itemsImport(["/a.png"], undefined, { exifToModified: true, exifToCreated: false });
    await IpcClient.noteCreate("無題");
    await IpcClient.itemsQuery({ text: "x" }, "nameAsc", 200, 0);
    await IpcClient.itemSetLocation("id1", null, null);
    await IpcClient.tagsList();
    await IpcClient.itemOpenWith("id1", "/usr/bin/gimp");
    await IpcClient.itemsExport(["a", "b"], "/out");
    await IpcClient.tagSetGroup("t", null);
    expect(h.calls).toEqual([
      { name: "items_import", args: { paths: ["/a.png"], options: { exifToModified: true, exifToCreated: false } } },
      { name: "note_create", args: { title: "無題" } },
      { name: "items_query", args: { filter: { text: "x" }, sort: "nameAsc", limit: 200, offset: 0 } },
      { name: "item_set_location", args: { id: "id1", latitude: null, longitude: null } },
      { name: "tags_list", args: {} },
      { name: "item_open_with", args: { id: "id1", appPath: "/usr/bin/gimp" } },
      { name: "items_export", args: { ids: ["a", "b"], destDir: "/out" } },
      { name: "tag_set_group", args: { id: "t", groupId: null } },
    ]);
    expect(Object.keys(h.calls[0].args)).not.toContain("tags");
  });

  it("has one operation per native command", () => {
    expect(Object.keys(IpcClient)).toHaveLength(54);
  });

  it("turns an AppError rejection into IpcError and passes other rejections on unchanged", async () => {
    h.on("library_open", () => Promise.reject({ code: "library", message: "ライブラリではありません" }));
    h.on("weird", () => Promise.reject({ code: "x" }));
    const err: any = await invokeCommand("library_open", { path: "/x" }).catch((e) => e);
    expect(err).toBeInstanceOf(IpcError);
    expect(err.code).toBe("library");
    expect(errorText(err)).toBe("ライブラリではありません");

    const plain = await invokeCommand("nope").catch((e) => e);
    expect(plain).toBe("unknown command nope");
    expect(errorText(plain)).toBe("unknown command nope");

    const partial = await invokeCommand("weird").catch((e) => e);
    expect(partial).not.toBeInstanceOf(IpcError);
    expect(partial).toEqual({ code: "x" });
  });
});
