// The colours a tag group may have, sent and stored exactly as written here.

export const GROUP_PALETTE = [
  "#E06C6C",
  "#E0A56C",
  "#E0D06C",
  "#8FC96D",
  "#6CC9B8",
  "#6C9DE0",
  "#8B7CF0",
  "#C97CC9",
] as const;
