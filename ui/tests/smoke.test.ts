import { describe, it, expect } from "vitest";
import { host, setHost } from "../src/lib/host";

describe("host", () => {
  it("falls back to a detached host that rejects commands with a plain text", async () => {
    setHost(null);
    await expect(host().invoke("library_recent", {})).rejects.toBe("ネイティブ側に接続されていません");
  });
});
