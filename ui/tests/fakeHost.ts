// A scriptable stand-in for the shell's host object.

import type { ChooseOptions, CloseRequest, DragDropEvent, HostEvent, TamsorelHost } from "../src/lib/host-types";
import { setHost } from "../src/lib/host";

type Handler = (args: any) => unknown;

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeHost implements TamsorelHost {
  calls: Array<{ name: string; args: any }> = [];
  handlers = new Map<string, Handler>();
  listeners = new Map<string, Set<(e: HostEvent<any>) => void>>();
  dropHandlers = new Set<(e: DragDropEvent) => void>();
  askAnswers: boolean[] = [];
  asked: Array<{ text: string; options: any }> = [];
  openAnswers: Array<string | string[] | null> = [];
  /** Answers to `dialog.choose`: an index, or a promise of one; none left is the Escape answer. */
  chooseAnswers: Array<number | Promise<number>> = [];
  chosen: Array<{ text: string; options: ChooseOptions }> = [];

  /** Answers a command: a function of the arguments (may return a promise or throw). */
  on(name: string, handler: Handler | unknown): this {
    this.handlers.set(name, typeof handler === "function" ? (handler as Handler) : () => handler);
    return this;
  }

  callsOf(name: string): any[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  async invoke(name: string, args?: object): Promise<unknown> {
    this.calls.push({ name, args });
    const handler = this.handlers.get(name) ?? this.fromQuery(name);
    if (!handler) throw `unknown command ${name}`;
    return await handler(args);
  }

  /**
   * items_page and items_count answered from an items_query handler, as the core answers them
   * from the same search: the page without its total, and the total alone.
   */
  private fromQuery(name: string): Handler | undefined {
    const query = this.handlers.get("items_query");
    if (!query) return undefined;
    if (name === "items_page") return async (args) => ({ items: ((await query(args)) as any).items });
    if (name === "items_count") {
      return async (args) => ((await query({ ...args, sort: "importedDesc", limit: 1, offset: 0 })) as any).total;
    }
    return undefined;
  }

  async listen(event: string, handler: (e: HostEvent<any>) => void) {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(handler);
    return () => this.listeners.get(event)?.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h({ event, payload });
  }

  convertFileSrc(path: string): string {
    return "asset://localhost" + path.split("/").map(encodeURIComponent).join("/");
  }

  async onDragDrop(handler: (e: DragDropEvent) => void) {
    this.dropHandlers.add(handler);
    return () => this.dropHandlers.delete(handler);
  }

  closeHandlers = new Set<(e: CloseRequest) => void | boolean | Promise<void | boolean>>();

  async onCloseRequested(handler: (e: CloseRequest) => void | boolean | Promise<void | boolean>) {
    this.closeHandlers.add(handler);
    return () => this.closeHandlers.delete(handler);
  }

  dialog = {
    open: async () => this.openAnswers.shift() ?? null,
    save: async () => (this.openAnswers.shift() as string | null) ?? null,
    message: async () => {},
    ask: async (text: string, options?: object) => {
      this.asked.push({ text, options });
      return this.askAnswers.shift() ?? false;
    },
    confirm: async () => false,
    choose: async (text: string, options: ChooseOptions) => {
      this.chosen.push({ text, options });
      const answer = this.chooseAnswers.shift();
      return answer ?? options.escapeIndex ?? options.buttons.length - 1;
    },
  };

  opener = {
    openUrl: async () => {},
    revealItemInDir: async () => {},
  };
}

export function installFakeHost(): FakeHost {
  const h = new FakeHost();
  setHost(h);
  return h;
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

let seq = 0;
export function makeItem(over: Record<string, unknown> = {}): any {
  seq++;
  const id = (over.id as string) ?? `item${String(seq).padStart(22, "0")}`;
  return {
    id,
    displayName: `name ${seq}`,
    fileName: `name ${seq}.png`,
    ext: "png",
    kind: "image",
    size: 100,
    excerpt: null,
    width: null,
    height: null,
    latitude: null,
    longitude: null,
    trashedAt: null,
    importedAt: 1700000000,
    modifiedAt: 1700000000,
    createdAt: 1700000000,
    tagIds: [],
    thumbPath: null,
    ...over,
  };
}

export function makeItems(n: number, prefix = "i"): any[] {
  return Array.from({ length: n }, (_, i) => makeItem({ id: `${prefix}${i}`, displayName: `${prefix}${i}` }));
}

/** An items_query answer that serves pages of the list. */
export function pageServer(all: any[]) {
  return (args: any) => ({ items: all.slice(args.offset, args.offset + args.limit), total: all.length });
}

/** jsdom has no ResizeObserver: this one reports once, when observing starts. */
export class FakeResizeObserver {
  constructor(private cb: () => void) {}
  observe() {
    this.cb();
  }
  disconnect() {}
  unobserve() {}
}
