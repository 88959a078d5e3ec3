// Markdown to safe HTML, and what a click on a rendered link does.

import DOMPurify from "dompurify";
import { marked } from "marked";
import { host } from "./host";

// A form could submit the window to another page and a style element would restyle the whole
// interface; neither belongs in a rendered note. (Task-list boxes are inputs outside any form.)
const FORBIDDEN_TAGS = ["form", "style"];

export function renderMarkdown(content: string): string {
  const html = marked.parse(content, { gfm: true, breaks: true, async: false }) as string;
  return DOMPurify.sanitize(html, { FORBID_TAGS: FORBIDDEN_TAGS });
}

/**
 * The address a rendered link opens in the system's browser: its href as written, when that
 * starts with "http://" or "https://"; otherwise null.
 */
export function webHref(href: string | null): string | null {
  if (href === null) return null;
  return href.startsWith("http://") || href.startsWith("https://") ? href : null;
}

/**
 * A click inside rendered Markdown: a link never navigates the window; a web address opens in
 * the system's browser, and any other link (mail, phone, relative, fragment) does nothing.
 */
export function handleMarkdownClick(ev: MouseEvent): void {
  const target = ev.target;
  if (!(target instanceof Element)) return;
  const link = target.closest("a, area");
  if (!link) return;
  ev.preventDefault();
  const href = webHref(link.getAttribute("href"));
  if (href) void host().opener.openUrl(href).catch(() => {});
}
