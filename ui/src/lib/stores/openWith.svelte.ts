// Which program opens an item, by its extension.

import { readJsonPref, writePref } from "../storage";

export type OpenRule = { type: "internal" } | { type: "os-default" } | { type: "app"; path: string; name: string };

const KEY = "tamsorel-open-with";

function defaults(): Record<string, OpenRule> {
  return { md: { type: "internal" }, markdown: { type: "internal" } };
}

export function readOpenWithRules(): Record<string, OpenRule> {
  const stored = readJsonPref(KEY);
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return defaults();
  return stored as Record<string, OpenRule>;
}

/** Trimmed, lower-cased, without leading dots. */
export function normalizeExtension(ext: string): string {
  return ext.trim().toLowerCase().replace(/^\.+/, "");
}

class OpenWithRulesClass {
  rules = $state<Record<string, OpenRule>>(readOpenWithRules());

  entries = $derived(
    Object.entries(this.rules).sort(([a], [b]) => a.localeCompare(b)) as Array<[string, OpenRule]>,
  );

  handlerFor(ext: string): OpenRule {
    return this.rules[normalizeExtension(ext)] ?? { type: "os-default" };
  }

  setRule(ext: string, rule: OpenRule): void {
    const key = normalizeExtension(ext);
    if (key === "") return;
    this.rules = { ...this.rules, [key]: rule };
    this.store();
  }

  removeRule(ext: string): void {
    const key = normalizeExtension(ext);
    const next = { ...this.rules };
    delete next[key];
    this.rules = next;
    this.store();
  }

  private store(): void {
    writePref(KEY, JSON.stringify(this.rules));
  }
}

export const OpenWithRules = new OpenWithRulesClass();
