// What leaves the window for the desktop's default programs: web links after the scheme check,
// revealed files, and nothing else. A stand-in xdg-open records what the program hands over.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { launch, makeHome, recordingOpener, waitFor } from "./harness.mjs";

describe("the opener", () => {
  let app;
  const dirs = makeHome();
  const opener = recordingOpener(dirs);
  const opened = opener.opened;
  // Each handed-over address starts a program of its own, so the record's order is not theirs.
  const openedSet = () => opened().sort();

  before(async () => {
    app = await launch({ dirs, env: opener.env });
  });
  after(async () => {
    if (app && app.exitCode === null) await app.stop();
    fs.rmSync(dirs.root, { recursive: true, force: true });
  });

  test("openUrl hands web, mail and phone addresses to the default program", async () => {
    const urls = ["https://example.com/a?b=1", "http://example.org/", "mailto:someone@example.com", "tel:+81-3-0000"];
    for (const url of urls) {
      const r = await app.page.evaluate((u) => window.tamsorelHost.opener.openUrl(u).then(() => "ok", (e) => e), url);
      assert.equal(r, "ok", url);
    }
    await waitFor("the handler", () => opened().length === urls.length);
    assert.deepEqual(openedSet(), [...urls].sort());
  });

  test("other schemes are refused with a plain string and nothing is started", async () => {
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "tamsorel://app/", "ftp://x/"]) {
      const r = await app.page.evaluate((u) => window.tamsorelHost.opener.openUrl(u).then(() => "ok", (e) => e), url);
      assert.equal(typeof r, "string", url);
      assert.notEqual(r, "ok", url);
    }
    // A refusal is answered without starting anything, so nothing is left to arrive; an address
    // opened after them shows the opener still hands addresses over, and only that one.
    const mark = "https://example.com/after-the-refusals";
    assert.equal(await app.page.evaluate((u) => window.tamsorelHost.opener.openUrl(u).then(() => "ok", (e) => e), mark), "ok");
    await waitFor("the mark", () => opened().includes(mark));
    assert.equal(opened().length, 5);
  });

  test("a link with target _blank, or clicked with Ctrl, opens outside; the page stays", async () => {
    opener.clear();
    await app.page.evaluate(() => {
      const add = (id, href, target) => {
        const a = document.createElement("a");
        a.id = id;
        a.href = href;
        if (target) a.target = target;
        a.textContent = id;
        a.style.cssText = "position:fixed;left:10px;z-index:10000;font-size:20px;background:#fff";
        a.style.top = `${20 + 30 * document.querySelectorAll("a[id^=e2e]").length}px`;
        document.body.appendChild(a);
      };
      add("e2e-blank", "https://example.com/blank", "_blank");
      add("e2e-plain", "https://example.com/plain");
      add("e2e-file", "file:///etc/passwd", "_blank");
      add("e2e-mark", "https://example.com/mark", "_blank");
    });
    await app.page.click("#e2e-blank");
    await app.page.keyboard.down("Control");
    await app.page.click("#e2e-plain");
    await app.page.keyboard.up("Control");
    await app.page.click("#e2e-file");
    // The page handles the clicks in order: whatever the file link had handed over would have been
    // handed over before this last link's address.
    await app.page.click("#e2e-mark");
    await waitFor("the links opened", () => opened().length >= 3);
    assert.deepEqual(openedSet(), ["https://example.com/blank", "https://example.com/mark", "https://example.com/plain"]);
    assert.ok(app.page.url().startsWith("tamsorel://app/"));
    await app.page.evaluate(() => document.querySelectorAll("a[id^=e2e]").forEach((a) => a.remove()));
  });

  test("revealItemInDir opens the folder that holds the file when no file manager answers", async () => {
    opener.clear();
    const dir = path.join(dirs.work, "reveal me");
    fs.mkdirSync(dir);
    const file = path.join(dir, "a.png");
    execFileSync("convert", ["-size", "2x2", "xc:red", file]);
    const r = await app.page.evaluate((p) => window.tamsorelHost.opener.revealItemInDir(p).then(() => "ok", (e) => e), file);
    assert.equal(r, "ok");
    await waitFor("the folder opened", () => opened().length === 1);
    assert.deepEqual(opened(), ["file://" + encodeURI(dir)]);

    const missing = await app.page.evaluate(
      (p) => window.tamsorelHost.opener.revealItemInDir(p).then(() => "ok", (e) => e),
      path.join(dir, "missing.png"),
    );
    assert.equal(typeof missing, "string");
    assert.match(missing, /^表示できません: /);
  });
});
