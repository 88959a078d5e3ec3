// A note open in the editor while another program changes its file: given the focus back, the
// editor shows the new text and the next save keeps both; changed while the window keeps the
// focus, the editor's save never writes over it before the user answered.
//
// The window's loss and return of the focus are the page's own "blur" and "focus" events, which
// the engine sends when the desktop activates another window and this one again.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createLibraryFromPicker, endSuite, launch, makeHome, waitFor } from "./harness.mjs";

const editorText = (page) => page.$eval(".note-editor .cm-content", (e) => e.innerText.replace(/\n$/, ""));

async function fileOnDisk(app, lib) {
  const reply = await app.invoke("items_query", { filter: { kinds: ["note"] }, sort: "importedDesc", limit: 1, offset: 0 });
  assert.ok(reply.ok, JSON.stringify(reply.error));
  const [note] = reply.value.items;
  return path.join(lib, "files", note.id, note.fileName);
}

// Another program's save: new content and a modification time of its own.
function writeOutside(file, text, secondsLater) {
  fs.writeFileSync(file, text);
  const t = new Date(Date.now() + secondsLater * 1000);
  fs.utimesSync(file, t, t);
}

async function typeAtEnd(page, text) {
  await page.keyboard.down("Control");
  await page.keyboard.press("End");
  await page.keyboard.up("Control");
  await page.keyboard.type(text);
}

const asks = async (app) => (await app.dialogLog()).filter((d) => d.kind === "ask");

describe("a note changed by another program while it is open", () => {
  let app;
  let lib;
  let file;
  const dirs = makeHome();
  before(async () => {
    app = await launch({ dirs });
    lib = await createLibraryFromPicker(app, "外の変更");
    const { page } = app;
    await page.keyboard.down("Control");
    await page.keyboard.press("n");
    await page.keyboard.up("Control");
    await waitFor("the editor focused", () => page.evaluate(() => !!document.activeElement?.closest(".cm-content")));
    await page.keyboard.type("一行目");
    file = await fileOnDisk(app, lib);
    await waitFor("the first save", () => fs.readFileSync(file, "utf8") === "一行目");
  });
  after(() => endSuite(app, dirs));

  test("given the focus back, the editor shows the new text and the next save keeps both lines", async () => {
    const { page } = app;
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    writeOutside(file, "一行目\n外の行", 5);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await waitFor("the outside line shown", async () => (await editorText(page)) === "一行目\n外の行");
    await app.screenshot("note-outside-01-followed");

    await typeAtEnd(page, "\n打った行");
    await waitFor("the save of both", () => fs.readFileSync(file, "utf8") === "一行目\n外の行\n打った行");
    assert.deepEqual(await asks(app), [], "no question: nothing was in the way");
  });

  test("changed while focused: the save is held until the user answers, and the answer is followed", async () => {
    const { page } = app;
    const before = "一行目\n外の行\n打った行";

    // Answered "load the other program's version": the file keeps its change, the editor shows it.
    await app.queueDialogs([false]);
    writeOutside(file, `${before}\n同期の行`, 10);
    await typeAtEnd(page, "\n私の行");
    await waitFor("the question", async () => (await asks(app)).length === 1);
    await waitFor("the file's text shown", async () => (await editorText(page)) === `${before}\n同期の行`);
    assert.equal(fs.readFileSync(file, "utf8"), `${before}\n同期の行`, "the outside change is kept");
    const [question] = await asks(app);
    assert.match(question.text, /「無題」は他のプログラムで変更されています/);
    await app.screenshot("note-outside-02-loaded");

    // Answered "overwrite": the typed text stays in the editor and is what the file then holds.
    await app.queueDialogs([true]);
    writeOutside(file, "別の版", 15);
    await typeAtEnd(page, "\n上書きする行");
    const mine = `${before}\n同期の行\n上書きする行`;
    await waitFor("the overwrite", () => fs.readFileSync(file, "utf8") === mine);
    assert.equal(await editorText(page), mine);
    assert.equal((await asks(app)).length, 2);
    await waitFor("saved", () => page.evaluate(() => !document.querySelector(".note-editor .save-error")));
  });
});
