// The questions asked before a step that cannot be undone (deleting for good, merging tags).

import { host } from "../host";

/**
 * Asks a warning question whose Enter answers いいえ, so that one key press never deletes; true
 * only for はい. Escape and closing the box answer いいえ too.
 */
export async function askBeforeIrreversible(text: string, title: string): Promise<boolean> {
  return (await host().dialog.ask(text, { title, kind: "warning", defaultCancel: true })) === true;
}
