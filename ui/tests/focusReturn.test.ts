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

  it("a menu gives it back before its entry runs, so a dialog the entry opens returns it there too", async () => {
    mounted = mount(ContextMenu, { target: overlayTarget });
    let focusedWhenRun: Element | null = null;
    ContextMenuStore.open(new MouseEvent("contextmenu"), [{ label: "開く", action: () => void (focusedWhenRun = document.activeElement) }]);
    flushSync();
    const entry = overlayTarget.querySelector('[role="menuitem"]') as HTMLButtonElement;
    entry.focus(); // the press on the entry takes the focus
    entry.click();
    await settle();
    flushSync();
    expect(focusedWhenRun).toBe(cell);
    expect(document.activeElement).toBe(cell);

    // Escape closes it the same way.
    ContextMenuStore.open(new MouseEvent("contextmenu"), [{ label: "開く", action: () => {} }]);
    flushSync();
    (overlayTarget.querySelector('[role="menuitem"]') as HTMLButtonElement).focus();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    flushSync();
    expect(document.activeElement).toBe(cell);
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
