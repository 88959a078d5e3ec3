import { describe, it, expect, vi } from "vitest";
import { flushSync } from "svelte";
import ContextMenu from "../src/lib/components/common/ContextMenu.svelte";
import { ContextMenuStore } from "../src/lib/stores/contextMenu.svelte";
import { settle } from "./fakeHost";
import { show, target } from "./viewTestbed";

describe("ContextMenu", () => {
  it("stays 4 px inside the window near the lower right corner and closes before running", async () => {
    show(ContextMenu);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 200, height: 100 } as DOMRect);
    let ran = false;
    ContextMenuStore.open(new MouseEvent("contextmenu", { clientX: window.innerWidth - 10, clientY: window.innerHeight - 5 }), [
      { label: "開く", action: () => void (ran = ContextMenuStore.entries === null) },
      { label: "ゴミ箱へ移動", danger: true, action: () => {} },
    ]);
    flushSync();
    const menu = target.querySelector('[role="menu"]') as HTMLElement;
    expect(menu.style.left).toBe(`${window.innerWidth - 204}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 104}px`);
    expect(target.querySelectorAll('[role="menuitem"]')[1].classList.contains("danger")).toBe(true);
    (target.querySelector('[role="menuitem"]') as HTMLButtonElement).click();
    await settle();
    expect(ran).toBe(true);
    flushSync();
    expect(target.querySelector('[role="menu"]')).toBeNull();
  });
});
