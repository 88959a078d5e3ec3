// Layout of the virtualised grid and list: only the rows in view plus an overscan are drawn.

export const GRID_GAP = 12;
export const NAME_ROW = 28;
export const GRID_OVERSCAN = 2;
export const GRID_MORE_PITCHES = 3;
export const LIST_ROW = 34;
export const LIST_OVERSCAN = 8;
export const LIST_MORE_PX = 340;

export interface GridLayout {
  columns: number;
  cardWidth: number;
  cardHeight: number;
  pitch: number;
  rows: number;
  height: number;
  /** Drawn items: indices first..end (end excluded). */
  first: number;
  end: number;
}

export function gridLayout(W: number, H: number, S: number, cellSize: number, N: number): GridLayout {
  const columns = Math.max(1, Math.floor((W - GRID_GAP) / (cellSize + GRID_GAP)));
  const cardWidth = Math.max(0, (W - GRID_GAP * (columns + 1)) / columns);
  const cardHeight = cardWidth + NAME_ROW;
  const pitch = cardHeight + GRID_GAP;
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

export function gridCellPosition(layout: GridLayout, i: number): { left: number; top: number } {
  return {
    left: GRID_GAP + (i % layout.columns) * (layout.cardWidth + GRID_GAP),
    top: GRID_GAP + Math.floor(i / layout.columns) * layout.pitch,
  };
}

/**
 * True when the grid should ask for the next page: the end is within 3 row pitches of the visible
 * area. Also true when the whole content fits without a scroll bar (no scroll event can come then).
 */
export function gridWantsMore(layout: GridLayout, S: number, H: number): boolean {
  return S + H > layout.height - GRID_MORE_PITCHES * layout.pitch;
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

export function listWantsMore(N: number, S: number, H: number): boolean {
  return S + H > N * LIST_ROW - LIST_MORE_PX;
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
