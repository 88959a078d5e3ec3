// The calendar and the map end to end: imported files counted on today's date with the day
// popup and its focus, and a position placed from the map's menu and removed from a marker's
// menu. Map tiles cannot load here (no network): markers, menus and fitting work without them.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { createLibraryFromPicker, endSuite, launch, makeHome, waitFor } from "./harness.mjs";

const dialog = (label) => `[role="dialog"][aria-label="${label}"]`;

async function menuEntry(page, label) {
  const entry = await waitFor(`menu ${label}`, async () => {
    const found = await page.$$(`xpath/.//*[@role='menuitem'][normalize-space(.)='${label}']`);
    return found[0] ?? null;
  });
  await entry.click();
}

async function located(app) {
  const r = await app.invoke("items_locations", { filter: {} });
  assert.ok(r.ok, JSON.stringify(r.error));
  return r.value;
}

describe("calendar and map views", () => {
  let app;
  const dirs = makeHome();
  before(async () => {
    app = await launch({ dirs });
  });
  after(() => endSuite(app, dirs));

  test("today's imports are counted on today's cell and the day popup narrows the grid", async () => {
    const { page } = app;
    await createLibraryFromPicker(app, "景色");
    const src = path.join(app.dirs.work, "in");
    fs.mkdirSync(src);
    const files = ["a.png", "b.png"].map((name, i) => {
      const file = path.join(src, name);
      execFileSync("convert", ["-size", "40x30", `xc:${["red", "blue"][i]}`, file]);
      return file;
    });
    const imported = await app.invoke("items_import", { paths: files });
    assert.ok(imported.ok, JSON.stringify(imported.error));

    await (await page.$('[title="カレンダー表示 (作成日時 / 更新日時)"]')).click();
    const today = await waitFor("today's cell", () => page.$(".day.today"));
    await waitFor("the count", async () => (await today.$eval(".badge", (b) => b.textContent).catch(() => "")) === "2");
    await app.screenshot("views-01-calendar");
    await today.click();
    const popup = await waitFor("the popup", () => page.$(dialog("この日のアイテム")));
    const head = await popup.$eval(".popup-head", (e) => e.textContent);
    assert.match(head, /^\d+年\d+月\d+日更新 \(2 件\)$/);
    // the keyboard is in the popup, on its first row, and Tab goes round its four buttons
    const inPopup = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return el?.closest('[role="dialog"]') ? `${el.className.split(" ")[0]}:${el.textContent.trim().slice(0, 12)}` : null;
      });
    const first = await waitFor("the focus in the popup", inPopup);
    assert.match(first, /^row:/);
    const visited = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("Tab");
      visited.push(await inPopup());
    }
    assert.equal(visited.at(-1), first, visited.join(" | "));
    assert.ok(visited.every((v) => v !== null), visited.join(" | "));
    await app.screenshot("views-02-day");
    const [primary] = await page.$$("xpath/.//button[normalize-space(.)='この 2 件を選択してタグ付け']");
    await primary.click();
    await waitFor("the grid with both selected", () =>
      page.evaluate(() => document.querySelectorAll('[role="grid"] [data-id].selected').length === 2),
    );
    assert.ok(await page.evaluate(() => document.querySelector(".toolbar").textContent.includes("で選択中")));
  });

  test("the selection is placed from the map's menu and a marker's menu removes one position", async () => {
    const { page } = app;
    await (await page.$('[title="地図表示 (位置情報付きアイテム)"]')).click();
    const map = await waitFor("the map", () => page.$(".leaflet-container"));
    await waitFor("the hint", () => page.evaluate(() => document.body.textContent.includes("位置情報付きのアイテムがありません。")));
    const box = await map.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: "right" });
    await menuEntry(page, "選択中の 2 件をここに配置");
    await waitFor("two markers", () => page.evaluate(() => document.querySelectorAll("path.leaflet-interactive").length === 2));
    assert.equal((await located(app)).length, 2);
    await waitFor("the notice", () => page.evaluate(() => document.body.textContent.includes("2 件に位置情報を設定しました")));
    await app.screenshot("views-03-placed");

    const marker = await page.$("path.leaflet-interactive");
    const mbox = await marker.boundingBox();
    await page.mouse.click(mbox.x + mbox.width / 2, mbox.y + mbox.height / 2, { button: "right" });
    await menuEntry(page, "位置情報を削除");
    await waitFor("one position left", async () => (await located(app)).length === 1);
    await waitFor("one marker", () => page.evaluate(() => document.querySelectorAll("path.leaflet-interactive").length === 1));
    await app.screenshot("views-04-removed");
  });
});
