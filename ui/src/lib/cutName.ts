// Where a name that does not fit is cut: in the middle, so that its end stays. Names of one
// series differ at the end ("京都_紅葉_20261214_0123", "…_0456"); a cut at the end alone
// would show them all alike.

/** How many characters at the end of a long name are always shown. */
export const KEPT_END = 8;

/**
 * The two parts a name is drawn in: `head` gives way (cut with an ellipsis) when room is short,
 * `tail` (the last KEPT_END characters) always stays. A name not longer than twice that has no
 * tail: it is short enough to be told apart by its start. Characters are code points, so no
 * emoji or other pair is split.
 */
export function nameParts(name: string): { head: string; tail: string } {
  const chars = Array.from(name);
  if (chars.length <= 2 * KEPT_END) return { head: name, tail: "" };
  return { head: chars.slice(0, -KEPT_END).join(""), tail: chars.slice(-KEPT_END).join("") };
}
