// Where the keyboard goes, end to end: a dialog opened from a menu keeps the focus its field
// took; every question whose Yes cannot be undone is answered No by Enter in the real native box
// (the key pressed on the display, as a keyboard would), so the items, tags, group, filter and
// entries stay.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { endSuite, launch, makeHome, setSize, waitFor } from "./harness.mjs";
import { focusWindow, inputFocus, pressKey } from "./x11_keys.mjs";

const dialog = (label) => `[role="dialog"][aria-label="${label}"]`;

async function ok(app, name, args) {
  const r = await app.invoke(name, args);
  assert.ok(r.ok, `${name}: ${JSON.stringify(r.error)}`);
  return r.value;
}

/** The element the selector finds whose text (blanks dropped) is `text`. */
function byText(page, selector, text) {
  const bare = (t) => t.replace(/\s+/g, "");
  return waitFor(`${selector} ${text}`, async () => {
    for (const el of await page.$$(selector)) {
      if (bare(await el.evaluate((e) => e.textContent)) === bare(text)) return el;
    }
    return null;
  });
}

async function openMenu(page, element, label) {
  await element.click({ button: "right" });
  await (await byText(page, '[role="menuitem"]', label)).click();
}

/** The focused element: its tag, its value, and the label of the dialog it is in (or null). */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return {
      tag: el?.tagName ?? null,
      value: el && "value" in el ? el.value : null,
      dialog: el?.closest('[role="dialog"]')?.getAttribute("aria-label") ?? null,
    };
  });

/**
 * Waits for the native box titled `title`, gives it the keyboard as a window manager would,
 * presses Enter on the display, and waits for the box to go.
 */
async function enterOnNativeBox(app, title) {
  const box = await waitFor(`the box ${title}`, async () => (await app.windows()).find((w) => w.title === title));
  await waitFor(`the keyboard in ${title}`, async () => {
    await focusWindow(app.display, box.id);
    return (await inputFocus(app.display)) === box.id;
  });
  await pressKey(app.display, "Return");
  await waitFor(`the box ${title} closed`, async () => !(await app.windows()).some((w) => w.title === title));
}

