// What the window shows follows each change at once: a tag added or removed in the inspector shows
// on its card and list row in "すべて"; a notice stays with the library it was given in; the focus
// goes back to the focused card when the jump palette closes.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { createLibraryFromPicker, endSuite, launch, makeHome, setSize, waitFor } from "./harness.mjs";

const SIZES = [
  [800, 560],
  [1200, 800],
];
const GROUP_COLOR = "#e0443a";

async function view(page, title) {
  await page.click(`button[title="${title}"]`);
}

async function clickCard(page, id) {
  const card = await waitFor(`card ${id}`, () => page.$(`[role="grid"] [data-id="${id}"]`));
  const box = await card.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 3);
}

// The card's colour dots, or null while the card is not drawn.
const cardDots = (page, id) =>
  page.evaluate((id) => {
    const card = document.querySelector(`[role="grid"] [data-id="${id}"]`);
    return card ? [...card.querySelectorAll(".dot")].map((d) => getComputedStyle(d).backgroundColor) : null;
  }, id);
// The list row's tag cell, or null while the row is not drawn.
const rowTags = (page, id) =>
  page.evaluate((id) => document.querySelector(`[role="option"][data-id="${id}"] .c-tags`)?.textContent ?? null, id);

describe("the window follows each change at once", () => {
  let app;
  let ids;
  const dirs = makeHome();
  let src;
  before(async () => {
    app = await launch({ dirs });
    await createLibraryFromPicker(app, "写真とメモ");
    const group = await app.invoke("tag_group_create", { name: "旅行" });
    assert.equal(group.ok, true, JSON.stringify(group));
    assert.equal((await app.invoke("tag_group_set_color", { id: group.value.id, color: GROUP_COLOR })).ok, true);
    const tag = await app.invoke("tag_create", { name: "大阪旅行" });
    assert.equal((await app.invoke("tag_set_group", { id: tag.value.id, groupId: group.value.id })).ok, true);
    src = path.join(app.dirs.work, "in");
    fs.mkdirSync(src, { recursive: true });
    const files = ["港.png", "城.png"].map((n, i) => {
      const file = path.join(src, n);
      execFileSync("convert", ["-size", "40x30", `xc:${["orange", "teal"][i]}`, file]);
      return file;
    });
    await app.page.evaluate((paths) => window.tamsorelHost.test.simulateDrag(paths, { x: 500, y: 300 }, true), files);
    await waitFor("two cards", async () => (await app.page.$$('[role="grid"] [data-id]')).length === 2, 60000);
    ids = await app.page.$$eval('[role="grid"] [data-id]', (cards) => cards.map((c) => c.getAttribute("data-id")));
  });
  after(async () => {
    await app?.page.setViewport(null).catch(() => {});
    await endSuite(app, dirs);
  });

  test("a tag added and removed in the inspector in すべて shows on the card's dots and the list row", async (t) => {
    const { page } = app;
    const [id] = ids;
    await clickCard(page, id);
    const field = await waitFor("the tag field", () => page.$('.inspector input[placeholder="タグを追加…"]'));
    await field.click();
    await field.type("大阪旅行");
    const sent = Date.now();
    await page.keyboard.press("Enter");
    await waitFor("the chip", () => page.$(".inspector .chip"));
    const dots = await waitFor("the card's dot", async () => {
      const d = await cardDots(page, id);
      return d && d.length === 1 ? d : null;
    });
    t.diagnostic(`the dot showed ${Date.now() - sent} ms after Enter`);
    assert.deepEqual(dots, ["rgb(224, 68, 58)"]);
    assert.deepEqual(await cardDots(page, ids[1]), [], "the other card has none");
    for (const [w, h] of SIZES) {
      await setSize(page, w, h);
      await app.screenshot(`live-tagged-grid-${w}x${h}`);
    }

    await view(page, "リスト表示");
    assert.equal(await waitFor("the row's tags", () => rowTags(page, id)), "大阪旅行");
    for (const [w, h] of SIZES) {
      await setSize(page, w, h);
      await app.screenshot(`live-tagged-list-${w}x${h}`);
    }
    // Taken off again in the list: its row and then its card follow.
    await page.click('.inspector .chip-remove[title="タグを外す"]');
    await waitFor("the row without the tag", async () => (await rowTags(page, id)) === "");
    await view(page, "グリッド表示");
    await waitFor("the card without its dot", async () => (await cardDots(page, id))?.length === 0);
    // The sidebar counts the tag's items as before: none now.
    const count = await page.evaluate(
      () => [...document.querySelectorAll(".sidebar [data-tag-id]")].find((e) => e.textContent.includes("大阪旅行"))?.textContent,
    );
    assert.match(count ?? "", /大阪旅行\s*0/);
  });

  test("Escape on the jump palette gives the focus back to the focused card", async () => {
    const { page } = app;
    await clickCard(page, ids[1]);
    // The card whose cell has the focus ("grid" for the grid itself; null: outside the grid).
    const focusedCard = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        if (!el?.closest('[role="grid"]')) return null;
        return el.querySelector("[data-id]")?.getAttribute("data-id") ?? "grid";
      });
    assert.equal(await focusedCard(), ids[1]);
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyP");
    await page.keyboard.up("Control");
    await waitFor("the palette's field focused", () =>
      page.evaluate(() => document.activeElement?.closest('[data-area="quickopen"]') !== null && document.activeElement !== document.body),
    );
    await page.keyboard.press("Escape");
    await waitFor("the palette closed", async () => (await page.$('[data-area="quickopen"]')) === null);
    assert.equal(await focusedCard(), ids[1]);
    // and the keys act on the grid again: the arrow moves the selection to the first card
    await page.keyboard.press("ArrowLeft");
    await waitFor("the first card selected", () => page.$(`[role="grid"] [data-id="${ids[0]}"].selected`));
  });

  test("a skip notice stays in its library: another library opened shows none", async () => {
    const { page } = app;
    const again = path.join(src, "港.png");
    await page.evaluate((p) => window.tamsorelHost.test.simulateDrag([p], { x: 500, y: 300 }, true), again);
    await waitFor("the skip notice", () =>
      page.evaluate(() => document.querySelector(".toolbar .notice")?.textContent.includes("1 件をスキップしました")),
    );
    await page.click('.sidebar button[title="ライブラリを閉じる"]');
    await createLibraryFromPicker(app, "三つ目");
    await waitFor("the empty grid of the other library", () =>
      page.evaluate(() => document.querySelector('[role="grid"]')?.textContent.includes("ファイルをここにドロップして取り込みます")),
    );
    assert.equal(await page.$(".toolbar .notice"), null);
    assert.doesNotMatch(await page.$eval(".toolbar", (e) => e.textContent), /スキップ/);
    await app.screenshot("live-other-library");
  });
});
