// Tags and tag groups of the open library, the sidebar's tag search and collapsed groups.

import { SvelteSet } from "svelte/reactivity";
import { IpcClient } from "../ipc/client";
import type { TagGroup, TagWithCount } from "../ipc/types";
import { LibrarySession } from "./librarySession.svelte";
import { readJsonPref, writePref } from "../storage";

const COLLAPSED_KEY = "tamsorel-collapsed-groups";

/** The key of the section of tags without a group. */
export const UNGROUPED_KEY = "__ungrouped__";

export function readCollapsed(): string[] {
  const stored = readJsonPref(COLLAPSED_KEY);
  if (!Array.isArray(stored)) return [];
  return stored.filter((v): v is string => typeof v === "string");
}

const jaCollator = new Intl.Collator("ja");

class TagStoreClass {
  tags = $state<TagWithCount[]>([]);
  groups = $state<TagGroup[]>([]);
  filterText = $state("");
  collapsed = new SvelteSet<string>(readCollapsed());

  /** The lists by id, rebuilt with them: every drawn card looks up each of its tags. */
  private tagIndex = $derived(new Map(this.tags.map((t) => [t.id, t])));
  private groupIndex = $derived(new Map(this.groups.map((g) => [g.id, g])));

  constructor() {
    LibrarySession.holdsLibraryState(() => this.clear());
  }

  /** Both lists at once; they are replaced only when both arrive. Failures are not reported. */
  async load(): Promise<void> {
    try {
      const [tags, groups] = await Promise.all([IpcClient.tagsList(), IpcClient.tagGroupsList()]);
      this.tags = tags;
      this.groups = groups;
    } catch {
      // keep the lists as they were
    }
  }

  /** The tags with their counts alone, after an action that changed no group. Failures are not reported. */
  async loadTags(): Promise<void> {
    try {
      this.tags = await IpcClient.tagsList();
    } catch {
      // keep the list as it was
    }
  }

  clear(): void {
    this.tags = [];
    this.groups = [];
    this.filterText = "";
  }

  toggleCollapsed(key: string): void {
    if (this.collapsed.has(key)) this.collapsed.delete(key);
    else this.collapsed.add(key);
    writePref(COLLAPSED_KEY, JSON.stringify([...this.collapsed]));
  }

  matchesFilter(tag: { name: string }): boolean {
    const q = this.filterText.trim().normalize("NFC").toLowerCase();
    return q === "" || tag.name.toLowerCase().includes(q);
  }

  groupById(id: string | null | undefined): TagGroup | undefined {
    return id == null ? undefined : this.groupIndex.get(id);
  }

  byId(id: string | null | undefined): TagWithCount | undefined {
    return id == null ? undefined : this.tagIndex.get(id);
  }

  colorOfTag(tag: { groupId: string | null } | null | undefined): string | null {
    if (!tag || tag.groupId == null) return null;
    return this.groupById(tag.groupId)?.color ?? null;
  }

  /** Most recently used first; with a text, prefix matches before other matches. */
  suggest(text: string, limit = 8): TagWithCount[] {
    // Tag names are stored in NFC; a pasted decomposed text matches them too.
    const q = text.trim().normalize("NFC").toLowerCase();
    const base = [...this.tags].sort((a, b) => b.lastUsedAt - a.lastUsedAt || jaCollator.compare(a.name, b.name));
    if (q === "") return base.slice(0, limit);
    const prefix: TagWithCount[] = [];
    const rest: TagWithCount[] = [];
    for (const tag of base) {
      const name = tag.name.toLowerCase();
      if (name.startsWith(q)) prefix.push(tag);
      else if (name.includes(q)) rest.push(tag);
    }
    return [...prefix, ...rest].slice(0, limit);
  }
}

export const TagStore = new TagStoreClass();
