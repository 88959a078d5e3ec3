// Layout of the virtualised grid and list: only the rows in view plus an overscan are drawn.

export const GRID_GAP = 12;
export const NAME_ROW = 28;
export const GRID_OVERSCAN = 2;
export const GRID_MORE_PITCHES = 3;
export const LIST_ROW = 34;
export const LIST_OVERSCAN = 8;
export const LIST_MORE_PX = 340;

/** The sizes of the grid's cells, which depend only on the width and the cell size. */
export interface GridGeometry {
  columns: number;
  cardWidth: number;
  cardHeight: number;
  pitch: number;
}

export interface GridLayout extends GridGeometry {
  rows: number;
  height: number;
  /** Drawn items: indices first..end (end excluded). */
  first: number;
  end: number;
}

export function gridGeometry(W: number, cellSize: number): GridGeometry {
  const columns = Math.max(1, Math.floor((W - GRID_GAP) / (cellSize + GRID_GAP)));
  const cardWidth = Math.max(0, (W - GRID_GAP * (columns + 1)) / columns);
  const cardHeight = cardWidth + NAME_ROW;
  return { columns, cardWidth, cardHeight, pitch: cardHeight + GRID_GAP };
}

export function gridLayout(W: number, H: number, S: number, cellSize: number, N: number): GridLayout {
  const { columns, cardWidth, cardHeight, pitch } = gridGeometry(W, cellSize);
  const rows = Math.ceil(N / columns);
  const height = rows * pitch + GRID_GAP;
  const firstRow = Math.max(0, Math.floor(S / pitch) - GRID_OVERSCAN);
  const endRow = Math.min(rows, Math.ceil((S + H) / pitch) + GRID_OVERSCAN);
  return {
    columns,
    cardWidth,
    cardHeight,
    pitch,
    rows,
    height,
    first: Math.min(N, firstRow * columns),
    end: Math.min(N, Math.max(0, endRow) * columns),
  };
}

/**
 * How many cells the grid keeps: the most items a drawn range can hold (the rows of the visible
 * area, one more for a row cut at each edge, and the overscan on both sides). Item i is drawn in
 * cell i mod slots, so while an item stays in the drawn range it keeps its cell, and the items a
 * scroll brings in take the cells of those it drew away: a scroll creates and removes no cells,
 * however far it goes.
 */
export function gridSlots(layout: GridGeometry, H: number): number {
  return (Math.ceil(Math.max(0, H) / layout.pitch) + 1 + 2 * GRID_OVERSCAN) * layout.columns;
}

export function listSlots(H: number): number {
  return Math.ceil(Math.max(0, H) / LIST_ROW) + 1 + 2 * LIST_OVERSCAN;
}

/** The drawn items first..end placed in their cells (null: a cell with nothing to draw now). */
export function inSlots<T>(items: readonly T[], first: number, end: number, slots: number): Array<{ item: T; index: number } | null> {
  const cells: Array<{ item: T; index: number } | null> = new Array(Math.max(slots, end - first)).fill(null);
  const n = cells.length;
  for (let i = first; i < end; i++) cells[i % n] = { item: items[i], index: i };
  return cells;
}

export function gridCellPosition(layout: GridGeometry, i: number): { left: number; top: number } {
  return {
    left: GRID_GAP + (i % layout.columns) * (layout.cardWidth + GRID_GAP),
    top: GRID_GAP + Math.floor(i / layout.columns) * layout.pitch,
  };
}

/**
 * True when the grid should ask for the next page: the end is within 3 row pitches plus the rows of
 * one page of the visible area. The page beyond the view is thus asked for while the user still
 * scrolls through the one before it, and a quick scroll to the end finds the next page on its way.
 * Also true when the whole content fits without a scroll bar (no scroll event can come then).
 */
export function gridWantsMore(layout: GridLayout, S: number, H: number, pageSize: number): boolean {
  const ahead = GRID_MORE_PITCHES + Math.ceil(pageSize / layout.columns);
  return S + H > layout.height - ahead * layout.pitch;
}

export interface ListLayout {
  height: number;
  first: number;
  end: number;
}

export function listLayout(H: number, S: number, N: number): ListLayout {
  return {
    height: N * LIST_ROW,
    first: Math.max(0, Math.floor(S / LIST_ROW) - LIST_OVERSCAN),
    end: Math.min(N, Math.ceil((S + H) / LIST_ROW) + LIST_OVERSCAN),
  };
}

/** As in the grid: within 340 px plus one page of rows of the end. */
export function listWantsMore(N: number, S: number, H: number, pageSize: number): boolean {
  return S + H > N * LIST_ROW - LIST_MORE_PX - pageSize * LIST_ROW;
}

/** The scroll offset that shows the grid item at index, or null when it is already in view. */
export function gridScrollFor(layout: GridLayout, index: number, S: number, H: number): number | null {
  const t = GRID_GAP + Math.floor(index / layout.columns) * layout.pitch;
  if (t < S) return t - GRID_GAP;
  if (t + layout.cardHeight > S + H) return t + layout.cardHeight - H + GRID_GAP;
  return null;
}

export function listScrollFor(index: number, S: number, H: number): number | null {
  const t = index * LIST_ROW;
  if (t < S) return t;
  if (t + LIST_ROW > S + H) return t + LIST_ROW - H;
  return null;
}
