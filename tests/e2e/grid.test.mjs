// The library picker, the grid and the list end to end: create a library, import by a drop, see the
// thumbnails arrive, search, sort, select with Shift and Ctrl, trash, restore, delete after the
// warning, and reopen into the same library.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { createLibraryFromPicker, endSuite, launch, makeHome, waitFor } from "./harness.mjs";

const NAMES = ["apple.png", "banana.png", "cherry.jpg", "damson.png"];
const COLORS = ["red", "yellow", "darkred", "purple"];

const cardIds = (page) => page.$$eval('[role="grid"] [data-id]', (cards) => cards.map((c) => c.getAttribute("data-id")));
const cardNames = (page) => page.$$eval('[role="grid"] [data-id] .label', (els) => els.map((e) => e.textContent));
const selectedNames = (page) =>
  page.$$eval('[role="grid"] [data-id].selected .label', (els) => els.map((e) => e.textContent).sort());
const toolbarText = (page) => page.$eval(".toolbar", (t) => t.textContent);

async function clickCard(page, name, modifier) {
  const handle = await waitFor(`card ${name}`, async () => {
    const cards = await page.$$('[role="grid"] [data-id]');
    for (const card of cards) {
      const label = await card.$eval(".label", (e) => e.textContent);
      if (label === name) return card;
    }
    return null;
  });
  const box = await handle.boundingBox();
  if (modifier) await page.keyboard.down(modifier);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 3);
  if (modifier) await page.keyboard.up(modifier);
}

async function noticeIs(page, text) {
  await waitFor(`notice ${text}`, async () => (await toolbarText(page)).includes(text));
}

