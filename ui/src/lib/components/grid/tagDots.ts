import { TagStore } from "../../stores/tags.svelte";

/** Colours of the item's tags' groups in tag order, first five, repeats kept. */
export function tagDotColors(tagIds: readonly string[]): string[] {
  const colors: string[] = [];
  for (const id of tagIds) {
    const color = TagStore.colorOfTag(TagStore.byId(id));
    if (color) colors.push(color);
    if (colors.length === 5) break;
  }
  return colors;
}

/** Names of the item's tags that the store knows, in tag order. */
export function tagNames(tagIds: readonly string[]): string {
  return tagIds
    .map((id) => TagStore.byId(id)?.name)
    .filter((name): name is string => name !== undefined)
    .join(", ");
}
