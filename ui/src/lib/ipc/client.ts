// The client of the native side: one call per native command, each sending one argument object.

import { host } from "../host";
import { IpcError, isAppErrorReply } from "./errors";
import type {
  CheckReport,
  ImportOptions,
  ImportReport,
  Item,
  ItemFilter,
  ItemLinks,
  ItemPage,
  ItemQueryPage,
  ItemView,
  KeptText,
  LibraryInfo,
  NoteSaved,
  RecentLibrary,
  SmartFilter,
  SortKey,
  Tag,
  TagGroup,
  TagUsage,
  TagWithCount,
} from "./types";

/**
 * Calls a native command. An `AppError` rejection becomes an `IpcError`; any other rejection (the
 * shell's plain text for an unknown name or undecodable arguments) is thrown on unchanged.
 */
export async function invokeCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await host().invoke(name, args)) as T;
  } catch (err) {
    if (isAppErrorReply(err)) throw new IpcError(String(err.code), String(err.message));
    throw err;
  }
}

/** The argument object without the keys whose value is undefined. */
function args(entries: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(entries)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

const call = <T>(name: string, entries: Record<string, unknown> = {}) => invokeCommand<T>(name, args(entries));

export const IpcClient = {
  libraryCreate: (path: string) => call<LibraryInfo>("library_create", { path }),
  libraryOpen: (path: string) => call<LibraryInfo>("library_open", { path }),
  libraryClose: () => call<null>("library_close"),
  libraryRecent: () => call<RecentLibrary[]>("library_recent"),
  libraryRecentRemove: (path: string) => call<RecentLibrary[]>("library_recent_remove", { path }),
  libraryCheck: () => call<CheckReport>("library_check"),

  itemsQuery: (filter: ItemFilter, sort?: SortKey, limit?: number, offset?: number) =>
    call<ItemQueryPage>("items_query", { filter, sort, limit, offset }),
  /**
   * items_query's page alone, without counting every match. A newer call of the same `purpose`
   * (none: the grid's) replaces an older one that has not answered (it is rejected).
   */
  itemsPage: (filter: ItemFilter, sort?: SortKey, limit?: number, offset?: number, purpose?: string) =>
    call<ItemPage>("items_page", { filter, sort, limit, offset, purpose }),
  /** items_query's total alone. A newer call replaces an older one that has not answered (it is rejected). */
  itemsCount: (filter: ItemFilter) => call<number>("items_count", { filter }),
  itemsImport: (paths: string[], tags?: string[], options?: ImportOptions) =>
    call<ImportReport>("items_import", { paths, tags, options }),
  itemsImportClipboard: () => call<ImportReport>("items_import_clipboard"),
  itemsImportUrl: (url: string) => call<ImportReport>("items_import_url", { url }),
  itemsTrash: (ids: string[]) => call<null>("items_trash", { ids }),
  itemsRestore: (ids: string[]) => call<null>("items_restore", { ids }),
  itemsDeletePermanently: (ids: string[]) => call<null>("items_delete_permanently", { ids }),
  itemOpenExternal: (id: string) => call<null>("item_open_external", { id }),
  itemOpenWith: (id: string, appPath: string) => call<null>("item_open_with", { id, appPath }),
  itemsRefreshExternal: () => call<number>("items_refresh_external"),
  itemReveal: (id: string) => call<null>("item_reveal", { id }),
  itemsExport: (ids: string[], destDir: string) => call<number>("items_export", { ids, destDir }),
  itemsLocations: (filter: ItemFilter) => call<ItemView[]>("items_locations", { filter }),
  itemSetLocation: (id: string, latitude: number | null, longitude: number | null) =>
    call<null>("item_set_location", { id, latitude, longitude }),
  itemsSetLocation: (itemIds: string[], latitude: number | null, longitude: number | null) =>
    call<null>("items_set_location", { itemIds, latitude, longitude }),
  itemExif: (id: string) => call<{ camera: string | null }>("item_exif", { id }),
  itemLinks: (id: string) => call<ItemLinks>("item_links", { id }),
  itemLinkAdd: (from: string, to: string) => call<null>("item_link_add", { from, to }),
  itemLinkRemove: (from: string, to: string) => call<null>("item_link_remove", { from, to }),
  itemsLinkAdd: (fromIds: string[], to: string) => call<null>("items_link_add", { fromIds, to }),
  itemRename: (id: string, name: string) => call<Item>("item_rename", { id, name }),

  noteCreate: (title: string, tags?: string[]) => call<Item>("note_create", { title, tags }),
  noteRead: (id: string) => call<string>("note_read", { id }),
  /** With `base` (the text the file held when last read or written) a file changed since is refused. */
  noteWrite: (id: string, content: string, base?: string) => call<NoteSaved>("note_write", { id, content, base }),
  noteKeepConflictCopy: (id: string, content: string, name: string, closing: boolean) =>
    call<Item>("note_keep_conflict_copy", { id, content, name, closing }),
  /** Keeps text neither the note nor a conflict copy could take outside the library. */
  noteKeepOutside: (id: string, content: string, name: string, ext: string) =>
    call<KeptText>("note_keep_outside", { id, content, name, ext }),
  /** The texts kept outside the open library, oldest first. */
  keptTextsList: () => call<KeptText[]>("kept_texts_list"),
  /** Puts a kept text back into the open library as a conflict copy of its note. */
  keptTextRestore: (file: string) => call<Item>("kept_text_restore", { file }),

  smartFiltersList: () => call<SmartFilter[]>("smart_filters_list"),
  smartFilterCreate: (name: string, query: string) => call<SmartFilter>("smart_filter_create", { name, query }),
  smartFilterRename: (id: string, name: string) => call<null>("smart_filter_rename", { id, name }),
  smartFilterDelete: (id: string) => call<null>("smart_filter_delete", { id }),

  tagsList: () => call<TagWithCount[]>("tags_list"),
  tagCreate: (name: string) => call<Tag>("tag_create", { name }),
  tagRename: (id: string, name: string) => call<null>("tag_rename", { id, name }),
  tagDelete: (id: string) => call<null>("tag_delete", { id }),
  tagMerge: (from: string, into: string) => call<null>("tag_merge", { from, into }),
  tagGroupsList: () => call<TagGroup[]>("tag_groups_list"),
  tagGroupCreate: (name: string) => call<TagGroup>("tag_group_create", { name }),
  tagGroupRename: (id: string, name: string) => call<null>("tag_group_rename", { id, name }),
  tagGroupDelete: (id: string) => call<null>("tag_group_delete", { id }),
  tagGroupSetColor: (id: string, color: string | null) => call<null>("tag_group_set_color", { id, color }),
  tagSetGroup: (id: string, groupId: string | null) => call<null>("tag_set_group", { id, groupId }),
  itemsAddTags: (itemIds: string[], tagIds: string[]) => call<null>("items_add_tags", { itemIds, tagIds }),
  itemsRemoveTags: (itemIds: string[], tagIds: string[]) => call<null>("items_remove_tags", { itemIds, tagIds }),
  itemsTags: (itemIds: string[]) => call<TagUsage[]>("items_tags", { itemIds }),
} as const;

export type IpcClientType = typeof IpcClient;
