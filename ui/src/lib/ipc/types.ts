// Records exchanged with the native side, by their camelCase JSON keys.

export type ItemKind = "note" | "image" | "document" | "other";

export type SortKey =
  | "importedDesc"
  | "importedAsc"
  | "modifiedDesc"
  | "modifiedAsc"
  | "createdDesc"
  | "createdAsc"
  | "nameAsc"
  | "nameDesc"
  | "sizeDesc"
  | "sizeAsc";

export interface Item {
  id: string;
  displayName: string;
  fileName: string;
  ext: string;
  kind: ItemKind;
  size: number;
  excerpt: string | null;
  width: number | null;
  height: number | null;
  latitude: number | null;
  longitude: number | null;
  trashedAt: number | null;
  importedAt: number;
  modifiedAt: number;
  createdAt: number;
}

export interface ItemView extends Item {
  tagIds: string[];
  thumbPath: string | null;
}

/** What the library records of a note's file after a save. */
export interface NoteSaved {
  size: number;
  modifiedAt: number;
}

export interface ItemQueryPage {
  items: ItemView[];
  total: number;
}

export interface ItemPage {
  items: ItemView[];
}

export interface ItemFilter {
  text?: string;
  tagIds?: string[];
  tagMode?: "and" | "or";
  untaggedOnly?: boolean;
  kinds?: ItemKind[];
  inTrash?: boolean;
  hasLocation?: boolean;
  modifiedFrom?: number;
  modifiedTo?: number;
  createdFrom?: number;
  createdTo?: number;
  ids?: string[];
}

export interface LibraryInfo {
  path: string;
  name: string;
  formatVersion: number;
  /** The conflict copies made while the program last closed this library (none for a new one). */
  keptOnClose?: Item[];
}

/** Typed text kept outside the library, which refused it. */
export interface KeptText {
  /** Its file's name in the program's folder of kept texts. */
  file: string;
  /** The file's full path. */
  path: string;
  noteId: string;
  noteName: string;
  /** Unix seconds. */
  keptAt: number;
}

export interface RecentLibrary {
  path: string;
  name: string;
  lastOpenedAt: number;
}

export interface Tag {
  id: string;
  name: string;
  groupId: string | null;
  sortOrder: number;
  lastUsedAt: number;
}

export interface TagWithCount extends Tag {
  itemCount: number;
}

export interface TagGroup {
  id: string;
  name: string;
  color: string | null;
  sortOrder: number;
}

export interface SmartFilter {
  id: string;
  name: string;
  query: string;
  sortOrder: number;
}

export interface ImportOptions {
  exifToModified: boolean;
  exifToCreated: boolean;
}

export interface SkippedImport {
  path: string;
  reason: string;
}

export interface ImportReport {
  imported: Item[];
  skipped: SkippedImport[];
}

export interface MissingItem {
  id: string;
  displayName: string;
}

export interface CheckReport {
  missing: MissingItem[];
  orphanDirs: string[];
  thumbsQueued: number;
  ftsRebuilt: number;
  refreshed: number;
}

export interface ItemLinks {
  links: ItemView[];
  backlinks: ItemView[];
}

export interface TagUsage {
  tagId: string;
  count: number;
}
