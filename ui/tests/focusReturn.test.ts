import { describe, it, expect, beforeEach, afterEach } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import ContextMenu from "../src/lib/components/common/ContextMenu.svelte";
import NameDialog from "../src/lib/components/common/NameDialog.svelte";
import QuickOpen from "../src/lib/components/editor/QuickOpen.svelte";
import { holdFocus } from "../src/lib/focusReturn";
import { host } from "../src/lib/host";
import { ContextMenuStore } from "../src/lib/stores/contextMenu.svelte";
import { installFakeHost, settle } from "./fakeHost";

// A grid as the views draw it: a focusable grid, and a card's cell that takes the focus on a click.
let grid: HTMLElement;
let cell: HTMLElement;
let overlayTarget: HTMLElement;
let mounted: Record<string, any> | null;

beforeEach(() => {
  installFakeHost().on("items_query", { items: [], total: 0 });
  grid = document.createElement("div");
  grid.tabIndex = 0;
  const spacer = document.createElement("div");
  cell = document.createElement("div");
  cell.tabIndex = -1;
  spacer.appendChild(cell);
  grid.appendChild(spacer);
  overlayTarget = document.createElement("div");
  document.body.append(grid, overlayTarget);
  cell.focus();
  mounted = null;
});

afterEach(() => {
  if (mounted) unmount(mounted);
  grid.remove();
  overlayTarget.remove();
  ContextMenuStore.close();
});

function close(): void {
  unmount(mounted!);
  mounted = null;
  flushSync();
}

describe("the focus after an overlay closes", () => {
  it.each<[string, () => void]>([
    ["the jump palette", () => (mounted = mount(QuickOpen, { target: overlayTarget, props: { onclose: () => {} } }))],
    [
      "a dialog",
      () =>
        (mounted = mount(NameDialog, {
          target: overlayTarget,
          props: { title: "t", placeholder: "p", onsubmit: async () => {}, onclose: () => {} },
        })),
    ],
  ])("%s gives it back to the card that had it", async (_n, open) => {
    open();
    flushSync();
    await settle();
    expect(overlayTarget.contains(document.activeElement)).toBe(true);
    close();
    expect(document.activeElement).toBe(cell);
  });

  it("a card drawn out of view meanwhile gives it to its grid; a field that took it on purpose keeps it", () => {
    let giveBack = holdFocus();
    (document.activeElement as HTMLElement).blur();
    cell.remove();
    giveBack();
    expect(document.activeElement).toBe(grid);

    const field = document.createElement("input");
    document.body.appendChild(field);
    giveBack = holdFocus();
    field.focus();
    giveBack();
    expect(document.activeElement).toBe(field);
    field.remove();
  });

  it("a menu entry that opens a dialog leaves the focus in the dialog, which gives it back to the card", async () => {
    mounted = mount(ContextMenu, { target: overlayTarget });
    const dialogTarget = document.createElement("div");
    document.body.appendChild(dialogTarget);
    let dialog: Record<string, any> | null = null;
    const openDialog = () => {
      dialog = mount(NameDialog, {
        target: dialogTarget,
        props: { title: "名前を変更", initial: "旧名", onsubmit: async () => {}, onclose: () => {} },
      });
    };
    ContextMenuStore.open(new MouseEvent("contextmenu"), [{ label: "名前を変更…", action: openDialog }]);
    flushSync();
    const entry = overlayTarget.querySelector('[role="menuitem"]') as HTMLButtonElement;
    entry.focus(); // the press on the entry takes the focus
    entry.click();
    await settle();
    flushSync();
    await settle();
    const field = dialogTarget.querySelector("input")!;
    expect(document.activeElement).toBe(field);

    unmount(dialog!);
    flushSync();
    expect(document.activeElement).toBe(cell);
    dialogTarget.remove();
  });

  it("a menu entry that opens nothing, and Escape, give the focus back to the card", async () => {
    mounted = mount(ContextMenu, { target: overlayTarget });
    ContextMenuStore.open(new MouseEvent("contextmenu"), [{ label: "開く", action: () => {} }]);
    flushSync();
    const entry = overlayTarget.querySelector('[role="menuitem"]') as HTMLButtonElement;
    entry.focus();
    entry.click();
    await settle();
    flushSync();
    expect(document.activeElement).toBe(cell);

    ContextMenuStore.open(new MouseEvent("contextmenu"), [{ label: "開く", action: () => {} }]);
    flushSync();
    (overlayTarget.querySelector('[role="menuitem"]') as HTMLButtonElement).focus();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    flushSync();
    expect(document.activeElement).toBe(cell);
  });

  // Two overlays, the second opened while the first is open; the first closes while the focus is
  // in `focusAt`. Where the focus is once both have closed, and in between.
  it.each<[string, "inFirst" | "elsewhere", "first" | "second", string, string]>([
    // a menu entry's dialog: its origin was inside the menu, so it takes over the menu's
    ["a dialog opened from a closing menu", "inFirst", "first", "second's field", "cell"],
    // a dialog opened over another one (the check over the settings) returns to the first dialog's button
    ["a dialog over a dialog, the upper one closing first", "inFirst", "second", "first's button", "cell"],
  ])("%s", (_n, _at, closesFirst, between, end) => {
    const first = document.createElement("div");
    const button = document.createElement("button");
    first.appendChild(button);
    const second = document.createElement("div");
    const field = document.createElement("input");
    second.appendChild(field);
    document.body.append(first, second);

    const backFirst = holdFocus();
    button.focus();
    const backSecond = holdFocus();
    field.focus();
    const where = () => (document.activeElement === field ? "second's field" : document.activeElement === button ? "first's button" : document.activeElement === cell ? "cell" : String(document.activeElement));
    if (closesFirst === "first") {
      first.remove();
      backFirst(first);
      expect(where()).toBe(between);
      second.remove();
      backSecond(second);
    } else {
      second.remove();
      backSecond(second);
      expect(where()).toBe(between);
      first.remove();
      backFirst(first);
    }
    expect(where()).toBe(end);
  });

  it("giving the focus back twice moves it once", () => {
    const back = holdFocus();
    const field = document.createElement("input");
    document.body.appendChild(field);
    (document.activeElement as HTMLElement).blur();
    back();
    expect(document.activeElement).toBe(cell);
    field.focus();
    (document.activeElement as HTMLElement).blur();
    back();
    expect(document.activeElement).toBe(document.body);
    field.remove();
  });

  it.each(["ask", "choose", "open"] as const)("a native %s question gives it back to what had it", async (kind) => {
    const fake = installFakeHost();
    fake.on("items_query", { items: [], total: 0 });
    cell.focus();
    // The native window takes the focus from the page while it is open.
    const answer = { ask: fake.dialog.ask, choose: fake.dialog.choose, open: fake.dialog.open }[kind];
    (fake.dialog as Record<string, unknown>)[kind] = async (...args: unknown[]) => {
      (document.activeElement as HTMLElement).blur();
      return (answer as (...a: unknown[]) => Promise<unknown>)(...args);
    };
    if (kind === "choose") await host().dialog.choose("q", { buttons: ["a", "b"], escapeIndex: 1 });
    else if (kind === "ask") await host().dialog.ask("q");
    else await host().dialog.open({});
    expect(document.activeElement).toBe(cell);
  });
});
