// The name of the note that keeps an editor's text which could not go into its own note.

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

/** "{name} (競合コピー 2026-12-17 14.05.09)": the note's name and the local time of `at`. */
export function conflictCopyTitle(name: string, at: Date): string {
  const date = `${at.getFullYear()}-${pad2(at.getMonth() + 1)}-${pad2(at.getDate())}`;
  const time = `${pad2(at.getHours())}.${pad2(at.getMinutes())}.${pad2(at.getSeconds())}`;
  return `${name} (競合コピー ${date} ${time})`;
}