describe("focus and questions that cannot be undone", () => {
  let app;
  let lib;
  let ids;
  const dirs = makeHome();
  before(async () => {
    app = await launch({ dirs });
    lib = path.join(dirs.work, "質問.tamsorel");
    await ok(app, "library_create", { path: lib });
    const src = path.join(dirs.work, "in");
    fs.mkdirSync(src);
    const files = ["京都_紅葉_20261214_0123.jpg", "京都_紅葉_20261214_0456.jpg", "大阪_駅.png"].map((name, i) => {
      const file = path.join(src, name);
      execFileSync("convert", ["-size", `${30 + i * 10}x20`, `xc:${["red", "green", "blue"][i]}`, file]);
      return file;
    });
    const imported = await ok(app, "items_import", { paths: files });
    ids = imported.imported.map((it) => it.id);
    const group = await ok(app, "tag_group_create", { name: "季節" });
    const autumn = await ok(app, "tag_create", { name: "秋" });
    const red = await ok(app, "tag_create", { name: "赤" });
    await ok(app, "tag_set_group", { id: autumn.id, groupId: group.id });
    await ok(app, "items_add_tags", { itemIds: ids.slice(0, 2), tagIds: [autumn.id, red.id] });
    await ok(app, "smart_filter_create", { name: "京都だけ", query: JSON.stringify({ text: "京都" }) });
    // The window opens the library it last opened, with the lists made above.
    await app.page.reload();
    await waitFor("the grid", () => app.page.$('[role="grid"] [data-id]'));
  });
  after(() => endSuite(app, dirs));

  for (const [width, height] of [
    [800, 560],
    [1200, 800],
  ]) {
    test(`at ${width}×${height} a menu entry's dialog keeps the focus in its field and gives it back to the row`, async () => {
      const { page } = app;
      await setSize(page, width, height);
      const cases = [
        [".sidebar [data-tag-id]", "#秋2", "タグを編集…", "タグを編集", "秋"],
        [".sidebar .group-header", "▾ 季節", "グループを編集…", "グループを編集", "季節"],
        [".sidebar button.entry", "☆京都だけ", "名前を変更…", "スマートフィルタの名前を変更", "京都だけ"],
      ];
      for (const [selector, text, entry, label, value] of cases) {
        const row = await byText(page, selector, text);
        await row.focus();
        await openMenu(page, row, entry);
        await waitFor(`the dialog ${label}`, () => page.$(dialog(label)));
        await waitFor(`the focus in ${label}`, async () => (await focused(page)).dialog === label);
        assert.deepEqual(await focused(page), { tag: "INPUT", value, dialog: label }, entry);
        if (entry === "タグを編集…") await app.screenshot(`questions-01-tag-dialog-${width}`);
        // typing goes into the field, not behind the dialog
        await page.keyboard.type("x");
        assert.equal((await focused(page)).value, entry === "名前を変更…" ? "x" : `${value}x`);
        await page.keyboard.press("Escape");
        await waitFor(`${label} closed`, async () => !(await page.$(dialog(label))));
        const back = await page.evaluate(() => document.activeElement?.textContent.replace(/\s+/g, ""));
        assert.equal(back, text.replace(/\s+/g, ""), `${entry}: back on the row`);
      }
    });
  }

  test("Tab after the inspector's last button comes round to the page's first control", async () => {
    const { page } = app;
    const card = await page.$('[role="grid"] [data-id]');
    await card.click();
    const last = await byText(page, ".inspector button", "ファイルマネージャーで表示");
    await last.focus();
    await page.keyboard.press("Tab");
    const now = await page.evaluate(() => ({ inBody: document.activeElement !== document.body, first: document.activeElement?.title }));
    assert.deepEqual(now, { inBody: true, first: "ライブラリを閉じる" });
  });

  test("the jump palette finds names as they are typed and shows the ends of names cut", async () => {
    const { page } = app;
    await setSize(page, 800, 560);
    await page.keyboard.down("Control");
    await page.keyboard.press("p");
    await page.keyboard.up("Control");
    await waitFor("the palette", () => page.$(dialog("クイックオープン")));
    try {
      await page.keyboard.type("京都", { delay: 20 });
      const rows = await waitFor("two rows", async () => {
        const names = await page.$$eval(`${dialog("クイックオープン")} .row`, (rs) => rs.map((r) => r.textContent));
        return names.length === 2 ? names : null;
      });
      assert.ok(rows.every((r) => r.includes("京都_紅葉_20261214_0")), rows.join());
      // each row's end is drawn apart, so it stays when the row is cut
      const ends = await page.$$eval(`${dialog("クイックオープン")} .row .tail`, (ts) => ts.map((t) => t.textContent).sort());
      assert.deepEqual(ends, ["214_0123", "214_0456"]);
      await app.screenshot("questions-04-palette-800");
    } finally {
      await page.keyboard.press("Escape");
      await waitFor("the palette closed", async () => !(await page.$(dialog("クイックオープン"))));
    }
  });

  test("the inspector shows the size and modification time of each save of the open note", async () => {
    const { page } = app;
    await setSize(page, 1200, 800);
    const fact = (label) =>
      page.evaluate((l) => {
        const dt = [...document.querySelectorAll(".inspector dt")].find((e) => e.textContent === l);
        return dt?.nextElementSibling?.textContent ?? null;
      }, label);
    await page.keyboard.down("Control");
    await page.keyboard.press("n");
    await page.keyboard.up("Control");
    await waitFor("the editor", () => page.$(".cm-content"));
    const note = await waitFor("the new note", async () =>
      (await ok(app, "items_query", { filter: { kinds: ["note"] }, limit: 1, offset: 0 })).items[0],
    );
    const opened = await waitFor("the facts", async () => (await fact("更新日時")) ?? null);
    // the save lands in a later second than the note was made in
    await waitFor("the next second", async () => Math.floor(Date.now() / 1000) > note.modifiedAt);
    await page.click(".cm-content");
    await page.keyboard.type("牛乳と卵");
    const saved = await waitFor("the save", async () => {
      const now = (await ok(app, "items_query", { filter: { ids: [note.id] }, limit: 1, offset: 0 })).items[0];
      return now.size > 0 ? now : null;
    });
    const expected = await page.evaluate((s) => new Date(s * 1000).toLocaleString("ja-JP"), saved.modifiedAt);
    await waitFor("the inspector's time", async () => (await fact("更新日時")) === expected);
    assert.notEqual(expected, opened);
    assert.equal(await fact("サイズ"), `${saved.size} B`);
    await app.screenshot("questions-03-note-saved");
    await page.keyboard.press("Escape");
    await waitFor("the editor closed", async () => !(await page.$(".cm-content")));
  });

  test("Enter on each question whose Yes cannot be undone answers No and keeps everything", async () => {
    const { page } = app;
    await setSize(page, 1200, 800);
    const counts = async () => ({
      tags: (await ok(app, "tags_list", {})).map((t) => `${t.name}:${t.itemCount}`).sort().join(),
      groups: (await ok(app, "tag_groups_list", {})).length,
      filters: (await ok(app, "smart_filters_list", {})).length,
      live: (await ok(app, "items_query", { filter: {}, limit: 10, offset: 0 })).total,
      trashed: (await ok(app, "items_query", { filter: { inTrash: true }, limit: 10, offset: 0 })).total,
    });

    // One item in the trash, and one whose stored file is gone.
    await ok(app, "items_trash", { ids: [ids[2]] });
    fs.rmSync(path.join(lib, "files", ids[1]), { recursive: true, force: true });
    const before = await counts();

    const questions = [
      [
        "完全削除",
        async () => {
          await (await byText(page, ".sidebar button.entry", "\u{1F5D1}ゴミ箱")).click();
          await (await waitFor("the trashed card", () => page.$('[role="grid"] [data-id]'))).click();
          await (await byText(page, ".toolbar button", "完全削除")).click();
        },
      ],
      [
        "タグの削除",
        async () => {
          await openMenu(page, await byText(page, ".sidebar [data-tag-id]", "#赤2"), "タグを編集…");
          await (await byText(page, `${dialog("タグを編集")} button`, "タグを削除…")).click();
        },
      ],
      [
        "タグの統合",
        async () => {
          const select = await page.$(`${dialog("タグを編集")} select[aria-label="統合先"]`);
          const target = await select.$$eval("option", (os) => os.find((o) => o.textContent.startsWith("秋")).value);
          await select.select(target);
          await (await byText(page, `${dialog("タグを編集")} button`, "統合")).click();
        },
      ],
      [
        "グループの解散",
        async () => {
          await page.keyboard.press("Escape");
          await openMenu(page, await byText(page, ".sidebar .group-header", "▾ 季節"), "グループを編集…");
          await (await byText(page, `${dialog("グループを編集")} button`, "グループを解散…")).click();
        },
      ],
      [
        "スマートフィルタの削除",
        async () => {
          await page.keyboard.press("Escape");
          await openMenu(page, await byText(page, ".sidebar button.entry", "☆京都だけ"), "削除");
        },
      ],
      [
        "欠落した登録の削除",
        async () => {
          await (await byText(page, ".sidebar button", "⚙ 設定…")).click();
          await (await byText(page, `${dialog("設定")} [role="tab"]`, "メンテナンス")).click();
          await (await byText(page, `${dialog("設定")} button`, "整合性チェックを実行…")).click();
          await (await byText(page, `${dialog("整合性チェック")} button`, "登録を削除…")).click();
        },
      ],
    ];
    for (const [title, ask] of questions) {
      await ask();
      if (title === "完全削除") {
        await waitFor("the box", async () => (await app.windows()).some((w) => w.title === title));
        await app.screenshot("questions-02-permanent-delete");
      }
      await enterOnNativeBox(app, title);
      assert.deepEqual(await counts(), before, `Enter on ${title}`);
    }
    assert.ok(await page.$(dialog("整合性チェック")), "the check dialog stays after No");
    assert.equal(await page.$$eval(`${dialog("整合性チェック")} .box div`, (rows) => rows.length), 1);
  });
});

