// A large drop on a new library: from the drop to the import's reply the window says that an
// import runs and of how many files, and never shows the empty library's texts meanwhile. The
// page records every state it draws (a mutation observer), so the test sees the import's notice
// however quickly the import ends, and waits for it instead of sleeping.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { createLibraryFromPicker, endSuite, launch, makeHome, waitFor } from "./harness.mjs";

const TEXTS = 360;
const PICTURES = 8;

// Installed in the page before the drop: every drawn state (the toolbar's import line and
// notice, the grid's empty text and cards, the inspector's count, the drop overlay) once each
// time it changes, in window.__drawn.
function recordDrawnStates() {
  const drawn = [];
  let last = "";
  const take = () => {
    const state = {
      overlay: [...document.querySelectorAll(".overlay")].some((e) => e.textContent.includes("ドロップして取り込む")),
      importing: document.querySelector(".toolbar .importing")?.textContent ?? null,
      notice: document.querySelector(".toolbar .notice .text")?.textContent ?? null,
      gridText: document.querySelector('[role="grid"] .empty')?.textContent ?? null,
      cards: document.querySelectorAll('[role="grid"] [data-id]').length,
      inspector: document.querySelector("aside.inspector .total")?.textContent.trim() ?? null,
    };
    const key = JSON.stringify(state);
    if (key !== last) drawn.push(state);
    last = key;
  };
  take();
  new MutationObserver(take).observe(document.body, { subtree: true, childList: true, characterData: true });
  window.__drawn = drawn;
}

describe("the import's notice while a large drop runs", () => {
  let app;
  const dirs = makeHome();
  let files;
  before(async () => {
    app = await launch({ dirs });
    await createLibraryFromPicker(app, "取り込み");
    const src = path.join(app.dirs.work, "in");
    fs.mkdirSync(src, { recursive: true });
    files = [];
    for (let i = 0; i < PICTURES; i++) {
      const file = path.join(src, `写真_${i}.jpg`);
      execFileSync("convert", ["-size", "1600x1200", `plasma:fractal`, "-seed", String(i), "-quality", "85", file]);
      files.push(file);
    }
    for (let i = 0; i < TEXTS; i++) {
      const file = path.join(src, `メモ_${String(i).padStart(3, "0")}.txt`);
      fs.writeFileSync(file, `買い物リスト ${i}\n${"牛乳 パン 卵 ".repeat(40)}\n`);
      files.push(file);
    }
  });
  after(() => endSuite(app, dirs));

  test("says 取り込み中… with the count until the reply, and never 0 件 meanwhile", async () => {
    const { page } = app;
    await waitFor("the empty library's text", () =>
      page.evaluate(() => document.querySelector('[role="grid"] .empty')?.textContent === "ファイルをここにドロップして取り込みます"),
    );
    await page.evaluate(recordDrawnStates);
    await page.evaluate((paths) => window.tamsorelHost.test.simulateDrag(paths, { x: 500, y: 300 }, true), files);

    const importing = `取り込み中… (${files.length} 件)`;
    // While it still runs, the window as the user sees it.
    const seen = await waitFor("the import's notice", () =>
      page.evaluate((text) => window.__drawn.some((s) => s.importing === text && s.gridText === text), importing),
    );
    assert.ok(seen);
    if (await page.evaluate(() => document.querySelector(".toolbar .importing") !== null)) {
      await app.screenshot("import-progress-running");
    }
    // The result is a short confirmation that fades: looked for among the drawn states.
    await waitFor(
      "the import's result",
      () => page.evaluate((n) => window.__drawn.some((s) => s.notice === `${n} 件を取り込みました`), files.length),
      120000,
    );
    await waitFor("the first cards", () => page.$('[role="grid"] [data-id]'));
    await app.screenshot("import-progress-done");

    const drawn = await page.evaluate(() => window.__drawn);
    // From the drop (the overlay gone) to the first card.
    const drop = drawn.findIndex((s, i) => i > 0 && drawn[i - 1].overlay && !s.overlay);
    assert.ok(drop > 0, `a drop among ${JSON.stringify(drawn.slice(0, 4))}`);
    const firstCard = drawn.findIndex((s) => s.cards > 0);
    const between = drawn.slice(drop, firstCard);
    assert.ok(between.length > 0);
    for (const s of between) {
      assert.notEqual(s.gridText, "ファイルをここにドロップして取り込みます", JSON.stringify(s));
      assert.notEqual(s.inspector, "0 件のアイテム", JSON.stringify(s));
    }
    // The import's line shows from the drop, as long as the grid is empty and the reply not come.
    assert.equal(between[0].importing, importing, JSON.stringify(between[0]));
    assert.equal(between[0].gridText, importing);
    assert.equal(between[0].inspector, importing);
    // Once the reply has come, the line goes.
    assert.equal(drawn.at(-1).importing, null);
  });
});
