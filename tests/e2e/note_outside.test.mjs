// A note open in the editor while another program changes its file: given the focus back, the
// editor shows the new text and the next save keeps both; changed while the window keeps the
// focus, the editor's save never writes over it before the user answered, and keeping both puts
// the typed text in a conflict copy. Closed right after typing (the window's close button, or a
// SIGTERM), the program asks nothing, ends within its bound and keeps both texts, and the next
// start names the copy.
//
// The window's loss and return of the focus are the page's own "blur" and "focus" events, which
// the engine sends when the desktop activates another window and this one again.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  CLOSE_BOUND_MS,
  createLibraryFromPicker,
  endSuite,
  endsWithinBound,
  launch,
  makeHome,
  waitFor,
} from "./harness.mjs";


const editorText = (page) => page.$eval(".note-editor .cm-content", (e) => e.innerText.replace(/\n$/, ""));

async function fileOnDisk(app, lib) {
  const reply = await app.invoke("items_query", { filter: { kinds: ["note"] }, sort: "importedDesc", limit: 1, offset: 0 });
  assert.ok(reply.ok, JSON.stringify(reply.error));
  const [note] = reply.value.items;
  return path.join(lib, "files", note.id, note.fileName);
}

// A new note (Mod+N) with `text` typed into it, once saved: its file.
async function newNoteSaved(app, lib, text) {
  const { page } = app;
  await page.keyboard.down("Control");
  await page.keyboard.press("n");
  await page.keyboard.up("Control");
  await waitFor("the editor focused", () => page.evaluate(() => !!document.activeElement?.closest(".cm-content")));
  await page.keyboard.type(text);
  const file = await fileOnDisk(app, lib);
  await waitFor("the first save", () => fs.readFileSync(file, "utf8") === text);
  return file;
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

// The conflict copy of the note `id`: one item titled after it, linked to it, holding `text`.
async function expectConflictCopy(app, id, text, name = "無題", kinds = ["note"]) {
  const reply = await app.invoke("items_query", { filter: { kinds }, sort: "importedDesc", limit: 50, offset: 0 });
  assert.ok(reply.ok, JSON.stringify(reply.error));
  const title = new RegExp(`^${name} \\(競合コピー \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d\\)$`);
  const copies = reply.value.items.filter((n) => title.test(n.displayName));
  assert.equal(copies.length, 1, JSON.stringify(reply.value.items.map((c) => c.displayName)));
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
    file = await newNoteSaved(app, lib, "一行目");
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
    // The inspector beside the editor lists the copy among the note's backlinks at once.
    await waitFor(
      "the copy among the inspector's backlinks",
      () =>
        page.evaluate(
          (name) => [...document.querySelectorAll(".inspector .backlinks .link-name")].some((e) => e.textContent === name),
          copy.displayName,
        ),
      3000,
    );
  });
});


async function openByDoubleClick(page, name) {
  const card = await waitFor(`the card of ${name}`, async () => {
    const found = await page.$$(`xpath/.//*[@role="gridcell"][contains(., "${name}")]`);
    return found[0] ?? null;
  });
  await card.click({ count: 2 });
  await waitFor("the editor focused", () => page.evaluate(() => !!document.activeElement?.closest(".cm-content")));
}

