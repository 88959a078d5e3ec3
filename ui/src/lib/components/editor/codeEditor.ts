// The code editor instance of one open note: Markdown mode, search panel in Japanese, theme.

import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import { Annotation, EditorState, Transaction, type Extension } from "@codemirror/state";
import { EditorView, keymap, placeholder } from "@codemirror/view";
import { tags as t } from "@lezer/highlight";
import { Emoji, Subscript, Superscript } from "@lezer/markdown";

/** True when the note is Markdown (decides highlighting, list continuation, placeholder). */
export function isMarkdownExt(ext: string): boolean {
  return ext === "md" || ext === "markdown";
}

const phrases = EditorState.phrases.of({
  Find: "検索",
  Replace: "置換",
  next: "次へ",
  previous: "前へ",
  all: "すべて",
  "match case": "大文字小文字を区別",
  "by word": "単語単位",
  regexp: "正規表現",
  replace: "置換",
  "replace all": "すべて置換",
  close: "閉じる",
});

const theme = EditorView.theme({
  "&": { height: "100%", fontSize: "14px", backgroundColor: "var(--c-bg)", color: "var(--c-text)" },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": { fontFamily: "var(--font-mono)", lineHeight: "1.7", overflowX: "hidden" },
  ".cm-content": { padding: "16px 0", caretColor: "var(--c-accent)" },
  ".cm-line": { padding: "0 24px" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--c-accent)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection": {
    backgroundColor: "var(--c-accent-25) !important",
  },
  ".cm-panels": { backgroundColor: "var(--c-bg-panel)", color: "var(--c-text)" },
  ".cm-panels-top": { borderBottom: "1px solid var(--c-border)" },
  ".cm-search": {
    padding: "6px 10px",
    fontSize: "12px",
    display: "flex",
    flexWrap: "wrap",
    alignItems: "center",
    gap: "4px",
  },
  ".cm-search input, .cm-search button": {
    border: "1px solid var(--c-border)",
    borderRadius: "4px",
    font: "inherit",
    margin: "0",
  },
  ".cm-search input:focus": { borderColor: "var(--c-accent)", outline: "none" },
  ".cm-search button:hover": { backgroundColor: "var(--c-bg-hover)" },
  ".cm-search label": { fontSize: "11px", color: "var(--c-text-dim)" },
  ".cm-searchMatch": { backgroundColor: "var(--c-accent-35)" },
  ".cm-searchMatch.cm-searchMatch-selected": { backgroundColor: "var(--c-accent-60)" },
  ".cm-placeholder": { color: "var(--c-text-dim)" },
});

const markdownHighlight = HighlightStyle.define([
  { tag: t.heading, fontWeight: "700", color: "var(--c-accent)" },
  { tag: t.strong, fontWeight: "700" },
  { tag: t.emphasis, fontStyle: "italic" },
  { tag: t.strikethrough, textDecoration: "line-through" },
  { tag: t.link, color: "var(--c-accent)", textDecoration: "underline" },
  { tag: t.url, color: "var(--c-text-dim)" },
  { tag: t.monospace, fontFamily: "var(--font-mono)" },
  { tag: t.quote, color: "var(--c-text-dim)" },
  { tag: t.list, color: "var(--c-text)" },
  { tag: [t.processingInstruction, t.meta, t.contentSeparator, t.labelName], color: "var(--c-text-dim)" },
]);

/** Marks the change that shows the file's own text: it is no edit of the user's. */
const fromFile = Annotation.define<boolean>();

export interface EditorOptions {
  parent: HTMLElement;
  text: string;
  markdownMode: boolean;
  onChange: (text: string) => void;
}

export function createEditor({ parent, text, markdownMode, onChange }: EditorOptions): EditorView {
  const extensions: Extension[] = [
    history(),
    search({ top: true }),
    phrases,
    ...(markdownMode
      ? [
          markdown({ base: markdownLanguage, extensions: [Subscript, Superscript, Emoji] }),
          syntaxHighlighting(markdownHighlight),
        ]
      : []),
    highlightSelectionMatches(),
    EditorView.lineWrapping,
    placeholder(markdownMode ? "ここに Markdown を書く…" : "ここにテキストを書く…"),
    keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
    theme,
    EditorView.updateListener.of((update) => {
      if (update.docChanged && !update.transactions.some((tr) => tr.annotation(fromFile)))
        onChange(update.state.doc.toString());
    }),
  ];
  return new EditorView({ parent, state: EditorState.create({ doc: text, extensions }) });
}

/**
 * Shows `text` in place of the editor's, changing only the stretch between the common start and
 * end, so the cursor stays where it was when it lies outside that stretch. Not an edit: no change
 * is reported and nothing is added to the undo history.
 */
export function showText(view: EditorView, text: string): void {
  const old = view.state.doc.toString();
  if (old === text) return;
  const max = Math.min(old.length, text.length);
  let start = 0;
  while (start < max && old.charCodeAt(start) === text.charCodeAt(start)) start++;
  let end = 0;
  while (end < max - start && old.charCodeAt(old.length - 1 - end) === text.charCodeAt(text.length - 1 - end)) end++;
  view.dispatch({
    changes: { from: start, to: old.length - end, insert: text.slice(start, text.length - end) },
    annotations: [fromFile.of(true), Transaction.addToHistory.of(false)],
  });
}