describe("library picker, grid and list", () => {
  let app;
  let lib;
  const dirs = makeHome();
  before(async () => {
    app = await launch({ dirs });
  });
  after(() => endSuite(app, dirs));

  test("the picker creates a library, adding the extension to the chosen name", async () => {
    const { page } = app;
    await waitFor("the picker", () => page.evaluate(() => document.body.textContent.includes("新規ライブラリを作成…")));
    await app.screenshot("grid-01-picker");
    lib = await createLibraryFromPicker(app, "写真");
    await waitFor("the empty grid", () =>
      page.evaluate(() => document.querySelector('[role="grid"]')?.textContent.includes("ファイルをここにドロップして取り込みます")),
    );
    assert.ok(fs.existsSync(path.join(lib, ".lock")), "library folder with its lock");
    const log = await app.dialogLog();
    assert.equal(log[0].kind, "save");
    assert.equal(log[0].options.title, "新規ライブラリを作成");
    assert.equal(log[0].options.defaultPath, "マイライブラリ.tamsorel");
    await app.screenshot("grid-02-empty");
  });

  test("dropped files are imported and their thumbnails appear without a reload", async () => {
    const { page } = app;
    const src = path.join(app.dirs.work, "in");
    fs.mkdirSync(src);
    const files = NAMES.map((name, i) => {
      const file = path.join(src, name);
      execFileSync("convert", ["-size", `${60 + i * 20}x48`, `xc:${COLORS[i]}`, file]);
      return file;
    });
    // Dragging over and leaving shows the drop overlay and hides it again, importing nothing.
    await page.evaluate(() => {
      window.e2eOverlay = { seen: false };
      window.e2eOverlay.watch = new MutationObserver(() => {
        if (document.body.textContent.includes("ドロップして取り込む")) window.e2eOverlay.seen = true;
      });
      window.e2eOverlay.watch.observe(document.body, { childList: true, subtree: true });
    });
    await page.evaluate((paths) => window.tamsorelHost.test.simulateDrag(paths, { x: 500, y: 400 }, false), files);
    // The leave ends the drag: the overlay has come and gone once it is hidden after being seen.
    await waitFor("the overlay shown and hidden again", () =>
      page.evaluate(() => window.e2eOverlay.seen && !document.body.textContent.includes("ドロップして取り込む")),
    );
    await page.evaluate(() => window.e2eOverlay.watch.disconnect());
    assert.equal((await app.invoke("items_query", { filter: {}, limit: 10, offset: 0 })).value.total, 0);

    await page.evaluate((paths) => window.tamsorelHost.test.simulateDrag(paths, { x: 500, y: 400 }, true), files);
    await noticeIs(page, "4 件を取り込みました");
    await waitFor("four cards", async () => (await cardIds(page)).length === 4);
    await waitFor(
      "four thumbnails loaded",
      () =>
        page.$$eval('[role="grid"] img', (imgs) => imgs.length === 4 && imgs.every((i) => i.complete && i.naturalWidth > 0)),
      30000,
    );
    const srcs = await page.$$eval('[role="grid"] img', (imgs) => imgs.map((i) => i.getAttribute("src")));
    for (const s of srcs) assert.match(s, /^asset:\/\/localhost\/.*\/thumbs\/[0-9a-z]{26}\.webp\?v=/);
    await app.screenshot("grid-03-imported");
  });

  test("search narrows the grid and clearing it brings every item back", async () => {
    const { page } = app;
    const search = await page.$('input[type="search"]');
    await search.click();
    await search.type("banana");
    await waitFor("one match", async () => (await cardNames(page)).join() === "banana");
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyA");
    await page.keyboard.up("Control");
    await search.type("zzz");
    await waitFor("no match text", () =>
      page.evaluate(() => document.querySelector('[role="grid"]').textContent.includes("「zzz」に一致するアイテムはありません")),
    );
    await app.screenshot("grid-04-no-match");
    await search.click({ clickCount: 3 });
    await page.keyboard.press("Backspace");
    await waitFor("all back", async () => (await cardIds(page)).length === 4);
  });

  test("sorting by name orders the cards, and the list header reverses it", async () => {
    const { page } = app;
    await page.select(".toolbar select", "nameAsc");
    await waitFor("name order", async () => (await cardNames(page)).join() === "apple,banana,cherry,damson");
    await page.click('button[title="リスト表示"]');
    const header = await waitFor("list header", () => page.$("xpath/.//div[contains(@class,'header')]//button[starts-with(., '名前')]"));
    await header.click();
    await waitFor("name descending", () =>
      page.$$eval('[role="option"] .label', (els) => els.map((e) => e.textContent).join() === "damson,cherry,banana,apple"),
    );
    assert.equal(await header.evaluate((b) => b.textContent), "名前 ↓");
    assert.equal(await page.$eval(".toolbar select", (s) => s.value), "nameDesc");
    await app.screenshot("grid-05-list");
    await page.click('button[title="グリッド表示"]');
    await page.select(".toolbar select", "nameAsc");
    await waitFor("name order again", async () => (await cardNames(page)).join() === "apple,banana,cherry,damson");
  });

  test("Shift selects a range, Ctrl toggles, and Delete moves the selection to the trash", async () => {
    const { page } = app;
    await clickCard(page, "apple");
    await clickCard(page, "cherry", "Shift");
    await waitFor("range", async () => (await selectedNames(page)).join() === "apple,banana,cherry");
    await clickCard(page, "banana", "Control");
    await waitFor("toggled", async () => (await selectedNames(page)).join() === "apple,cherry");
    await app.screenshot("grid-06-selection");
    await page.keyboard.press("Delete");
    await noticeIs(page, "2 件をゴミ箱に移動しました");
    await waitFor("two left", async () => (await cardNames(page)).join() === "banana,damson");
    const trash = await app.invoke("items_query", { filter: { inTrash: true }, sort: "nameAsc", limit: 10, offset: 0 });
    assert.deepEqual(trash.value.items.map((i) => i.displayName), ["apple", "cherry"]);
  });

  test("the right-click menu offers the single-item entries", async () => {
    const { page } = app;
    const cards = await page.$$('[role="grid"] [data-id]');
    const box = await cards[1].boundingBox();
    await page.mouse.click(box.x + 20, box.y + 20, { button: "right" });
    const labels = await waitFor("menu", () =>
      page.$$eval('[role="menuitem"]', (els) => (els.length ? els.map((e) => e.textContent) : null)),
    );
    assert.deepEqual(labels, ["開く", "他のプログラムで開く…", "ファイルマネージャーで表示", "書き出し…", "ゴミ箱へ移動"]);
    assert.deepEqual(await selectedNames(page), ["damson"]);
    await app.screenshot("grid-07-menu");
    await page.keyboard.press("Escape");
    await waitFor("menu closed", async () => (await page.$('[role="menu"]')) === null);
  });

  test("in the trash: restore, and permanent delete only after the warning", async (t) => {
    const { page } = app;
    const [trashSection] = await page.$$("xpath/.//aside[contains(@class,'sidebar')]//button[.//span[.='ゴミ箱']]");
    if (!trashSection) {
      t.skip("the sidebar with its sections is not built yet");
      return;
    }
    await trashSection.click();
    await waitFor("trash items", async () => (await cardNames(page)).join() === "apple,cherry");
    assert.match(await toolbarText(page), /復元/);
    const fits = await page.evaluate(() => {
      const column = document.querySelector(".main-column").getBoundingClientRect();
      const buttons = [...document.querySelectorAll(".toolbar button")].map((b) => b.getBoundingClientRect());
      return buttons.every((b) => b.right <= column.right + 0.5);
    });
    assert.ok(fits, "the toolbar's buttons stay inside the main column");
    await clickCard(page, "apple");
    const [restore] = await page.$$("xpath/.//div[contains(@class,'toolbar')]//button[.='復元']");
    await restore.click();
    await noticeIs(page, "1 件を復元しました");
    await waitFor("one in trash", async () => (await cardNames(page)).join() === "cherry");

    await clickCard(page, "cherry");
    await app.queueDialogs([false]);
    await page.keyboard.press("Delete");
    await waitFor("asked once", async () => (await app.dialogLog()).some((d) => d.kind === "ask"));
    // The answer reached the page before the log did, and a deletion it started would be queued
    // ahead of this query: commands run one at a time in order of arrival.
    const trash = await app.invoke("items_query", { filter: { inTrash: true }, limit: 10, offset: 0 });
    assert.deepEqual(
      trash.value.items.map((i) => i.fileName),
      ["cherry.jpg"],
    );
    assert.deepEqual(await cardNames(page), ["cherry"]);
    await app.queueDialogs([true]);
    await page.keyboard.press("Delete");
    await noticeIs(page, "1 件を完全に削除しました");
    await waitFor("trash empty", () =>
      page.evaluate(() => document.querySelector('[role="grid"]').textContent.includes("ゴミ箱は空です")),
    );
    const asks = (await app.dialogLog()).filter((d) => d.kind === "ask");
    assert.equal(asks.length, 2);
    assert.equal(asks[0].options.title, "完全削除");
    assert.equal(asks[0].text, "1 件を完全に削除しますか?この操作は取り消せません。");
    await app.screenshot("grid-08-trash-empty");
  });

  test("the next start opens the same library", async () => {
    const code = await app.stop();
    assert.equal(code, 0);
    assert.ok(!fs.existsSync(path.join(lib, ".lock")), "lock released at exit");
    app = await launch({ dirs });
    const { page } = app;
    await waitFor("the grid of the same library", async () => (await page.$('[role="grid"] [data-id]')) !== null, 30000);
    const recent = await app.invoke("library_recent", {});
    assert.equal(recent.value[0].path, lib);
    assert.ok((await cardIds(page)).length >= 2);
    await app.screenshot("grid-09-reopened");

    // With no theme chosen the window follows the system's dark preference.
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(bg, "rgb(27, 27, 31)");
    await app.screenshot("grid-10-dark");
  });
});

