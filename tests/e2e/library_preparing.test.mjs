// A library made before the indexes the program keeps: its open shows it at once and makes them
// afterwards, the page told how far it got through "library:preparing".

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { launch, waitFor } from "./harness.mjs";

describe("opening a library without its kept indexes", () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => {
    if (app && app.exitCode === null) await app.kill();
  });

  test("the page hears each index made, and the next open says nothing", async () => {
    const lib = path.join(app.dirs.work, "Old.tamsorel");
    assert.equal((await app.invoke("library_create", { path: lib })).ok, true);
    assert.equal((await app.invoke("library_close", {})).ok, true);
    execFileSync("sqlite3", [path.join(lib, "tamsorel.db"), "DROP INDEX items_by_name; DROP INDEX items_by_size;"]);

    await app.page.evaluate(async () => {
      window.__preparing = [];
      await window.tamsorelHost.listen("library:preparing", (e) => window.__preparing.push(e.payload));
    });
    assert.equal((await app.invoke("library_open", { path: lib })).ok, true);
    const seen = await waitFor("the last word of the preparation", () =>
      app.page.evaluate(() => (window.__preparing.some((p) => p.finished) ? window.__preparing : null)),
    );
    assert.deepEqual(seen, [
      { path: lib, done: 0, total: 2, finished: false },
      { path: lib, done: 1, total: 2, finished: false },
      { path: lib, done: 2, total: 2, finished: true },
    ]);
    const indexes = execFileSync("sqlite3", [path.join(lib, "tamsorel.db"),
      "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('items_by_name', 'items_by_size')"]).toString().trim();
    assert.equal(indexes, "2");

    assert.equal((await app.invoke("library_close", {})).ok, true);
    assert.equal((await app.invoke("library_open", { path: lib })).ok, true);
    // A library that lacks none sends no word (a later call gives a late one the time to come).
    assert.equal((await app.invoke("library_recent", {})).ok, true);
    assert.equal(await app.page.evaluate(() => window.__preparing.length), 3);
  });
});
