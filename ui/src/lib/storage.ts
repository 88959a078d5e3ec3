// Local-storage access for the interface's preferences. A storage that cannot be read or written
// (disabled, full) behaves as empty; preferences then simply do not persist.

export function readPref(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writePref(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // not persisted; the in-memory value still holds for this page
  }
}

export function readJsonPref(key: string): unknown {
  const text = readPref(key);
  if (text === null || text === "") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}
