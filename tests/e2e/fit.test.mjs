// Every control whole at the window's smallest, a middle and its default size: the toolbar (with
// and without a notice, in the library and in the trash), the inspector's buttons, the list's
// names, and the preview of a picture far larger than the window. Tab through the inspector never
// leaves the page without a focused element.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { createLibraryFromPicker, endSuite, launch, makeHome, setSize, waitFor } from "./harness.mjs";
import { brokenLabels, cutControls, inPage, listRows } from "./fit_measure.mjs";

const SIZES = [
  [800, 560],
  [1024, 700],
  [1200, 800],
];

// Closes the notice, if one shows, with its close button.
async function closeNotice(page) {
  // Clicked in the page: a short notice may fade between a look for it and a click from outside.
  await page.evaluate(() => document.querySelector('.toolbar .notice button[aria-label="お知らせを閉じる"]')?.click());
  await waitFor("the notice closed", async () => !(await page.$(".toolbar .notice")));
}

async function sidebarButton(page, label) {
  return waitFor(`sidebar ${label}`, async () => {
    const [b] = await page.$$(`xpath/.//aside[contains(@class,'sidebar')]//button[.//span[.='${label}']]`);
    return b ?? null;
  });
}

describe("controls whole at every window size", () => {
  let app;
  let lib;
  let missing;
  const dirs = makeHome();
  before(async () => {
    app = await launch({ dirs });
    lib = await createLibraryFromPicker(app, "寸法");
    const src = path.join(app.dirs.work, "in");
    fs.mkdirSync(src, { recursive: true });
    const big = path.join(src, "大きな写真.jpg");
    execFileSync("convert", ["-size", "6000x4000", "gradient:skyblue-navy", "-quality", "60", big]);
    const names = ["夏の旅行の写真と海辺の夕焼け.png", "b.png"];
    names.forEach((n, i) => execFileSync("convert", ["-size", "40x30", `xc:${["orange", "teal"][i]}`, path.join(src, n)]));
    const files = [big, ...names.map((n) => path.join(src, n))];
    await app.page.evaluate((paths) => window.tamsorelHost.test.simulateDrag(paths, { x: 500, y: 300 }, true), files);
    missing = path.join(src, "存在しないファイルの名前はここにありますがとても長い名前です.png");
    await waitFor("the cards", async () => (await app.page.$$('[role="grid"] [data-id]')).length === 3, 60000);
  });
  after(async () => {
    await app?.page.setViewport(null).catch(() => {});
    await endSuite(app, dirs);
  });

  // A drop of a file that does not exist: the notice reports it skipped, with a long reason.
  async function showNotice(page) {
    await page.evaluate((p) => window.tamsorelHost.test.simulateDrag([p], { x: 500, y: 300 }, true), missing);
  }

  // The toolbar measured while the notice shows (a skip stays until it is closed or replaced).
  async function toolbarCutWithNotice(page) {
    if (!(await page.$(".toolbar .notice"))) await showNotice(page);
    await waitFor("the notice", () => page.$(".toolbar .notice"));
    return cutIn(page, ".toolbar", "button, select, input");
  }

  // The inspector's fields fill its width by design; its buttons must show their whole text.
  const cutIn = (page, scope, which) => inPage(page, cutControls, scope, which);

  test("the toolbar and the inspector, with and without a notice, in the library and the trash", async () => {
    const { page } = app;
    const [first] = await page.$$('[role="grid"] [data-id]');
    await first.click();
    for (const [w, h] of SIZES) {
      await setSize(page, w, h);
      await (await sidebarButton(page, "すべて")).click();
      await waitFor("the grid", () => page.$('[role="grid"] [data-id]'));
      const cards = await page.$$('[role="grid"] [data-id]');
      await cards[0].click();
      await waitFor("the inspector", () => page.$('aside.inspector button'));
      await closeNotice(page);
      assert.deepEqual(await cutIn(page, ".toolbar", "button, select, input"), [], `toolbar at ${w}x${h}`);
      assert.deepEqual(await cutIn(page, "aside.inspector", "button"), [], `inspector at ${w}x${h}`);
      if (w !== 1200) await app.screenshot(`fit-${w}x${h}-toolbar`);
      assert.deepEqual(await toolbarCutWithNotice(page), [], `toolbar with a notice at ${w}x${h}`);
      if (w !== 1200) await app.screenshot(`fit-${w}x${h}-toolbar-notice`);

      await (await sidebarButton(page, "ゴミ箱")).click();
      await waitFor("the trash buttons", async () => (await page.$$(".toolbar .trash-actions button")).length === 2);
      assert.deepEqual(await toolbarCutWithNotice(page), [], `trash toolbar with a notice at ${w}x${h}`);
      const labels = await page.$$eval(".toolbar .trash-actions button", (bs) => bs.map((b) => b.textContent.trim()));
      assert.deepEqual(labels, ["復元", "完全削除"]);
      if (w === 1024) await app.screenshot(`fit-${w}x${h}-trash-notice`);
    }
    await (await sidebarButton(page, "すべて")).click();
  });

  test("the list view gives the names the room an empty tag column does not need", async () => {
    const { page } = app;
    await setSize(page, 1024, 700);
    await (await page.$('.views button[title="リスト表示"]')).click();
    const fits = await waitFor("the list rows", () =>
      page.evaluate(() => {
        const labels = [...document.querySelectorAll('[role="listbox"] .row .label')];
        if (labels.length !== 3) return null;
        return labels.map((l) => [l.textContent, l.scrollWidth <= l.clientWidth]);
      }),
    );
    assert.deepEqual(fits.filter(([, whole]) => !whole), [], "every name whole at 1024 px");
    await app.screenshot("fit-1024x700-list");
    await (await page.$('.views button[title="グリッド表示"]')).click();
  });

  test("the preview of a 6000x4000 picture fits whole with its footer", async () => {
    const { page } = app;
    for (const [w, h] of SIZES) {
      await setSize(page, w, h);
      const card = await waitFor("the big picture's card", async () => {
        for (const c of await page.$$('[role="grid"] [data-id]')) {
          if ((await c.$eval(".label", (e) => e.textContent)) === "大きな写真") return c;
        }
        return null;
      });
      await card.click();
      await page.keyboard.press("Space");
      const fit = await waitFor("the picture drawn", () =>
        page.evaluate(() => {
          const frame = document.querySelector('[role="dialog"][aria-label="クイックプレビュー"]');
          const img = frame?.querySelector("img.image");
          if (!img || !img.complete || img.naturalWidth === 0) return null;
          const body = frame.querySelector(".body");
          const footer = frame.querySelector(".footer");
          const inside = (a, b) =>
            a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
          const view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
          return {
            natural: [img.naturalWidth, img.naturalHeight],
            frameInWindow: inside(frame.getBoundingClientRect(), view),
            imageInBody: inside(img.getBoundingClientRect(), body.getBoundingClientRect()),
            footerInFrame: inside(footer.getBoundingClientRect(), frame.getBoundingClientRect()),
            bodyScrolls: body.scrollHeight > body.clientHeight || body.scrollWidth > body.clientWidth,
            fit: getComputedStyle(img).objectFit,
          };
        }),
      );
      assert.deepEqual(
        fit,
        { natural: [6000, 4000], frameInWindow: true, imageInBody: true, footerInFrame: true, bodyScrolls: false, fit: "contain" },
        `preview at ${w}x${h}`,
      );
      if (w !== 1200) await app.screenshot(`fit-${w}x${h}-preview`);
      await page.keyboard.press("Escape");
      await waitFor("the preview closed", async () => !(await page.$('[aria-label="クイックプレビュー"]')));
    }
  });

  test("Tab from the link picker goes on to the next control, never to the page body", async () => {
    const { page } = app;
    const [first] = await page.$$('[role="grid"] [data-id]');
    await first.click();
    const picker = await waitFor("the link picker", () => page.$('aside.inspector input[placeholder="リンクを追加…"]'));
    await picker.focus();
    await waitFor("the suggestions", () => page.$("aside.inspector .suggestions .row"));
    await page.keyboard.press("Tab");
    const landed = await page.evaluate(() => {
      const a = document.activeElement;
      return a === document.body || a === null ? "body" : `${a.tagName} ${a.getAttribute("placeholder") ?? a.textContent}`;
    });
    assert.notEqual(landed, "body");
    assert.match(landed, /^INPUT 緯度, 経度/);
  });
});

