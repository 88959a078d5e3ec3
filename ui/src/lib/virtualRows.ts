// Which rows of a long list of rows of a few fixed heights are drawn: those in view plus an
// overscan, found by a binary search over the rows' tops.

export interface RowWindow {
  /** Top of each row, and the total height as the last entry. */
  tops: number[];
  height: number;
}

export function rowTops(heights: readonly number[]): RowWindow {
  const tops = new Array<number>(heights.length + 1);
  let y = 0;
  for (let i = 0; i < heights.length; i++) {
    tops[i] = y;
    y += heights[i];
  }
  tops[heights.length] = y;
  return { tops, height: y };
}

/** The index of the row that holds y (the last row for y at or past the end). */
function rowAt(tops: readonly number[], y: number): number {
  let lo = 0;
  let hi = tops.length - 2;
  if (hi < 0) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (tops[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/**
 * The rows drawn for the scroll offset S and the visible height H: first..end (end excluded),
 * widened by `overscan` rows on each side.
 */
export function visibleRows(win: RowWindow, S: number, H: number, overscan: number): { first: number; end: number } {
  const n = win.tops.length - 1;
  if (n === 0) return { first: 0, end: 0 };
  const first = Math.max(0, rowAt(win.tops, Math.max(0, S)) - overscan);
  const end = Math.min(n, rowAt(win.tops, Math.max(0, S + H - 1)) + 1 + overscan);
  return { first, end };
}
