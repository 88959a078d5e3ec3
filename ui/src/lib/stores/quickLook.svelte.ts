// Whether the preview overlay is shown.

class QuickLookStoreClass {
  visible = $state(false);

  open(): void {
    this.visible = true;
  }

  close(): void {
    this.visible = false;
  }
}

export const QuickLookStore = new QuickLookStoreClass();
