import { describe, it, expect, beforeEach, afterEach } from "vitest";
import { cycleTab, holdTab, tabStops } from "../src/lib/tabCycle";

let page: HTMLElement;
let dialog: HTMLElement;
let release: (() => void) | null;

beforeEach(() => {
  page = document.createElement("div");
  page.innerHTML = `
    <button id="first">first</button>
    <button id="off" disabled>off</button>
    <input id="field" />
    <div id="cell" tabindex="-1"></div>
    <button id="last">last</button>`;
  dialog = document.createElement("div");
  dialog.innerHTML = `
    <label><input type="radio" name="theme" id="r1" /><input type="radio" name="theme" id="r2" checked /></label>
    <button id="close">閉じる</button>`;
  document.body.append(page, dialog);
  release = null;
});

afterEach(() => {
  release?.();
  page.remove();
  dialog.remove();
});

const $ = (id: string) => document.getElementById(id) as HTMLElement;

/** Presses Tab on the window with the focus on `at` (or nothing); where the focus is then, and whether the key's own move was kept. */
function tab(at: string | null, shift = false, prevented = false): { focus: string; ownMove: boolean } {
  if (at) $(at).focus();
  else (document.activeElement as HTMLElement | null)?.blur();
  const ev = new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, cancelable: true });
  if (prevented) ev.preventDefault();
  cycleTab(ev);
  return { focus: document.activeElement === document.body ? "nothing" : (document.activeElement as HTMLElement).id, ownMove: !ev.defaultPrevented || prevented };
}

describe("Tab goes round", () => {
  it("counts the drawn, enabled stops, one per radio group", () => {
    expect(tabStops(page).map((e) => e.id)).toEqual(["first", "field", "last"]);
    expect(tabStops(dialog).map((e) => e.id)).toEqual(["r2", "close"]);
  });

  it.each<[string, string | null, boolean, { focus: string; ownMove: boolean }]>([
    ["Tab on the page's last stop comes back to its first", "last", false, { focus: "first", ownMove: false }],
    ["Shift+Tab on its first goes to its last", "first", true, { focus: "last", ownMove: false }],
    ["Tab inside the page moves as it always does", "field", false, { focus: "field", ownMove: true }],
    ["Tab with nothing focused starts at the first", null, false, { focus: "first", ownMove: false }],
  ])("%s", (_n, at, shift, expected) => {
    // the dialog's controls are part of the page while no dialog holds the keys
    dialog.remove();
    expect(tab(at, shift)).toEqual(expected);
  });

  it("stays inside an open dialog, and comes out of the page behind it", () => {
    release = holdTab(() => dialog);
    expect(tab("close")).toEqual({ focus: "r2", ownMove: false });
    expect(tab("r2", true)).toEqual({ focus: "close", ownMove: false });
    expect(tab("last")).toEqual({ focus: "r2", ownMove: false });
    expect(tab("r2")).toEqual({ focus: "r2", ownMove: true });
    release();
    release = null;
    expect(tab("close")).toEqual({ focus: "first", ownMove: false });
  });

  it("leaves a Tab alone that an editor took (indenting)", () => {
    dialog.remove();
    expect(tab("last", false, true)).toEqual({ focus: "last", ownMove: true });
  });
});
