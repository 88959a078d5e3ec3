// The colour theme: follows the system unless the user chose light or dark.

import { readPref, writePref } from "../storage";

export type ThemeMode = "system" | "light" | "dark";

const KEY = "tamsorel-theme";

export function readThemeMode(): ThemeMode {
  const stored = readPref(KEY);
  return stored === "light" || stored === "dark" ? stored : "system";
}

class ThemeStoreClass {
  mode = $state<ThemeMode>(readThemeMode());

  apply(): void {
    const root = document.documentElement;
    if (this.mode === "system") root.removeAttribute("data-theme");
    else root.setAttribute("data-theme", this.mode);
  }

  set(mode: ThemeMode): void {
    this.mode = mode;
    writePref(KEY, mode);
    this.apply();
  }
}

export const ThemeStore = new ThemeStoreClass();
