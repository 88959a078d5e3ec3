// The keyboard focus of an overlay that lives as long as its component (a dialog, the jump
// palette, the preview): while it is open Tab goes round inside its element; when it closes the
// focus goes back to what had it when it opened, unless something else took it meanwhile.

import { onDestroy } from "svelte";
import { holdFocus } from "../../focusReturn";
import { holdTab } from "../../tabCycle";

export function keepOverlayFocus(element: () => Element | null | undefined): void {
  const giveFocusBack = holdFocus();
  const releaseTab = holdTab(element);
  // The element as last drawn: the binding is gone by the time the component is destroyed.
  let drawn: Element | null | undefined;
  $effect(() => {
    const el = element();
    if (el) drawn = el;
  });
  onDestroy(() => {
    releaseTab();
    giveFocusBack(drawn);
  });
}
