// A note open in the editor while another program changes its file: given the focus back, the
// editor shows the new text and the next save keeps both; changed while the window keeps the
// focus, the editor's save never writes over it before the user answered, and keeping both puts
// the typed text in a conflict copy; the window closed before the save keeps it the same way.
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

const asks = async (app) => (await app.dialogLog()).filter((d) => d.kind === "choose");

async function notesNamed(app, pattern) {
  const reply = await app.invoke("items_query", { filter: { kinds: ["note"] }, sort: "importedDesc", limit: 50, offset: 0 });
  assert.ok(reply.ok, JSON.stringify(reply.error));
  return reply.value.items.filter((n) => pattern.test(n.displayName));
}

// The conflict copy of the note `id`: one note titled after it, linked to it, holding `text`.
async function expectConflictCopy(app, id, text) {
  const copies = await notesNamed(app, /^無題 \(競合コピー \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\)$/);
  assert.equal(copies.length, 1, JSON.stringify(copies.map((c) => c.displayName)));
  const [copy] = copies;
  assert.equal((await app.invoke("note_read", { id: copy.id })).value, text);
  const links = await app.invoke("item_links", { id: copy.id });
  assert.ok(links.ok, JSON.stringify(links.error));
  assert.deepEqual(links.value.links.map((l) => l.id), [id], "linked to the note");
  return copy;
}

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
    const size = () =>
      page.evaluate(() => {
        const dt = [...document.querySelectorAll(".inspector dt")].find((e) => e.textContent === "サイズ");
        return dt?.nextElementSibling?.textContent ?? null;
      });
    await waitFor("the inspector's size of the saved text", async () => (await size()) === "32 B");
    assert.deepEqual(await asks(app), [], "no question: nothing was in the way");
  });

  test("changed while focused: the save is held until the user answers, and the answer is followed", async () => {
    const { page } = app;
    const before = "一行目\n外の行\n打った行";

    // Answered "load the other program's version": the file keeps its change, the editor shows it.
    await app.queueDialogs(["他のプログラムの内容を読み込む"]);
    writeOutside(file, `${before}\n同期の行`, 10);
    await typeAtEnd(page, "\n私の行");
    await waitFor("the question", async () => (await asks(app)).length === 1);
    await waitFor("the file's text shown", async () => (await editorText(page)) === `${before}\n同期の行`);
    assert.equal(fs.readFileSync(file, "utf8"), `${before}\n同期の行`, "the outside change is kept");
    const [question] = await asks(app);
    assert.match(question.text, /「無題」は他のプログラムで変更されています/);
    assert.deepEqual(question.options.buttons, ["両方残す", "エディタの内容で上書き", "他のプログラムの内容を読み込む"]);
    for (const label of question.options.buttons) assert.ok(question.text.includes(`「${label}」`), label);
    assert.ok(!question.text.includes("いいえ"), "names no button that is not there");
    await app.screenshot("note-outside-02-loaded");

    // Answered "overwrite": the typed text stays in the editor and is what the file then holds.
    await app.queueDialogs(["エディタの内容で上書き"]);
    writeOutside(file, "別の版", 15);
    await typeAtEnd(page, "\n上書きする行");
    const mine = `${before}\n同期の行\n上書きする行`;
    await waitFor("the overwrite", () => fs.readFileSync(file, "utf8") === mine);
    assert.equal(await editorText(page), mine);
    assert.equal((await asks(app)).length, 2);
    await waitFor("saved", () => page.evaluate(() => !document.querySelector(".note-editor .save-error")));
  });

  test("keeping both: the other program's text loads, the typed text goes to a linked conflict copy", async () => {
    const { page } = app;
    const id = path.basename(path.dirname(file));
    const theirs = "外のプログラムの版";
    const typed = `${fs.readFileSync(file, "utf8")}\n両方残す行`;
    await app.queueDialogs(["両方残す"]);
    writeOutside(file, theirs, 20);
    await typeAtEnd(page, "\n両方残す行");
    await waitFor("the other program's text shown", async () => (await editorText(page)) === theirs);
    assert.equal(fs.readFileSync(file, "utf8"), theirs);
    await waitFor("the notice", () =>
      page.evaluate(() => document.body.innerText.includes("競合コピー")),
    );
    await app.screenshot("note-outside-03-both-kept");
    const copy = await expectConflictCopy(app, id, typed);
    assert.equal(copy.ext, "md");
  });

  test("the window closed right after typing over an outside change keeps both texts", async () => {
    const { page } = app;
    const id = path.basename(path.dirname(file));
    // Only the copy of this test counts: the one kept before goes to the trash.
    for (const old of await notesNamed(app, /競合コピー/)) await app.invoke("items_trash", { ids: [old.id] });
    const theirs = `${fs.readFileSync(file, "utf8")}\n閉じる前の外の行`;
    writeOutside(file, theirs, 25);
    await typeAtEnd(page, "\n閉じる前に打った行");
    const typed = `${await editorText(page)}`;
    assert.ok(typed.endsWith("閉じる前に打った行"));
    assert.equal(await app.stop(), 0);

    app = await launch({ dirs });
    await waitFor("the grid", () => app.page.$('[role="grid"]'), 30000);
    assert.equal(fs.readFileSync(file, "utf8"), theirs, "the outside line stays in the note");
    await expectConflictCopy(app, id, typed);
  });
});