describe("the jump palette typed into faster than it searches", () => {
  let app;
  const dirs = makeHome();
  before(async () => {
    app = await launch({ dirs });
    await ok(app, "library_create", { path: path.join(dirs.work, "跳ぶ.tamsorel") });
    // the note sought first, then a newer one: the newest is the palette's first row as it opens
    for (const title of ["牛乳の買い物", "旅の計画"]) {
      const note = await ok(app, "note_create", { title });
      await ok(app, "note_write", { id: note.id, content: `${title}の本文` });
    }
    await app.page.reload();
    await waitFor("the grid", () => app.page.$('[role="grid"] [data-id]'));
  });
  after(() => endSuite(app, dirs));

  test("Enter pressed at once after the text opens the typed text's first match", async () => {
    const { page } = app;
    await page.keyboard.down("Control");
    await page.keyboard.press("p");
    await page.keyboard.up("Control");
    await waitFor("the palette's first rows", () => page.$(`${dialog("クイックオープン")} .row`));
    await page.keyboard.type("牛乳");
    await page.keyboard.press("Enter");
    await waitFor("the palette closed", async () => !(await page.$(dialog("クイックオープン"))));
    const text = await waitFor("the editor", () => page.$eval(".note-editor .cm-content", (e) => e.innerText).catch(() => null));
    assert.equal(text.trim(), "牛乳の買い物の本文");
    await app.screenshot("questions-05-palette-enter-at-once");
  });
});
