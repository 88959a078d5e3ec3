// What a paste on the window imports.

const URL_RE = /^https?:\/\/\S+$/;

export type PasteAction = { type: "url"; url: string } | { type: "clipboard" } | { type: "none" };

/**
 * A whole http(s) URL in the plain text imports that URL; otherwise the system clipboard's image is
 * imported unless the clipboard lists items and none of them is an image.
 */
export function pasteAction(data: DataTransfer | null): PasteAction {
  const text = (data?.getData("text/plain") ?? "").trim();
  if (URL_RE.test(text)) return { type: "url", url: text };
  const items = data ? Array.from(data.items ?? []) : [];
  if (items.length > 0 && !items.some((item) => item.type.startsWith("image/"))) return { type: "none" };
  return { type: "clipboard" };
}