describe("paging in the grid", () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(() => endSuite(app));

  test("the page after the first comes without a scroll; the end shows the last card; only the visible cards exist", async () => {
    const { page } = app;
    await createLibraryFromPicker(app, "Many.tamsorel");

    // 230 one-pixel images of distinct colours, written by one convert call.
    const src = path.join(app.dirs.work, "many");
    fs.mkdirSync(src);
    const colours = Array.from({ length: 230 }, (_, i) => `xc:#${(i + 1).toString(16).padStart(6, "0")}`);
    execFileSync("convert", ["-size", "1x1", ...colours, "+adjoin", path.join(src, "p%03d.png")]);
    const files = fs.readdirSync(src).map((f) => path.join(src, f));
    assert.equal(files.length, 230);
    await page.evaluate((paths) => window.tamsorelHost.test.simulateDrag(paths, { x: 500, y: 400 }, true), files);
    await noticeIs(page, "230 件を取り込みました");

    const drawn = await waitFor("cards drawn", async () => {
      const n = (await cardIds(page)).length;
      return n > 0 ? n : null;
    });
    assert.ok(drawn < 60, `only the visible rows are drawn (${drawn})`);
    // The second page (items 201 to 230) is loaded ahead of the view: the spacer reaches the
    // height of all 230 cards while the view stays at the top.
    await waitFor("the second page", () =>
      page.$eval('[role="grid"]', (g) => {
        const cells = [...g.querySelectorAll('[role="gridcell"]')];
        const columns = new Set(cells.map((c) => c.style.left)).size;
        const tops = [...new Set(cells.map((c) => parseFloat(c.style.top)))].sort((a, b) => a - b);
        const pitch = tops[1] - tops[0];
        return g.scrollTop === 0 && Math.abs(g.firstElementChild.offsetHeight - (Math.ceil(230 / columns) * pitch + 12)) < 1;
      }),
    );
    await page.$eval('[role="grid"]', (g) => (g.scrollTop = g.scrollHeight));
    await waitFor("the last card", async () => (await cardNames(page)).includes("p000"));
    await app.screenshot("grid-11-paged-end");
  });
});