describe("closing right after typing over an outside change", () => {
  const dirs = makeHome();
  let app;
  after(() => endSuite(app, dirs));

  // The note's own tag and its file as another program then writes it.
  async function noteWithTag(name, tag) {
    const reply = await app.invoke("items_query", { filter: {}, sort: "importedDesc", limit: 50, offset: 0 });
    const item = reply.value.items.find((i) => i.displayName === name);
    const tagged = await app.invoke("tag_create", { name: tag });
    assert.ok(tagged.ok, JSON.stringify(tagged.error));
    assert.ok((await app.invoke("items_add_tags", { itemIds: [item.id], tagIds: [tagged.value.id] })).ok);
    return { item, tagId: tagged.value.id };
  }

  async function expectNamedAtNextStart(lib, item, tagId, typed, theirs, kinds, shot) {
    app = await launch({ dirs });
    const { page } = app;
    await waitFor("the grid", () => page.$('[role="grid"]'));
    const file = path.join(lib, "files", item.id, item.fileName);
    assert.equal(fs.readFileSync(file, "utf8"), theirs, "the outside line stays in the note");
    const copy = await expectConflictCopy(app, item.id, typed, item.displayName, kinds);
    assert.equal(copy.ext, item.ext, "the note's extension");
    assert.deepEqual(copy.tagIds, [tagId], "the note's tags");
    const notice = await waitFor("the notice naming the copy", async () => {
      const text = await page.evaluate(() => document.querySelector(".toolbar")?.innerText ?? document.body.innerText);
      return text.includes("前回の終了時") ? text : null;
    });
    assert.ok(notice.includes(`「${copy.displayName}」`), notice);
    await app.screenshot(shot);
    return copy;
  }

  test("the window's close button: nothing asked, the program ends, both texts kept and named at the next start", async () => {
    app = await launch({ dirs });
    const lib = await createLibraryFromPicker(app, "閉じる");
    const { page } = app;
    const file = await newNoteSaved(app, lib, "一行目");
    const { item, tagId } = await noteWithTag("無題", "旅行");

    assert.ok(await page.evaluate(() => document.hasFocus()), "the window has the focus");
    const theirs = "一行目\n外の行";
    writeOutside(file, theirs, 5);
    await typeAtEnd(page, "\n打った行");
    const typed = await editorText(page);
    assert.equal(typed, "一行目\n打った行");
    const took = await endsWithinBound(app, () => app.requestClose());
    assert.ok(took < CLOSE_BOUND_MS, `${took} ms`);
    assert.equal(fs.readFileSync(file, "utf8"), theirs);

    const copy = await expectNamedAtNextStart(lib, item, tagId, typed, theirs, ["note"], "note-outside-04-named-after-close");
    // Named once: the start after that is quiet.
    await app.stop();
    app = await launch({ dirs });
    await waitFor("the grid", () => app.page.$('[role="grid"]'));
    await waitFor("the first page", () => app.page.evaluate(() => document.querySelectorAll('[role="gridcell"], [role="row"]').length > 0));
    assert.ok(!(await app.page.evaluate(() => document.body.innerText.includes("前回の終了時"))));
    assert.ok((await app.invoke("item_links", { id: item.id })).value.backlinks.some((b) => b.id === copy.id));
    await app.stop();
  });

  test("the question open when the window is closed is answered 両方残す: the program ends and keeps both", async () => {
    app = await launch({ dirs });
    const { page } = app;
    await waitFor("the grid", () => page.$('[role="grid"]'));
    const lib = path.join(dirs.work, "閉じる.tamsorel");
    const id = path.basename(path.dirname(await newNoteSaved(app, lib, "質問の前")));
    assert.ok((await app.invoke("item_rename", { id, name: "質問" })).ok);
    const file = await fileOnDisk(app, lib); // renamed with its item

    const theirs = "質問の前\n外の行";
    writeOutside(file, theirs, 5);
    await typeAtEnd(page, "\n答える前の行");
    // The save after the pause is refused and the real question is shown, as its own window.
    await waitFor("the question", async () => (await app.windows()).some((w) => w.title === "ファイルが変更されています"));
    const took = await endsWithinBound(app, () => app.requestClose());
    assert.ok(took < CLOSE_BOUND_MS, `${took} ms`);
    assert.equal(fs.readFileSync(file, "utf8"), theirs);

    app = await launch({ dirs });
    await waitFor("the grid", () => app.page.$('[role="grid"]'));
    const copy = await expectConflictCopy(app, id, "質問の前\n答える前の行", "質問");
    await waitFor("the notice naming the copy", () =>
      app.page.evaluate((name) => document.body.innerText.includes(`「${name}」`), copy.displayName),
    );
    await app.stop();
  });

  test("SIGTERM right after typing into a text file: the same, with the file's extension", async () => {
    app = await launch({ dirs });
    await waitFor("the grid", () => app.page.$('[role="grid"]'));
    const lib = path.join(dirs.work, "閉じる.tamsorel");
    const source = path.join(dirs.work, "買い物.txt");
    fs.writeFileSync(source, "牛乳");
    const imported = await app.invoke("items_import", { paths: [source] });
    assert.ok(imported.ok, JSON.stringify(imported.error));
    const { item, tagId } = await noteWithTag("買い物", "買い物リスト");
    // Text files open in the editor too, by a rule of the settings, read at the start.
    await app.page.evaluate(() =>
      localStorage.setItem("tamsorel-open-with", JSON.stringify({ md: { type: "internal" }, txt: { type: "internal" } })),
    );
    assert.equal(await app.stop(), 0);

    app = await launch({ dirs });
    const { page } = app;
    await waitFor("the grid", () => page.$('[role="grid"]'));
    const file = path.join(lib, "files", item.id, item.fileName);
    await openByDoubleClick(page, "買い物");

    const theirs = "牛乳\n卵";
    writeOutside(file, theirs, 5);
    await typeAtEnd(page, "\nパン");
    const typed = await editorText(page);
    assert.equal(typed, "牛乳\nパン");
    const took = await endsWithinBound(app, async () => process.kill(app.pid, "SIGTERM"));
    assert.ok(took < CLOSE_BOUND_MS, `${took} ms`);
    assert.equal(fs.readFileSync(file, "utf8"), theirs);

    await expectNamedAtNextStart(lib, item, tagId, typed, theirs, ["document"], "note-outside-05-named-after-sigterm");
    await app.stop();
  });
});
