// Shown forms of sizes and native times (Unix seconds).

/** "{n} B" below 1 KiB, "x.x KB" below 1 MiB, else "x.x MB". */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function toDate(seconds: number): Date {
  return new Date(seconds * 1000);
}

/** Local date and time in the platform's default Japanese form. */
export function formatDateTime(seconds: number): string {
  return toDate(seconds).toLocaleString("ja-JP");
}

/** Numeric year, two-digit month, day, hour and minute (the list's date column). */
export function formatShortDateTime(seconds: number): string {
  return toDate(seconds).toLocaleString("ja-JP", {
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  });
}
