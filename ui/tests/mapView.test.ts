import { describe, it, expect, beforeEach, afterEach } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import MapView from "../src/lib/components/views/MapView.svelte";
import { attributionHtml, pinColor, tileUrlTemplate } from "../src/lib/mapPins";
import { ContextMenuStore } from "../src/lib/stores/contextMenu.svelte";
import { ItemsStore } from "../src/lib/stores/items.svelte";
import { LibrarySession } from "../src/lib/stores/librarySession.svelte";
import { NoticeStore } from "../src/lib/stores/notice.svelte";
import { SelectionStore } from "../src/lib/stores/selection.svelte";
import { TagStore } from "../src/lib/stores/tags.svelte";
import { FakeHost, deferred, installFakeHost, makeItem, settle } from "./fakeHost";

describe("map settings and colours", () => {
  it("tile address and an attribution that opens outside the window", () => {
    expect(tileUrlTemplate("https://t.example/")).toBe("https://t.example/{z}/{x}/{y}.png");
    expect(attributionHtml({ url: "", provider: "P<x>", attributionUrl: "https://p.example/c" })).toBe(
      '© <a href="https://p.example/c" target="_blank" rel="noopener noreferrer">P&lt;x></a>',
    );
  });

  it("the first tag whose group has a colour wins, else the fallback", () => {
    const tags: Record<string, any> = { a: { id: "a", groupId: "g0" }, b: { id: "b", groupId: "g1" }, c: { id: "c", groupId: null } };
    const colors: Record<string, string | null> = { g0: null, g1: "#ff0000" };
    const color = (t: { groupId: string | null }) => (t.groupId ? colors[t.groupId] : null);
    expect(pinColor({ tagIds: ["c", "a", "b"] }, (id) => tags[id], color, "#accent")).toBe("#ff0000");
    expect(pinColor({ tagIds: ["c", "a", "gone"] }, (id) => tags[id], color, "#accent")).toBe("#accent");
  });
});

describe("MapView", () => {
  let h: FakeHost;
  let target: HTMLElement;
  let view: Record<string, any>;
  let located: any[];
  let sets: any[];

  beforeEach(() => {
    h = installFakeHost();
    LibrarySession.forgetLibraryState();
    TagStore.clear();
    ContextMenuStore.close();
    located = [];
    sets = [];
    h.on("items_locations", () => located);
    h.on("items_query", { items: [], total: 0 });
    h.on("item_set_location", (a: any) => {
      sets.push(a);
      if (a.longitude !== null && a.longitude > 180) throw { code: "validation", message: "経度の範囲外です" };
      return null;
    });
    target = document.createElement("div");
    document.body.appendChild(target);
  });
  afterEach(() => {
    unmount(view);
    target.remove();
    ContextMenuStore.close();
  });

  async function start(): Promise<void> {
    view = mount(MapView, { target });
    flushSync();
    await settle();
    flushSync();
  }

  it("without located items shows the hint and no markers; the view works without tiles", async () => {
    await start();
    expect(target.querySelector(".hint")!.textContent).toContain("位置情報付きのアイテムがありません。");
    expect(target.querySelectorAll("path.leaflet-interactive")).toHaveLength(0);
    expect(h.callsOf("items_locations")[0]).toEqual({ filter: {} });
  });

  it("draws a marker per located item and fits the map once", async () => {
    located = [
      makeItem({ id: "a", latitude: 35.68, longitude: 139.76, displayName: "東京" }),
      makeItem({ id: "b", latitude: 34.69, longitude: 135.5 }),
      makeItem({ id: "c", latitude: null, longitude: null }),
    ];
    await start();
    expect(target.querySelector(".hint")).toBeNull();
    const paths = target.querySelectorAll("path.leaflet-interactive");
    expect(paths).toHaveLength(2);
    expect(paths[0].getAttribute("stroke")).toBe("#ffffff");
    expect(paths[0].getAttribute("fill-opacity")).toBe("0.9");
    const map = view.leafletMap();
    const center = map.getCenter();
    expect(center.lat).toBeGreaterThan(34);
    expect(center.lat).toBeLessThan(36);
  });

  it("a marker's menu removes its position; the map's menu places the selection one by one", async () => {
    located = [makeItem({ id: "a", latitude: 35, longitude: 139, displayName: "東京" })];
    await start();
    const path = target.querySelector("path.leaflet-interactive")!;
    path.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    flushSync();
    expect(ContextMenuStore.entries!.map((e) => e.label)).toEqual(["位置情報を削除"]);
    await ContextMenuStore.entries![0].action();
    expect(sets).toEqual([{ id: "a", latitude: null, longitude: null }]);
    expect(NoticeStore.text).toBe("「東京」の位置情報を削除しました");
    ContextMenuStore.close();

    const container = target.querySelector(".leaflet-container")!;
    container.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
    expect(ContextMenuStore.entries).toBeNull();

    SelectionStore.selected.add("x");
    SelectionStore.selected.add("y");
    SelectionStore.selected.add("z");
    await settle();
    const marker = target.querySelector("path.leaflet-interactive")!;
    expect(marker.isConnected).toBe(true);
    marker.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    expect(ContextMenuStore.entries!.map((e) => e.label)).toEqual(["位置情報を削除"]);
    ContextMenuStore.close();
    container.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
    expect(ContextMenuStore.entries!.map((e) => e.label)).toEqual(["選択中の 3 件をここに配置"]);
    sets = [];
    await ContextMenuStore.entries![0].action();
    expect(sets.map((s) => s.id)).toEqual(["x", "y", "z"]);
    expect(new Set(sets.map((s) => `${s.latitude},${s.longitude}`)).size).toBe(1);
    expect(NoticeStore.text).toBe("3 件に位置情報を設定しました");
  });

  it("an older reply never replaces a newer one", async () => {
    const slow = deferred<any[]>();
    const replies: any[] = [slow.promise, []];
    h.on("items_locations", () => replies.shift() ?? []);
    view = mount(MapView, { target });
    flushSync();
    ItemsStore.searchText = "x";
    flushSync();
    await settle();
    slow.resolve([makeItem({ id: "old", latitude: 1, longitude: 1 })]);
    await settle();
    flushSync();
    expect(target.querySelectorAll("path.leaflet-interactive")).toHaveLength(0);
  });
});

describe("MapView attribution", () => {
  it("only the data provider's link, opened outside the window", async () => {
    installFakeHost().on("items_locations", []);
    const target = document.createElement("div");
    document.body.appendChild(target);
    const view = mount(MapView, { target });
    flushSync();
    const links = [...target.querySelectorAll(".leaflet-control-attribution a")];
    expect(links.map((a) => [a.textContent, a.getAttribute("target")])).toEqual([["OpenStreetMap", "_blank"]]);
    unmount(view);
    target.remove();
  });
});
