// The sidebar and the inspector end to end: tags made from the inspector, bulk tagging, the tag
// filter, renaming and merging tags, a coloured group, a smart filter, a position, and links
// followed from the backlink list.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { createLibraryFromPicker, endSuite, launch, makeHome, waitFor } from "./harness.mjs";

const NAMES = ["apple.png", "banana.png", "cherry.png"];

const cardNames = (page) => page.$$eval('[role="grid"] [data-id] .label', (els) => els.map((e) => e.textContent));
const tagEntries = (page) =>
  page.$$eval(".sidebar [data-tag-id]", (els) =>
    els.map((e) => `${e.querySelector(".name").textContent}:${e.querySelector(".count").textContent}`),
  );
const inspectorText = (page) => page.$eval(".inspector", (e) => e.textContent);

async function clickCard(page, name, modifier) {
  const handle = await waitFor(`card ${name}`, async () => {
    for (const card of await page.$$('[role="grid"] [data-id]')) {
      if ((await card.$eval(".label", (e) => e.textContent)) === name) return card;
    }
    return null;
  });
  const box = await handle.boundingBox();
  if (modifier) await page.keyboard.down(modifier);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 3);
  if (modifier) await page.keyboard.up(modifier);
}

async function button(page, scope, label) {
  return waitFor(`button ${label}`, async () => {
    const found = await page.$$(`xpath/.//*[contains(@class,'${scope}')]//button[normalize-space(.)='${label}']`);
    return found[0] ?? null;
  });
}

async function typeInto(page, selector, text) {
  const field = await waitFor(selector, () => page.$(selector));
  await field.click({ clickCount: 3 });
  await field.type(text);
  return field;
}

async function tagEntry(page, name) {
  return waitFor(`tag ${name}`, async () => {
    for (const el of await page.$$(".sidebar [data-tag-id]")) {
      if ((await el.$eval(".name", (e) => e.textContent)) === name) return el;
    }
    return null;
  });
}

async function menuEntry(page, element, label) {
  await element.click({ button: "right" });
  const entry = await waitFor(`menu ${label}`, async () => {
    const found = await page.$$(`xpath/.//*[@role='menuitem'][normalize-space(.)='${label}']`);
    return found[0] ?? null;
  });
  await entry.click();
}

const dialog = (label) => `[role="dialog"][aria-label="${label}"]`;

