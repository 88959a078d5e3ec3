// The shown name of a chosen program.

/** The part after the last "/" or "\", without a trailing ".app" or ".exe" in any letter case. */
export function applicationName(path: string): string {
  const base = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return base.replace(/\.(app|exe)$/i, "");
}
