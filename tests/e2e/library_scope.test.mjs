// A library's folders in the asset scheme's scope, the page served for any address, and the
// library released when the window closes.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { launch, makeHome } from "./harness.mjs";

function loadImage(app, file, query = "") {
  return app.page.evaluate(
    (p, q) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve("loaded");
        img.onerror = () => resolve("error");
        img.src = window.tamsorelHost.convertFileSrc(p) + q;
      }),
    file,
    query,
  );
}

const png = (file) => execFileSync("convert", ["-size", "3x3", "xc:blue", file]);

describe("a library in the running program", () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => {
    if (app && app.exitCode === null) await app.kill();
  });

  test("the app scheme answers every unknown path with the page and serves the stylesheet", async () => {
    const results = await app.page.evaluate(async () => {
      // XMLHttpRequest: the engine's fetch() does not reach custom schemes.
      const get = (p) =>
        new Promise((resolve, reject) => {
          const x = new XMLHttpRequest();
          x.open("GET", p);
          x.onload = () => resolve({ status: x.status, type: x.getResponseHeader("content-type"), text: x.responseText });
          x.onerror = () => reject(new Error(`request of ${p} failed`));
          x.send();
        });
      return {
        root: await get("/"),
        view: await get("/some/view/of/the/app"),
        missingAsset: await get("/assets/missing-file.js"),
        css: await get("/assets/index-BAE_MOo7.css"),
      };
    });
    for (const key of ["root", "view", "missingAsset"]) {
      assert.match(results[key].text, /<div id="app"><\/div>/, key);
      assert.match(results[key].type ?? "", /text\/html/, key);
    }
    assert.match(results.css.type ?? "", /text\/css/);
    assert.doesNotMatch(results.css.text, /<div id="app">/);
  });

  test("files and thumbs of an opened library load at any depth; trash and the folder itself do not", async () => {
    const lib = path.join(app.dirs.work, "First.tamsorel");
    const before = path.join(app.dirs.work, "before.png");
    png(before);
    const created = await app.invoke("library_create", { path: lib });
    assert.equal(created.ok, true, JSON.stringify(created));
    assert.ok(fs.existsSync(path.join(lib, ".lock")));

    fs.mkdirSync(path.join(lib, "files", "a", "b"), { recursive: true });
    const stored = path.join(lib, "files", "a", "b", "stored.png");
    const thumb = path.join(lib, "thumbs", "t.webp");
    const trashed = path.join(lib, "trash", "x.png");
    const top = path.join(lib, "top.png");
    png(stored);
    execFileSync("convert", ["-size", "3x3", "xc:green", thumb]);
    fs.mkdirSync(path.dirname(trashed), { recursive: true });
    png(trashed);
    png(top);

    assert.equal(await loadImage(app, stored), "loaded");
    assert.equal(await loadImage(app, stored, "?v=2"), "loaded");
    assert.equal(await loadImage(app, thumb), "loaded");
    assert.equal(await loadImage(app, trashed), "error");
    assert.equal(await loadImage(app, top), "error");
    assert.equal(await loadImage(app, before), "error");

    // A link inside the admitted folder that leads out of it is refused.
    fs.symlinkSync(before, path.join(lib, "files", "leak.png"));
    assert.equal(await loadImage(app, path.join(lib, "files", "leak.png")), "error");

    // A second library: the first one's folders stay admitted.
    const second = path.join(app.dirs.work, "Second.tamsorel");
    assert.equal((await app.invoke("library_create", { path: second })).ok, true);
    const secondFile = path.join(second, "files", "s.png");
    png(secondFile);
    assert.equal(await loadImage(app, secondFile), "loaded");
    assert.equal(await loadImage(app, stored), "loaded");
    assert.ok(!fs.existsSync(path.join(lib, ".lock")), "the first library was released");
  });

  test("closing the window releases the open library", async () => {
    const second = path.join(app.dirs.work, "Second.tamsorel");
    assert.ok(fs.existsSync(path.join(second, ".lock")));
    assert.equal(await app.stop(), 0);
    assert.ok(!fs.existsSync(path.join(second, ".lock")), "no lock file left behind");
  });
});

describe("shutting down", () => {
  test("close handlers of the page run before the window goes; SIGTERM closes the same way", async () => {
    const dirs = makeHome();
    try {
      let app = await launch({ dirs });
      const lib = path.join(dirs.work, "Kept.tamsorel");
      assert.equal((await app.invoke("library_create", { path: lib })).ok, true);
      await app.page.evaluate(() =>
        window.tamsorelHost.onCloseRequested(async () => {
          // A handler that is still awaiting work of its own when the close begins: two round
          // trips through the core before it saves.
          await window.tamsorelHost.invoke("library_recent", {});
          await window.tamsorelHost.invoke("library_recent", {});
          localStorage.setItem("saved-at-close", "yes");
        }),
      );
      assert.equal(await app.stop(), 0);
      assert.ok(!fs.existsSync(path.join(lib, ".lock")));

      app = await launch({ dirs });
      assert.equal(await app.page.evaluate(() => localStorage.getItem("saved-at-close")), "yes");
      assert.equal((await app.invoke("library_open", { path: lib })).ok, true, "reopens without a refusal");
      const pid = Number(fs.readFileSync(path.join(lib, ".lock"), "utf8").trim());
      assert.ok(pid > 0);
      process.kill(pid, "SIGTERM");
      assert.equal(await app.waitForExit(), 0);
      assert.ok(!fs.existsSync(path.join(lib, ".lock")));
      await app.kill();
    } finally {
      fs.rmSync(dirs.root, { recursive: true, force: true });
    }
  });
});
