// The script interface the desktop shell injects as `window.tamsorelHost`.

export type Unlisten = () => void;

export interface DialogFilter {
  name: string;
  /** Extensions without the dot. */
  extensions: string[];
}

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; position: { x: number; y: number } }
  | { type: "drop"; paths: string[]; position: { x: number; y: number } }
  | { type: "leave" };

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
  /** Enter answers the cancel button (いいえ, キャンセル) rather than Yes or OK. */
  defaultCancel?: boolean;
}

export interface ChooseOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  buttons: string[];
  /** Enter's answer; 0 unless given. */
  defaultIndex?: number;
  /** The answer of Escape and of closing the box; the last button unless given. */
  escapeIndex?: number;
}

export interface CloseRequest {
  /** Whether the close may be refused: the window's own close (its button), never a signal's. */
  mayStay: boolean;
}

export interface TamsorelHost {
  invoke(name: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (e: HostEvent<any>) => void): Promise<Unlisten>;
  convertFileSrc(path: string): string;
  onDragDrop(handler: (e: DragDropEvent) => void): Promise<Unlisten>;
  /**
   * Runs when the window is to close; the window waits (bounded) for the handler's promise. With
   * `mayStay` (the window's own close, not a signal's) a handler that resolves with false keeps
   * the window open.
   */
  onCloseRequested(handler: (e: CloseRequest) => void | boolean | Promise<void | boolean>): Promise<Unlisten>;
  dialog: {
    open(options?: OpenDialogOptions): Promise<string | string[] | null>;
    save(options?: SaveDialogOptions): Promise<string | null>;
    message(text: string, options?: MessageOptions): Promise<void>;
    ask(text: string, options?: MessageOptions): Promise<boolean>;
    confirm(text: string, options?: MessageOptions): Promise<boolean>;
    /** A question with buttons of its own: the chosen button's index (Escape: `escapeIndex`). */
    choose(text: string, options: ChooseOptions): Promise<number>;
  };
  opener: {
    openUrl(url: string): Promise<void>;
    revealItemInDir(path: string): Promise<void>;
  };
}
