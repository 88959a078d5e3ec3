import { describe, it, expect } from "vitest";

// The sources as text, by path: which layer may reach what.
const sources = import.meta.glob<string>(["../src/**/*.ts", "../src/**/*.svelte"], {
  query: "?raw",
  import: "default",
  eager: true,
});

function importsOf(text: string): string[] {
  return [...text.matchAll(/^\s*import\s[^;]*?from\s+"([^"]+)"/gm)].map((m) => m[1]);
}

function offenders(folder: string, forbidden: RegExp): string[] {
  return Object.entries(sources)
    .filter(([path]) => path.includes(folder))
    .flatMap(([path, text]) => importsOf(text).filter((spec) => forbidden.test(spec)).map((spec) => `${path}: ${spec}`));
}

describe("layers", () => {
  it("finds the sources", () => {
    expect(Object.keys(sources).some((p) => p.includes("/lib/components/"))).toBe(true);
    expect(Object.keys(sources).some((p) => p.includes("/lib/actions/"))).toBe(true);
  });

  it("components and the entry reach the native side only through actions", () => {
    const native = /(^|\/)(ipc\/client|host)$/;
    expect(offenders("/lib/components/", native)).toEqual([]);
    expect(offenders("/src/App.svelte", native)).toEqual([]);
    expect(offenders("/src/main.ts", native)).toEqual([]);
  });

  it("stores import neither actions nor components, and actions no components", () => {
    expect(offenders("/lib/stores/", /\/(actions|components)\//)).toEqual([]);
    expect(offenders("/lib/stores/", /(^|\/)host$/)).toEqual([]);
    expect(offenders("/lib/actions/", /\/components\//)).toEqual([]);
  });
});
