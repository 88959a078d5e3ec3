// The note editor, the preview, the settings and the integrity check end to end: a note typed
// with an input method is saved by itself and found after a restart, a rendered link does not
// navigate the window (a web link goes to the desktop's browser, a mail link nowhere), the theme
// survives a restart, and the check finds a deleted file.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { createLibraryFromPicker, endSuite, launch, makeHome, recordingOpener, waitFor } from "./harness.mjs";

const dialog = (label) => `[role="dialog"][aria-label="${label}"]`;

async function buttonIn(page, scope, label) {
  return waitFor(`button ${label}`, async () => {
    const found = await page.$$(`xpath/.//*[${scope}]//button[normalize-space(.)='${label}']`);
    return found[0] ?? null;
  });
}

async function notes(app) {
  const reply = await app.invoke("items_query", { filter: { kinds: ["note"] }, sort: "importedDesc", limit: 10, offset: 0 });
  assert.ok(reply.ok, JSON.stringify(reply.error));
  return reply.value.items;
}

const editorText = (page) => page.$eval(".note-editor .cm-content", (e) => e.innerText);

const NOTE = "# メモ\n日本語\n[リンク](https://example.com/)\n[メール](mailto:someone@example.com)";

describe("note editor, preview, settings and integrity check", () => {
  let app;
  let lib;
  const dirs = makeHome();
  const opener = recordingOpener(dirs);
  const start = () => launch({ dirs, env: opener.env });
  before(async () => {
    app = await start();
  });
  after(() => endSuite(app, dirs));

  test("a new note typed through an input method is saved after the pause", async () => {
    const { page } = app;
    lib = await createLibraryFromPicker(app, "ノート");
    await page.keyboard.down("Control");
    await page.keyboard.press("n");
    await page.keyboard.up("Control");
    await waitFor("the editor", () => page.$(".note-editor .cm-content"));
    await waitFor("the editor focused", () => page.evaluate(() => !!document.activeElement?.closest(".cm-content")));
    await page.keyboard.type("# メモ");
    await page.keyboard.press("Enter");
    const cdp = await page.createCDPSession();
    await cdp.send("Input.imeSetComposition", { text: "にほんご", selectionStart: 4, selectionEnd: 4 });
    await waitFor("the composition shown", async () => (await editorText(page)).includes("にほんご"));
    await cdp.send("Input.imeSetComposition", { text: "日本語", selectionStart: 3, selectionEnd: 3 });
    await cdp.send("Input.insertText", { text: "日本語" });
    await page.keyboard.press("Enter");
    await page.keyboard.type("[リンク](https://example.com/)");
    await page.keyboard.press("Enter");
    await page.keyboard.type("[メール](mailto:someone@example.com)");
    await waitFor("the typed text", async () => (await editorText(page)).includes("someone@example.com)"));
    await app.screenshot("editor-01-typed");
    const [note] = await notes(app);
    assert.equal(note.displayName, "無題");
    await waitFor(
      "the autosave",
      async () => {
        const r = await app.invoke("note_read", { id: note.id });
        return r.ok && r.value === NOTE;
      },
    );
  });

  test("the preview renders the note and a link click never navigates the window", async () => {
    const { page } = app;
    const before = page.url();
    await page.keyboard.down("Control");
    await page.keyboard.press("e");
    await page.keyboard.up("Control");
    const links = `${dialog("クイックプレビュー")} .markdown a`;
    await waitFor("the rendered links", async () => (await page.$$(links)).length === 2);
    assert.equal(await page.$eval(`${dialog("クイックプレビュー")} .markdown h1`, (e) => e.textContent), "メモ");
    await app.screenshot("editor-02-preview");
    // Every click that reaches the window, after all the page's own handlers have seen it.
    await page.evaluate(() => {
      window.e2eClicks = [];
      window.addEventListener("click", (e) => window.e2eClicks.push(e.defaultPrevented));
    });
    await (await page.$(`${links}[href^="mailto:"]`)).click();
    await (await page.$(`${links}[href^="https:"]`)).click();
    await waitFor("both clicks", () => page.evaluate(() => window.e2eClicks.length === 2));
    assert.deepEqual(await page.evaluate(() => window.e2eClicks), [true, true], "neither click navigates");
    // The web link's address reaching the desktop means the mail link's click, handled before
    // it, is done too: it handed nothing over.
    await waitFor("the web link opened", () => opener.opened().length > 0);
    assert.deepEqual(opener.opened(), ["https://example.com/"]);
    assert.equal(page.url(), before);
    assert.ok(await page.$(dialog("クイックプレビュー")), "the preview is still shown");
    await page.keyboard.press("Escape");
    await waitFor("the preview closed", async () => !(await page.$(dialog("クイックプレビュー"))));
    await page.keyboard.press("Escape");
    await waitFor("the editor closed", async () => !(await page.$(".note-editor")));
  });

  test("the chosen theme is applied at once and kept", async () => {
    const { page } = app;
    await (await buttonIn(page, "contains(@class,'sidebar')", "⚙ 設定…")).click();
    await waitFor("the settings", () => page.$(dialog("設定")));
    const dark = await page.$(`${dialog("設定")} input[name="theme"][value="dark"]`);
    await dark.click();
    await waitFor("dark", () => page.evaluate(() => document.documentElement.getAttribute("data-theme") === "dark"));
    await app.screenshot("editor-03-settings-dark");
  });

  test("the integrity check lists an item whose file was deleted and removes its entry", async () => {
    const { page } = app;
    const src = path.join(app.dirs.work, "in");
    fs.mkdirSync(src, { recursive: true });
    const file = path.join(src, "消える.png");
    execFileSync("convert", ["-size", "40x30", "xc:red", file]);
    const imported = await app.invoke("items_import", { paths: [file] });
    assert.ok(imported.ok, JSON.stringify(imported.error));
    const items = await app.invoke("items_query", { filter: { kinds: ["image"] }, sort: "importedDesc", limit: 10, offset: 0 });
    const image = items.value.items[0];
    fs.rmSync(path.join(lib, "files", image.id, image.fileName));

    await (await buttonIn(page, "@role='tablist'", "メンテナンス")).click();
    await (await buttonIn(page, "@role='tabpanel'", "整合性チェックを実行…")).click();
    await waitFor(
      "the report",
      () => page.evaluate(() => document.body.textContent.includes("実体ファイルが見つからない登録 (1 件)")),
      30000,
    );
    assert.ok(await page.evaluate(() => document.body.textContent.includes("⚠️ 要確認の項目があります")));
    await app.screenshot("editor-04-check");
    await app.queueDialogs([true]);
    await (await buttonIn(page, `@aria-label='整合性チェック'`, "登録を削除…")).click();
    await waitFor("sound", () => page.evaluate(() => document.body.textContent.includes("✅ ライブラリは健全です")));
    const after = await app.invoke("items_query", { filter: { kinds: ["image"] }, sort: "importedDesc", limit: 10, offset: 0 });
    assert.equal(after.value.items.length, 0);
    await app.screenshot("editor-05-check-sound");
    await (await buttonIn(page, `@aria-label='整合性チェック'`, "閉じる")).click();
    await (await buttonIn(page, `@aria-label='設定'`, "閉じる")).click();
  });

  test("after a restart the note's text and the theme are still there", async () => {
    assert.equal(await app.stop(), 0);
    app = await start();
    const { page } = app;
    await waitFor("the grid", () => page.$('[role="grid"]'), 30000);
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");
    const [note] = await notes(app);
    const r = await app.invoke("note_read", { id: note.id });
    assert.equal(r.value, NOTE);
  });

  test("typing and closing the window at once still saves the note", async () => {
    const { page } = app;
    const [note] = await notes(app);
    const card = await waitFor("the note card", () => page.$(`[role="grid"] [data-id="${note.id}"]`));
    const box = await card.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 3, { count: 2, clickCount: 2 });
    await waitFor("the editor", () => page.$(".note-editor .cm-content"));
    await waitFor("the text", async () => (await editorText(page)).includes("日本語"));
    await page.keyboard.down("Control");
    await page.keyboard.press("End");
    await page.keyboard.up("Control");
    await page.keyboard.type("\n最後");
    assert.equal(await app.stop(), 0);
    app = await start();
    await waitFor("the grid", () => app.page.$('[role="grid"]'), 30000);
    const r = await app.invoke("note_read", { id: note.id });
    assert.equal(r.value, `${NOTE}\n最後`);
  });
});
