// Every control whole at the window's smallest, a middle and its default size: the toolbar (with
// and without a notice, in the library and in the trash), the inspector's buttons, the list's
// names, and the preview of a picture far larger than the window. Tab through the inspector never
// leaves the page without a focused element.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { createLibraryFromPicker, endSuite, launch, makeHome, waitFor } from "./harness.mjs";

const SIZES = [
  [800, 560],
  [1024, 700],
  [1200, 800],
];

// The controls (`which`) under `scope` that are cut: outside the scope's box, narrower than they
// are when nothing squeezes them (their copy laid out of the flow), or with text wider than their box.
function cutControls(scope, which) {
  const root = document.querySelector(scope);
  if (!root) return [`no ${scope}`];
  const box = root.getBoundingClientRect();
  const cut = [];
  for (const el of root.querySelectorAll(which)) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    const name = `${el.tagName.toLowerCase()} "${el.textContent.trim() || el.placeholder || el.title || el.value}"`;
    if (r.left < box.left - 0.5 || r.right > box.right + 0.5) cut.push(`${name} outside (${r.left}-${r.right} in ${box.left}-${box.right})`);
    if (el.scrollWidth > el.clientWidth) cut.push(`${name} text ${el.scrollWidth} > ${el.clientWidth}`);
    const copy = el.cloneNode(true);
    copy.style.position = "absolute";
    copy.style.visibility = "hidden";
    if (el.tagName === "SELECT") copy.value = el.value;
    el.parentElement.appendChild(copy);
    const natural = copy.getBoundingClientRect().width;
    copy.remove();
    if (r.width < natural - 0.5) cut.push(`${name} squeezed to ${r.width} of ${natural}`);
  }
  return cut;
}

async function setSize(page, width, height) {
  await page.setViewport({ width, height });
  await waitFor(`the page at ${width}x${height}`, () =>
    page.evaluate((w, h) => window.innerWidth === w && window.innerHeight === h, width, height),
  );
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

  // The toolbar measured while the notice shows: the measure runs in the same turn as the look for
  // the notice, and the notice is shown again should it have gone before.
  async function toolbarCutWithNotice(page) {
    return waitFor("the toolbar with a notice", async () => {
      const cut = await page.evaluate(
        (fn) => (document.querySelector(".toolbar .notice") ? new Function(`return (${fn})(".toolbar", "button, select, input")`)() : null),
        cutControls.toString(),
      );
      if (cut === null) await showNotice(page);
      return cut;
    });
  }

  // The inspector's fields fill its width by design; its buttons must show their whole text.
  const cutIn = (page, scope, which) =>
    page.evaluate(
      (fn, s, c) => new Function(`return (${fn})(${JSON.stringify(s)}, ${JSON.stringify(c)})`)(),
      cutControls.toString(),
      scope,
      which,
    );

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
      await waitFor("the notice gone", async () => !(await page.$(".toolbar .notice")), 15000);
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
