import { afterEach, describe, expect, it, vi } from "vitest";
import { revealLabel } from "../src/lib/platform";

describe("the reveal action's label", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["Linux x86_64", "ファイルマネージャーで表示"],
    ["", "ファイルマネージャーで表示"],
    ["MacIntel", "Finder で表示"],
  ])("on %j reads %s", (platform, label) => {
    vi.stubGlobal("navigator", { platform });
    expect(revealLabel()).toBe(label);
  });
});
