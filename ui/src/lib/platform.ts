/** The macOS platform: the navigator's platform text contains "Mac". */
export function isMacPlatform(): boolean {
  return typeof navigator !== "undefined" && (navigator.platform ?? "").includes("Mac");
}

/** The label of the reveal action for this platform (the program runs on Linux and macOS). */
export function revealLabel(): string {
  return isMacPlatform() ? "Finder で表示" : "ファイルマネージャーで表示";
}
