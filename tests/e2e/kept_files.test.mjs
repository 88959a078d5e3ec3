// A library carrying a FIFO where the program keeps its list of uncommitted folders (as one
// unpacked from an archive may): the program never waits on it. An import answers, the count
// after it too, and a SIGTERM then ends the program within its bound.

import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { launch, makeHome } from "./harness.mjs";

const ANSWER_BOUND_MS = 20000;
const CLOSE_BOUND_MS = 10000;

// `promise`, or a failure once `ms` have passed without its answer.
function within(ms, what, promise) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

describe("a FIFO named .uncommitted-folders", () => {
  let app;
  after(async () => {
    if (app && app.exitCode === null) await app.kill();
  });

  test("an import answers, and SIGTERM ends the program", async () => {
    const dirs = makeHome();
    app = await launch({ dirs });
    const lib = path.join(dirs.work, "FIFO.tamsorel");
    const created = await app.invoke("library_create", { path: lib });
    assert.ok(created.ok, JSON.stringify(created.error));
    execFileSync("mkfifo", [path.join(lib, ".uncommitted-folders")]);

    const sources = [];
    for (let i = 0; i < 3; i++) {
      const file = path.join(dirs.work, `メモ ${i}.txt`);
      fs.writeFileSync(file, `本文 ${i}`);
      sources.push(file);
    }
    const imported = await within(ANSWER_BOUND_MS, "items_import", app.invoke("items_import", { paths: sources }));
    assert.ok(imported.ok, JSON.stringify(imported.error));
    assert.equal(imported.value.imported.length, 3);
    const counted = await within(ANSWER_BOUND_MS, "items_count", app.invoke("items_count", { filter: {} }));
    assert.ok(counted.ok, JSON.stringify(counted.error));
    assert.equal(counted.value, 3);

    // The FIFO was set aside beside the list, and named in the log.
    const aside = fs.readdirSync(lib).filter((n) => n.startsWith(".uncommitted-folders.not-a-file-"));
    assert.equal(aside.length, 1);
    assert.ok(fs.lstatSync(path.join(lib, aside[0])).isFIFO());
    assert.ok(app.programLog().includes(aside[0]), "the log names where it went");

    const asked = Date.now();
    process.kill(app.pid, "SIGTERM");
    assert.equal(await app.waitForExit(CLOSE_BOUND_MS), 0);
    assert.ok(Date.now() - asked < CLOSE_BOUND_MS);
    await app.kill();
  });
});
