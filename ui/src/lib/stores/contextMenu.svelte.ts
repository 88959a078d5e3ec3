// The one context menu of the window.

export interface ContextMenuEntry {
  label: string;
  danger?: boolean;
  action: () => unknown | Promise<unknown>;
}

class ContextMenuStoreClass {
  x = $state(0);
  y = $state(0);
  entries = $state<ContextMenuEntry[] | null>(null);

  open(ev: MouseEvent, entries: ContextMenuEntry[]): void {
    ev.preventDefault();
    this.x = ev.clientX;
    this.y = ev.clientY;
    this.entries = entries;
  }

  close(): void {
    this.entries = null;
  }
}

export const ContextMenuStore = new ContextMenuStoreClass();
