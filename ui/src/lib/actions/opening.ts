// Opening items (internal editor, a chosen program, the default program), finding one for the jump
// palette and jumping to one.

import { host } from "../host";
import { IpcClient } from "../ipc/client";
import { errorText } from "../ipc/errors";
import type { ItemView } from "../ipc/types";
import { isMacPlatform } from "../platform";
import { ItemsStore } from "../stores/items.svelte";
import { NoticeStore } from "../stores/notice.svelte";
import { SelectionStore } from "../stores/selection.svelte";
import { NoteEditorStore } from "../stores/noteEditor.svelte";
import { OpenWithRules } from "../stores/openWith.svelte";
import { succeeded } from "./notify";

function opensInternally(item: ItemView): boolean {
  return OpenWithRules.handlerFor(item.ext).type === "internal" && item.trashedAt == null;
}

export async function openItem(item: ItemView): Promise<void> {
  const rule = OpenWithRules.handlerFor(item.ext);
  if (rule.type === "internal" && item.trashedAt == null) {
    await NoteEditorStore.open(item);
    return;
  }
  if (rule.type === "app") await openWith(item.id, rule.path);
  else await openWithDefaultProgram(item.id);
}

export async function openWithDefaultProgram(id: string): Promise<void> {
  await succeeded(() => IpcClient.itemOpenExternal(id));
}

async function openWith(id: string, program: string): Promise<void> {
  await succeeded(() => IpcClient.itemOpenWith(id, program));
}

export async function openItemById(id: string): Promise<void> {
  const item = ItemsStore.byId(id);
  if (item) await openItem(item);
}

/**
 * Asks for a program. On Linux there is no program extension: every file may be chosen. A dialog
 * that fails is shown as a notice and counts as no choice.
 */
export async function chooseApplication(): Promise<string | null> {
  try {
    return await askForApplication();
  } catch (err) {
    NoticeStore.show(errorText(err));
    return null;
  }
}

async function askForApplication(): Promise<string | null> {
  const mac = isMacPlatform();
  const windows = typeof navigator !== "undefined" && (navigator.platform ?? "").startsWith("Win");
  const options = mac
    ? { defaultPath: "/Applications", filters: [{ name: "アプリケーション", extensions: ["app"] }] }
    : windows
      ? { filters: [{ name: "プログラム", extensions: ["exe"] }] }
      : { defaultPath: "/usr/bin", filters: [{ name: "プログラム", extensions: ["*"] }] };
  const chosen = await host().dialog.open({ title: "開くアプリを選択", multiple: false, directory: false, ...options });
  if (Array.isArray(chosen)) return chosen[0] ?? null;
  return chosen ?? null;
}

export async function openWithChosenApplication(id: string): Promise<void> {
  const path = await chooseApplication();
  if (path) await openWith(id, path);
}

/**
 * Shows an item: notes that open internally go to the editor; anything else is selected in the
 * grid or list, paging on until it is loaded and scrolling it into view.
 */
export async function jumpToItem(item: ItemView): Promise<void> {
  if (opensInternally(item)) {
    await NoteEditorStore.open(item);
    return;
  }
  if (!(await NoteEditorStore.reset())) return;
  ItemsStore.section = item.trashedAt != null ? { type: "trash" } : { type: "all" };
  ItemsStore.searchText = "";
  ItemsStore.filterTagIds.clear();
  if (ItemsStore.viewMode !== "grid" && ItemsStore.viewMode !== "list") ItemsStore.viewMode = "grid";
  await ItemsStore.reload();
  await ItemsStore.ensureLoaded(item.id);
  SelectionStore.selectOnly(item.id);
  ItemsStore.reveal(item.id);
}

/** How long the jump palette waits for the typing to rest before it searches. */
export const JUMP_SEARCH_DELAY_MS = 100;

/**
 * The jump palette's choices: names and note text matching, last modified first. Read as the
 * grid reads its pages, without counting every match; under a purpose of its own, so that it and
 * the grid never replace each other's requests.
 */
export async function searchJumpTargets(text: string): Promise<ItemView[]> {
  const page = await IpcClient.itemsPage(text ? { text } : {}, "modifiedDesc", 20, 0, "jump");
  return page.items;
}