describe("sidebar and inspector", () => {
  let app;
  const dirs = makeHome();
  before(async () => {
    app = await launch({ dirs });
  });
  after(() => endSuite(app, dirs));

  test("files imported from the inspector's button", async () => {
    const { page } = app;
    await createLibraryFromPicker(app, "タグ");
    await waitFor("the empty inspector", async () => (await inspectorText(page)).includes("0 件のアイテム"));
    const src = path.join(app.dirs.work, "in");
    fs.mkdirSync(src);
    const files = NAMES.map((name, i) => {
      const file = path.join(src, name);
      execFileSync("convert", ["-size", `${40 + i * 10}x30`, `xc:${["red", "yellow", "purple"][i]}`, file]);
      return file;
    });
    await app.queueDialogs([files]);
    await (await button(page, "inspector", "取り込み…")).click();
    await waitFor("three cards", async () => (await cardNames(page)).length === 3);
    const log = await app.dialogLog();
    assert.equal(log.at(-1).options.title, "取り込むファイルを選択");
  });

  test("a tag is created from the inspector and applied to several items at once", async () => {
    const { page } = app;
    await clickCard(page, "apple");
    await waitFor("apple in the inspector", () => page.$eval(".inspector input.name", (e) => e.value === "apple"));
    await typeInto(page, '.inspector input[placeholder="タグを追加…"]', "果物");
    await waitFor("the create row", async () => (await inspectorText(page)).includes("新規作成: 「果物」"));
    await page.keyboard.press("Enter");
    await waitFor("the tag in the sidebar", async () => (await tagEntries(page)).join() === "果物:1");

    await clickCard(page, "cherry", "Shift");
    await waitFor("three selected", async () => (await inspectorText(page)).includes("3 件を選択中"));
    const chip = await page.$eval(".inspector .chip", (c) => ({ title: c.title, partial: c.classList.contains("partial") }));
    assert.deepEqual(chip, { title: "3 件中 1 件に付与", partial: true });
    await typeInto(page, '.inspector input[placeholder="タグを追加…"]', "果");
    await page.keyboard.press("Enter");
    await waitFor("count 3", async () => (await tagEntries(page)).join() === "果物:3");
    await waitFor("whole chip", () => page.$eval(".inspector .chip", (c) => !c.classList.contains("partial")));
    await app.screenshot("sidebar-01-bulk-tag");
  });

  test("the tag filters from the sidebar; renaming and merging after the warning", async () => {
    const { page } = app;
    // A plain click on an item of the selection keeps the selection: clear it on the empty
    // background of the grid first.
    const grid = await (await page.$('[role="grid"]')).boundingBox();
    await page.mouse.click(grid.x + grid.width - 20, grid.y + grid.height - 20);
    await waitFor("nothing selected", async () => !(await inspectorText(page)).includes("件を選択中"));
    await clickCard(page, "banana");
    await typeInto(page, '.inspector input[placeholder="タグを追加…"]', "黄色");
    await waitFor("the create row", async () => (await inspectorText(page)).includes("新規作成: 「黄色」"));
    await page.keyboard.press("Enter");
    await waitFor("two tags", async () => (await tagEntries(page)).sort().join() === "果物:3,黄色:1");

    await (await tagEntry(page, "黄色")).click();
    await waitFor("filtered", async () => (await cardNames(page)).join() === "banana");
    await (await tagEntry(page, "黄色")).click();
    await waitFor("unfiltered", async () => (await cardNames(page)).length === 3);

    await menuEntry(page, await tagEntry(page, "黄色"), "タグを編集…");
    await typeInto(page, `${dialog("タグを編集")} input`, "きいろ");
    await page.keyboard.press("Enter");
    await waitFor("renamed", async () => (await tagEntries(page)).sort().join() === "きいろ:1,果物:3");

    await menuEntry(page, await tagEntry(page, "きいろ"), "タグを編集…");
    const select = await waitFor("merge select", () => page.$(`${dialog("タグを編集")} select[aria-label="統合先"]`));
    const fruit = await select.$$eval("option", (os) => os.find((o) => o.textContent.startsWith("果物")).value);
    await select.select(fruit);
    await app.screenshot("sidebar-02-merge-dialog");
    await app.queueDialogs([true]);
    await (await button(page, "form-dialog", "統合")).click();
    await waitFor("merged", async () => (await tagEntries(page)).join() === "果物:3");
    const ask = (await app.dialogLog()).at(-1);
    assert.equal(ask.options.title, "タグの統合");
    assert.match(ask.text ?? JSON.stringify(ask), /タグ「きいろ」を「果物」に統合しますか/);
  });

  test("a tag moves into a new group that then gets a colour", async () => {
    const { page } = app;
    await menuEntry(page, await tagEntry(page, "果物"), "タグを編集…");
    const groupSelect = await waitFor("group select", () => page.$(`${dialog("タグを編集")} select`));
    await groupSelect.select("__new__");
    await typeInto(page, `${dialog("タグを編集")} input[placeholder="新しいグループ名"]`, "食べ物");
    await page.keyboard.press("Enter");
    const header = await waitFor("the group header", async () => {
      for (const h of await page.$$(".sidebar .group-header")) {
        if ((await h.evaluate((e) => e.textContent)).includes("食べ物")) return h;
      }
      return null;
    });
    await menuEntry(page, header, "グループを編集…");
    await (await waitFor("swatch", () => page.$(`${dialog("グループを編集")} [aria-label="色 #8FC96D"]`))).click();
    await (await button(page, "form-dialog", "保存")).click();
    await waitFor("coloured dot", () =>
      page.$eval(".sidebar [data-tag-id] .dot", (d) => getComputedStyle(d).backgroundColor === "rgb(143, 201, 109)"),
    );
    await app.screenshot("sidebar-03-group-colour");
  });

  test("the current filter saved as a smart filter is applied from the sidebar", async () => {
    const { page } = app;
    await (await tagEntry(page, "果物")).click();
    await waitFor("filter on", () => page.$eval(".sidebar [data-tag-id]", (e) => e.classList.contains("active")));
    await (await waitFor("save button", () => page.$('button[title="現在の絞り込みをスマートフィルタとして保存"]'))).click();
    await typeInto(page, `${dialog("スマートフィルタとして保存")} input`, "果物だけ");
    await page.keyboard.press("Enter");
    const entry = await waitFor("the smart filter", async () => {
      const found = await page.$$("xpath/.//aside[contains(@class,'sidebar')]//button[contains(., '果物だけ')]");
      return found[0] ?? null;
    });
    await waitFor("active", () => entry.evaluate((e) => e.classList.contains("active")));
    await entry.click();
    await waitFor("cleared", () => page.$eval(".sidebar [data-tag-id]", (e) => !e.classList.contains("active")));
    await entry.click();
    await waitFor("applied", () => page.$eval(".sidebar [data-tag-id]", (e) => e.classList.contains("active")));
    await app.screenshot("sidebar-04-smart-filter");
    await entry.click();
  });

  test("a position is set and cleared from the inspector", async () => {
    const { page } = app;
    await clickCard(page, "apple");
    const pos = '.inspector input[placeholder="緯度, 経度 (例 35.6812, 139.7671)"]';
    await typeInto(page, pos, "35.5、139.25");
    await page.keyboard.press("Enter");
    const located = async () =>
      (await app.invoke("items_query", { filter: { hasLocation: true }, limit: 10, offset: 0 })).value.total;
    await waitFor("located", async () => (await located()) === 1);
    await waitFor("shown", () => page.$eval(pos, (e) => e.value === "35.500000, 139.250000"));
    await typeInto(page, pos, "abc");
    await page.keyboard.press("Enter");
    await waitFor("refusal notice", () =>
      page.evaluate(() => document.body.textContent.includes("位置情報は「緯度, 経度」の形式で入力してください")),
    );
    assert.equal(await page.$eval(pos, (e) => e.value), "35.500000, 139.250000");
    await page.click(pos, { clickCount: 3 });
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Enter");
    await waitFor("not located", async () => (await located()) === 0);
  });

  test("two items are linked and the backlink leads back", async () => {
    const { page } = app;
    await clickCard(page, "apple");
    await typeInto(page, '.inspector input[placeholder="リンクを追加…"]', "cherry");
    await waitFor("cherry offered", () =>
      page.$$eval(".inspector .suggestions .row", (rows) => rows.length === 1 && rows[0].textContent.includes("cherry")),
    );
    await page.keyboard.press("Enter");
    await waitFor("the link", () => page.$$eval(".inspector .link", (rows) => rows.some((r) => r.textContent.includes("cherry"))));
    await clickCard(page, "cherry");
    await waitFor("the backlink", async () => (await inspectorText(page)).includes("バックリンク"));
    await app.screenshot("sidebar-05-backlink");
    const [back] = await page.$$("xpath/.//aside[contains(@class,'inspector')]//section[contains(@class,'backlinks')]//button[contains(@class,'link')]");
    await back.click();
    await waitFor("apple shown", () => page.$eval(".inspector input.name", (e) => e.value === "apple"));
  });
});
