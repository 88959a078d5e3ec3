/** A new library's folder name always carries the extension, exactly in this letter case. */
export function withLibraryExtension(path: string): string {
  return path.endsWith(".tamsorel") ? path : path + ".tamsorel";
}
