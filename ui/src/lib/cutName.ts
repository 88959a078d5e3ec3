// Where a name that does not fit is cut: in the middle, so that its end stays. Names of one
// series differ at the end ("京都_紅葉_20261214_0123", "…_0456"); a cut at the end alone
// would show them all alike.

/** How many characters at the end of a long name are always shown. */
export const KEPT_END = 8;

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/** The characters as the user sees them: a letter with its marks, a joined emoji, a flag. */
function userCharacters(name: string): string[] {
  return Array.from(graphemes.segment(name), (s) => s.segment);
}

/**
 * The two parts a name is drawn in: `head` gives way (cut with an ellipsis) when room is short,
 * `tail` (the last KEPT_END characters) always stays. A name not longer than twice that has no
 * tail: it is short enough to be told apart by its start. Characters are those the user sees,
 * so no emoji, flag or letter with its combining marks is split.
 */
export function nameParts(name: string): { head: string; tail: string } {
  const chars = userCharacters(name);
  if (chars.length <= 2 * KEPT_END) return { head: name, tail: "" };
  return { head: chars.slice(0, -KEPT_END).join(""), tail: chars.slice(-KEPT_END).join("") };
}
