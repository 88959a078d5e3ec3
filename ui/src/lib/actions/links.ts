// What the link pickers offer.

import { IpcClient } from "../ipc/client";
import type { ItemView } from "../ipc/types";
import { linkSuggestions } from "../pickers";

/** Items outside the trash matching the text, newest import first, without the excluded ones. */
export async function searchLinkTargets(text: string, fetch: number, exclude: Iterable<string>): Promise<ItemView[]> {
  const filter = text === "" ? {} : { text };
  const page = await IpcClient.itemsQuery(filter, "importedDesc", fetch, 0);
  return linkSuggestions(page.items, exclude);
}
