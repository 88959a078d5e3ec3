// The one place that touches the shell's host object. Tests replace it with `setHost`.

import type { TamsorelHost } from "./host-types";

export type { TamsorelHost } from "./host-types";

const NO_HOST = "ネイティブ側に接続されていません";

let override: TamsorelHost | null = null;

/** A stand-in used when the page runs outside the program (e.g. the development server alone). */
const detachedHost: TamsorelHost = {
  invoke: () => Promise.reject(NO_HOST),
  listen: () => Promise.resolve(() => {}),
  convertFileSrc: (path) => path,
  onDragDrop: () => Promise.resolve(() => {}),
  onCloseRequested: () => Promise.resolve(() => {}),
  dialog: {
    open: () => Promise.resolve(null),
    save: () => Promise.resolve(null),
    message: () => Promise.resolve(),
    ask: () => Promise.resolve(false),
    confirm: () => Promise.resolve(false),
    choose: (_text, options) => Promise.resolve(options.escapeIndex ?? options.buttons.length - 1),
  },
  opener: {
    openUrl: () => Promise.reject(NO_HOST),
    revealItemInDir: () => Promise.reject(NO_HOST),
  },
};

export function host(): TamsorelHost {
  if (override) return override;
  const injected = (globalThis as { tamsorelHost?: TamsorelHost }).tamsorelHost;
  return injected ?? detachedHost;
}

/** Replaces the host (tests); null goes back to the injected one. */
export function setHost(h: TamsorelHost | null): void {
  override = h;
}
