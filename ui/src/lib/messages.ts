// The interface's message table (one locale) and the kind icons.

import type { ItemKind } from "./ipc/types";

export const messages: Record<string, Record<string, string>> = {
  ja: {
    "kind.note": "ノート",
    "kind.image": "画像",
    "kind.document": "ドキュメント",
    "kind.other": "その他",
    "common.close": "閉じる",
    "common.cancel": "キャンセル",
    "common.save": "保存",
    "common.delete": "削除",
    "common.open": "開く",
  },
};

export function kindLabel(kind: ItemKind | string): string {
  return messages.ja["kind." + kind] ?? kind;
}

const KIND_ICONS: Record<string, string> = {
  note: "\u{1F4DD}",
  image: "\u{1F5BC}",
  document: "\u{1F4C4}",
  other: "\u{1F4E6}",
};

export function kindIcon(kind: ItemKind | string): string {
  return KIND_ICONS[kind] ?? KIND_ICONS.other;
}