// Items as a user has them: long names, four tags each, the inspector showing one of them.
describe("the list and the calendar with tagged items at every window size", () => {
  let app;
  const dirs = makeHome();
  const TAGS = ["旅行", "家族", "スクリーンショット", "2025年夏"];
  const NAMES = [
    "スクリーンショット 2026-03-14 10.22.31",
    "スクリーンショット 2026-03-14 10.25.02",
    "夏の旅行の写真と海辺の夕焼け",
    "家族写真_お正月_2025",
    "請求書_2025年12月分_スキャン",
    "IMG_20250801_142233",
    "会議メモのホワイトボード",
    "猫",
  ];
  let duplicate;
  before(async () => {
    app = await launch({ dirs });
    await createLibraryFromPicker(app, "タグ付き");
    const src = path.join(app.dirs.work, "in");
    fs.mkdirSync(src, { recursive: true });
    const files = NAMES.map((n, i) => {
      const file = path.join(src, `${n}.png`);
      execFileSync("convert", ["-size", "40x30", `xc:rgb(${30 * i},${200 - 20 * i},120)`, file]);
      return file;
    });
    duplicate = files[0];
    const imported = await app.invoke("items_import", { paths: files });
    assert.ok(imported.ok, JSON.stringify(imported.error));
    const ids = imported.value.imported.map((item) => item.id);
    const tagIds = [];
    for (const name of TAGS) {
      const tag = await app.invoke("tag_create", { name });
      assert.ok(tag.ok, JSON.stringify(tag.error));
      tagIds.push(tag.value.id);
    }
    const added = await app.invoke("items_add_tags", { itemIds: ids, tagIds });
    assert.ok(added.ok, JSON.stringify(added.error));
    // A drop of a file already there: the window loads the items and the tags again, and the
    // skip stays in the notice with its reason.
    await app.page.evaluate((p) => window.tamsorelHost.test.simulateDrag([p], { x: 500, y: 300 }, true), duplicate);
    await waitFor("the tagged cards", () =>
      app.page.evaluate(
        (n) => document.querySelectorAll('[role="grid"] [data-id]').length === n && document.querySelector(".toolbar .notice") !== null,
        NAMES.length,
      ),
    );
  });
  after(async () => {
    await app?.page.setViewport(null).catch(() => {});
    await endSuite(app, dirs);
  });

  const view = async (page, title) => (await page.$(`.views button[title="${title}"]`)).click();

  test("every name keeps at least 120 px, headings stay whole, no cell runs into the next", async () => {
    const { page } = app;
    await view(page, "リスト表示");
    const [row] = await waitFor("the rows", () => page.$$('[role="listbox"] .row'));
    await row.click();
    await waitFor("the inspector's item", () => page.$('aside.inspector input[placeholder^="緯度, 経度"]'));
    for (const [w, h] of SIZES) {
      await setSize(page, w, h);
      const rows = await waitFor("the rows measured", async () => {
        const r = await inPage(page, listRows);
        return r.length === NAMES.length && r;
      });
      const narrow = rows.filter((r) => r.room < 120).map((r) => `${r.name}: ${r.room}`);
      assert.deepEqual(narrow, [], `names under 120 px at ${w}x${h}`);
      assert.deepEqual(rows.flatMap((r) => r.overlaps), [], `cells running into the next at ${w}x${h}`);
      assert.deepEqual(
        rows.map((r) => r.tags),
        rows.map(() => TAGS.join(", ")),
        `the tag column with the four tags at ${w}x${h}`,
      );
      assert.deepEqual(await inPage(page, brokenLabels, ".list .header", "> span"), [], `list heading at ${w}x${h}`);
      assert.deepEqual(await inPage(page, cutControls, ".toolbar", "button, select, input"), [], `toolbar at ${w}x${h}`);
      await app.screenshot(`fit-tagged-${w}x${h}-list`);
    }
  });

  test("the calendar's header wraps between whole controls", async () => {
    const { page } = app;
    await view(page, "カレンダー表示 (作成日時 / 更新日時)");
    await waitFor("today's count", () =>
      page.evaluate((n) => document.querySelector(".day.today .badge")?.textContent === String(n), NAMES.length),
    );
    for (const [w, h] of SIZES) {
      await setSize(page, w, h);
      const broken = await inPage(page, brokenLabels, ".calendar .header", "button, .label, .follow");
      assert.deepEqual(broken, [], `calendar header at ${w}x${h}`);
      const labels = await page.$$eval(".calendar .header button, .calendar .header .follow", (els) =>
        els.map((e) => e.textContent.trim()),
      );
      for (const label of ["今日", "作成日時", "更新日時", "現在の絞り込みに追従"]) assert.ok(labels.includes(label), label);
      assert.deepEqual(await inPage(page, cutControls, ".calendar .header", ":scope > button"), [], `calendar buttons at ${w}x${h}`);
      assert.deepEqual(await inPage(page, cutControls, ".toolbar", "button, select, input"), [], `toolbar at ${w}x${h}`);
      await app.screenshot(`fit-tagged-${w}x${h}-calendar`);
    }
  });

  test("the skip notice names the item, keeps to one line and the toolbar's height, and stays until it is closed", async () => {
    const { page } = app;
    await view(page, "グリッド表示");
    const toolbarHeight = () => page.$eval(".toolbar", (e) => e.getBoundingClientRect().height);
    const withNotice = [];
    for (const [w, h] of SIZES) {
      await setSize(page, w, h);
      await app.screenshot(`fit-tagged-${w}x${h}-notice`);
      const notice = await waitFor("the notice", () =>
        page.evaluate(() => {
          const el = document.querySelector(".toolbar .notice");
          const text = el?.querySelector(".text");
          if (!el || !text) return null;
          return {
            text: text.textContent,
            title: el.getAttribute("title"),
            lines: Math.round(text.getBoundingClientRect().height / parseFloat(getComputedStyle(text).lineHeight)),
          };
        }),
      );
      assert.match(notice.text, /^0 件を取り込み、1 件をスキップしました \(同じ内容のファイル「[^」]+」が既にあります \(id: [0-9a-z]{26}\)\)$/);
      assert.equal(notice.title, notice.text);
      assert.equal(notice.lines, 1, `the notice on one line at ${w}x${h}`);
      // a click shows the whole text, a second one hides it
      await page.click(".toolbar .notice .text");
      const whole = await waitFor("the whole text", () => page.$eval(".toolbar .notice .whole", (e) => e.textContent).catch(() => null));
      assert.equal(whole, notice.text);
      await app.screenshot(`fit-tagged-${w}x${h}-notice-whole`);
      await page.click(".toolbar .notice .text");
      await waitFor("the whole text hidden", async () => !(await page.$(".toolbar .notice .whole")));
      withNotice.push({
        toolbar: await toolbarHeight(),
        notice: await page.$eval(".toolbar > .right", (e) => e.getBoundingClientRect().height),
      });
      assert.deepEqual(await inPage(page, cutControls, ".toolbar", "button, select, input"), [], `toolbar at ${w}x${h}`);
    }
    await closeNotice(page);
    for (const [i, [w, h]] of SIZES.entries()) {
      await setSize(page, w, h);
      const without = await toolbarHeight();
      // At 1200x800 the controls fill their one line to within 96 px: the notice takes a line of
      // its own there, one line high, 8 px below the controls.
      const extra = w === 1200 ? withNotice[i].notice + 8 : 0;
      assert.equal(withNotice[i].toolbar, without + extra, `the toolbar's height with and without the notice at ${w}x${h}`);
      if (w === 1200) assert.ok(withNotice[i].notice <= 17, `one line: ${withNotice[i].notice}`);
    }
  });
});
