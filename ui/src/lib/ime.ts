/** True while an input-method composition is in progress: such key events are not commands. */
export function isImeComposing(ev: KeyboardEvent): boolean {
  return ev.isComposing || ev.keyCode === 229;
}

/** Mod is the meta key or the control key, on every platform. */
export function isMod(ev: KeyboardEvent | MouseEvent): boolean {
  return ev.metaKey || ev.ctrlKey;
}

/** True when the event target takes typed text (inputs, text areas, editable content). */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || target.isContentEditable;
}
