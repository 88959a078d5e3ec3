// Which columns of the list fit beside a name that stays readable. The name column never gives
// way: the others go, one after another, when the list is too narrow for all of them and a name
// of LIST_NAME_MIN px: the kind first (the name's badge shows the extension), then the size,
// then the date; the tags go last.

// The widths are those of the columns in ListView's style.

/** The name column's least width: its 24 px thumbnail or badge, the 8 px gap, 120 px of name. */
export const LIST_NAME_MIN = 152;
export const LIST_KIND = 84;
export const LIST_SIZE = 70;
export const LIST_DATE = 130;
export const LIST_TAGS_MIN = 48;
export const LIST_TAGS_SHARE = 0.2;
/** The tag column when no loaded item carries a tag: its heading only. */
export const LIST_TAGS_BARE = 28;
const LIST_PADDING = 24;
const LIST_GAP = 12;

export interface ListColumns {
  kind: boolean;
  tags: boolean;
  size: boolean;
  date: boolean;
}

const ALL: ListColumns = { kind: true, tags: true, size: true, date: true };
const GIVE_WAY: Array<keyof ListColumns> = ["kind", "size", "date", "tags"];

/** The columns shown in a list `width` px wide; every one while the width is not known yet (0). */
export function listColumns(width: number, anyTags: boolean): ListColumns {
  if (width <= 0) return ALL;
  const tags = anyTags ? Math.max(LIST_TAGS_MIN, width * LIST_TAGS_SHARE) : LIST_TAGS_BARE;
  const widths: Record<keyof ListColumns, number> = { kind: LIST_KIND, tags, size: LIST_SIZE, date: LIST_DATE };
  const shown = { ...ALL };
  const need = () =>
    LIST_PADDING + LIST_NAME_MIN + GIVE_WAY.reduce((sum, c) => sum + (shown[c] ? widths[c] + LIST_GAP : 0), 0);
  for (const column of GIVE_WAY) {
    if (need() <= width) break;
    shown[column] = false;
  }
  return shown;
}
