// The one place that touches the shell's host object. Tests replace it with `setHost`.

import { holdFocus } from "./focusReturn";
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

// A native dialog takes the keyboard focus away from the page; when it closes, the focus is put
// back where it was (the editor, the focused card), whoever asked the question.
const focusKept = new WeakMap<TamsorelHost, TamsorelHost>();

type Dialogs = TamsorelHost["dialog"];

function keepingFocus<K extends keyof Dialogs>(h: TamsorelHost, kind: K): Dialogs[K] {
  const ask = async (...args: unknown[]) => {
    const giveBack = holdFocus();
    try {
      return await (h.dialog[kind] as (...a: unknown[]) => Promise<unknown>)(...args);
    } finally {
      giveBack();
    }
  };
  return ask as Dialogs[K];
}

function withFocusReturn(h: TamsorelHost): TamsorelHost {
  let kept = focusKept.get(h);
  if (!kept) {
    const dialog: Dialogs = {
      open: keepingFocus(h, "open"),
      save: keepingFocus(h, "save"),
      message: keepingFocus(h, "message"),
      ask: keepingFocus(h, "ask"),
      confirm: keepingFocus(h, "confirm"),
      choose: keepingFocus(h, "choose"),
    };
    kept = Object.create(h, { dialog: { value: Object.freeze(dialog) } }) as TamsorelHost;
    focusKept.set(h, kept);
  }
  return kept;
}

export function host(): TamsorelHost {
  if (override) return withFocusReturn(override);
  const injected = (globalThis as { tamsorelHost?: TamsorelHost }).tamsorelHost;
  return withFocusReturn(injected ?? detachedHost);
}

/** Replaces the host (tests); null goes back to the injected one. */
export function setHost(h: TamsorelHost | null): void {
  override = h;
}
