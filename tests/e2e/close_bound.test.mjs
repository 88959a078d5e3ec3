// The close ends the program within its bound whatever runs, and typed text outlives a library
// that refuses it.
//
// A download from a server that accepts and never answers (or sends a byte a second), or a large
// import, under way when the window is closed (by the window manager or by SIGTERM): the program
// ends within the bound and the next start opens the library at once, never told another process
// holds it.
//
// A library on a small tmpfs that is then filled: a line typed into a note can go neither into the
// note nor into a conflict copy. SIGTERM keeps it in a file of the state folder, and the next start
// offers it back; with the state folder refusing it as well, the window's close keeps the window
// open and says why. The file systems are real: a tmpfs mounted for the test (root only), filled
// with a file, and a read-only tmpfs in place of the state folder's kept texts.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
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

const OTHER_PROCESS = "別のプロセス";

// Whether this run may mount a tmpfs (root in a container that allows it).
function canMount() {
  if (typeof process.getuid !== "function" || process.getuid() !== 0) return false;
  const probe = fs.mkdtempSync("/tmp/tamsorel-mount-probe-");
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", probe], { stdio: "ignore" });
    execFileSync("umount", [probe], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  } finally {
    fs.rmSync(probe, { recursive: true, force: true });
  }
}
const mountable = canMount();
const noMount = !mountable && "needs to mount a tmpfs (root, and a container that allows mount)";

function mountTmpfs(dir, options) {
  fs.mkdirSync(dir, { recursive: true });
  execFileSync("mount", ["-t", "tmpfs", "-o", options, "tmpfs", dir]);
}

function unmount(dir) {
  try {
    execFileSync("umount", ["-l", dir], { stdio: "ignore" });
  } catch {
    // not mounted
  }
}

// Fills the file system of `dir` to the last byte with one file; its path.
function fill(dir) {
  const filler = path.join(dir, "filler");
  const fd = fs.openSync(filler, "w");
  const chunk = Buffer.alloc(64 * 1024, 1);
  try {
    for (;;) fs.writeSync(fd, chunk);
  } catch (e) {
    if (e.code !== "ENOSPC") throw e;
  }
  try {
    for (;;) fs.writeSync(fd, chunk, 0, 1);
  } catch (e) {
    if (e.code !== "ENOSPC") throw e;
  } finally {
    fs.closeSync(fd);
  }
  return filler;
}


// The next start: the library opens at once (its grid), and nothing says another process has it.
async function opensAtNextStart(dirs) {
  const app = await launch({ dirs });
  await waitFor("the grid", () => app.page.$('[role="grid"]'), 15000);
  const text = await app.page.evaluate(() => document.body.innerText);
  assert.ok(!text.includes(OTHER_PROCESS), text);
  return app;
}

const closes = [
  { how: "the window manager's close", close: (app) => app.requestClose() },
  { how: "SIGTERM", close: async (app) => process.kill(app.pid, "SIGTERM") },
];

describe("a close while a download waits for a server that never answers or trickles", () => {
  const dirs = makeHome();
  let app;
  let server;
  const accepted = [];
  let connected = () => {};
  before(async () => {
    server = await new Promise((resolve) => {
      const s = net.createServer((socket) => {
        accepted.push(socket);
        socket.on("error", () => {});
        // silent: accepted, read, never answered; trickling: a picture's head, then one byte a second
        // (the close comes once the body has begun to arrive)
        if (server.trickle) {
          socket.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000000\r\n\r\n");
          const drip = setInterval(() => socket.write("x", () => connected()), 1000);
          socket.on("close", () => clearInterval(drip));
        } else {
          connected();
        }
      });
      s.listen(0, "127.0.0.1", () => resolve(s));
    });
    app = await launch({ dirs });
    await createLibraryFromPicker(app, "待つ");
    await app.stop();
  });
  after(async () => {
    for (const socket of accepted) socket.destroy();
    server?.close();
    await endSuite(app, dirs);
  });

  for (const [trickle, { how, close }] of [false, true].flatMap((t) => closes.map((c) => [t, c]))) {
    const server_does = trickle ? "sends a byte a second" : "never answers";
    test(`${how}, the server ${server_does}: the program ends within the bound and the next start opens the library`, async () => {
      server.trickle = trickle;
      app = await opensAtNextStart(dirs);
      const arrived = new Promise((resolve) => (connected = resolve));
      const url = `http://127.0.0.1:${server.address().port}/slow.png`;
      await app.page.evaluate((u) => {
        window.__download = window.tamsorelHost.invoke("items_import_url", { url: u }).catch((e) => e);
      }, url);
      await arrived;
      const took = await endsWithinBound(app, () => close(app));
      console.log(`# close-to-exit during a stalled download (${how}, the server ${server_does}): ${took} ms`);
      assert.ok(took < CLOSE_BOUND_MS, `${took} ms`);

      app = await opensAtNextStart(dirs);
      await app.stop();
    });
  }
});

describe("a close while a 3 000-file import runs", () => {
  const dirs = makeHome();
  let app;
  const src = path.join(dirs.work, "in");
  const FILES = 3000;
  let lib;
  before(async () => {
    app = await launch({ dirs });
    lib = await createLibraryFromPicker(app, "大量");
    await app.stop();
  });
  after(() => endSuite(app, dirs));

  for (const { how, close } of closes) {
    test(`${how}: the program ends within the bound, what was imported has its files, the next start opens the library`, async () => {
      // Texts of their own each time, so each run imports all of them anew.
      fs.mkdirSync(src, { recursive: true });
      const paths = [];
      for (let i = 0; i < FILES; i++) {
        const file = path.join(src, `メモ_${String(i).padStart(4, "0")}.txt`);
        fs.writeFileSync(file, `${how} ${i}\n${"牛乳 パン 卵 ".repeat(200)}\n`);
        paths.push(file);
      }
      app = await opensAtNextStart(dirs);
      const before = (await app.invoke("items_count", { filter: {} })).value;
      const filesBefore = fs.readdirSync(path.join(lib, "files")).length;
      await app.page.evaluate((p) => {
        window.__import = window.tamsorelHost.invoke("items_import", { paths: p }).catch((e) => e);
      }, paths);
      await waitFor("the import under way", () => fs.readdirSync(path.join(lib, "files")).length > filesBefore, 20000, 20);
      const took = await endsWithinBound(app, () => close(app));
      console.log(`# close-to-exit during a ${FILES}-file import (${how}): ${took} ms`);
      assert.ok(took < CLOSE_BOUND_MS, `${took} ms`);

      app = await opensAtNextStart(dirs);
      const count = (await app.invoke("items_count", { filter: {} })).value;
      console.log(`# imported before the close (${how}): ${count - before} of ${FILES}`);
      const check = await app.invoke("library_check", {});
      assert.ok(check.ok, JSON.stringify(check.error));
      assert.deepEqual(check.value.orphanDirs, [], "no copy without its row");
      assert.deepEqual(check.value.missing, [], "no row without its copy");
      assert.equal(fs.readdirSync(path.join(lib, "files")).length, filesBefore + (count - before), "one folder per row");
      await app.stop();
    });
  }
});

const editorText = (page) => page.$eval(".note-editor .cm-content", (e) => e.innerText.replace(/\n$/, ""));

async function typeAtEnd(page, text) {
  await page.keyboard.down("Control");
  await page.keyboard.press("End");
  await page.keyboard.up("Control");
  await page.keyboard.type(text);
}

// A new note (Mod+N) with `text` typed into it, once saved: its id and file.
async function newNoteSaved(app, lib, text) {
  const { page } = app;
  await page.keyboard.down("Control");
  await page.keyboard.press("n");
  await page.keyboard.up("Control");
  await waitFor("the editor focused", () => page.evaluate(() => !!document.activeElement?.closest(".cm-content")));
  await page.keyboard.type(text);
  const reply = await app.invoke("items_query", { filter: { kinds: ["note"] }, sort: "importedDesc", limit: 1, offset: 0 });
  const [note] = reply.value.items;
  const file = path.join(lib, "files", note.id, note.fileName);
  await waitFor("the first save", () => fs.readFileSync(file, "utf8") === text);
  return { note, file };
}

const saveFailed = (page) =>
  waitFor("the failed save said", () =>
    page.evaluate(() => document.querySelector(".note-editor .save-error")?.textContent.includes("保存に失敗しました")),
  );

describe("typed text on a library whose disk is full", { skip: noMount }, () => {
  const dirs = makeHome();
  const mnt = path.join(dirs.work, "mnt");
  const keptDir = path.join(dirs.state, "dev.tamsorel.app", "kept-texts");
  let app;
  let filler;
  after(async () => {
    if (app && app.exitCode === null) await app.kill();
    unmount(keptDir);
    unmount(mnt);
    await endSuite(null, dirs);
  });

  test("SIGTERM keeps the typed line in a file of the state folder; the next start offers it back", async () => {
    mountTmpfs(mnt, "size=6m");
    app = await launch({ dirs });
    const lib = await createLibraryFromPicker(app, "mnt/満杯");
    const { note, file } = await newNoteSaved(app, lib, "一行目");
    filler = fill(mnt);

    await typeAtEnd(app.page, "\n満杯の後の行");
    const typed = await editorText(app.page);
    await saveFailed(app.page);
    await app.screenshot("close-bound-01-save-failed");
    const took = await endsWithinBound(app, async () => process.kill(app.pid, "SIGTERM"));
    console.log(`# close-to-exit with the library full (SIGTERM): ${took} ms`);
    assert.ok(took < CLOSE_BOUND_MS, `${took} ms`);
    assert.equal(fs.readFileSync(file, "utf8"), "一行目", "the note as it was");

    const kept = fs.readdirSync(keptDir).filter((f) => !f.startsWith("."));
    assert.equal(kept.length, 1, JSON.stringify(fs.readdirSync(keptDir)));
    assert.match(kept[0], /^無題 \(保存できなかった編集 \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\)\.md$/);
    assert.equal(fs.readFileSync(path.join(keptDir, kept[0]), "utf8"), typed);

    // Room again: the next start offers the text back, naming its note and its file.
    fs.rmSync(filler);
    app = await opensAtNextStart(dirs);
    const offer = await waitFor("the offer", () =>
      app.page.evaluate(() => document.querySelector(".kept-offer")?.innerText ?? null),
    );
    assert.ok(offer.includes("「無題」"), offer);
    assert.ok(offer.includes(path.join(keptDir, kept[0])), offer);
    await app.screenshot("close-bound-02-offered");
    const restore = await app.page.$("xpath/.//section[contains(@class,'kept-offer')]//button[contains(., 'ノートとして戻す')]");
    await restore.click();
    await waitFor("the offer gone", () => app.page.evaluate(() => !document.querySelector(".kept-offer")));
    await app.screenshot("close-bound-03-restored");
    const copies = (await app.invoke("items_query", { filter: { kinds: ["note"] }, sort: "importedDesc", limit: 10, offset: 0 }))
      .value.items.filter((i) => i.displayName.startsWith("無題 (競合コピー "));
    assert.equal(copies.length, 1);
    assert.equal((await app.invoke("note_read", { id: copies[0].id })).value, typed);
    const links = await app.invoke("item_links", { id: copies[0].id });
    assert.deepEqual(links.value.links.map((l) => l.id), [note.id]);
    assert.deepEqual(fs.readdirSync(keptDir), [], "back in the library: nothing kept outside any more");
    await app.stop();
  });

  test("kept nowhere: the window's close keeps the window open and says why; with room again it closes", async () => {
    // The state folder refuses the text too: a read-only tmpfs where the texts would be kept.
    mountTmpfs(keptDir, "ro,size=64k");
    app = await opensAtNextStart(dirs);
    const lib = path.join(dirs.work, "mnt", "満杯.tamsorel");
    const { file } = await newNoteSaved(app, lib, "二つ目");
    filler = fill(mnt);
    await typeAtEnd(app.page, "\n残せない行");
    const typed = await editorText(app.page);
    await saveFailed(app.page);

    await app.requestClose();
    const notice = await waitFor("the window says why it stays", () =>
      app.page.evaluate(() => {
        const t = document.body.innerText;
        return t.includes("ウィンドウを閉じませんでした") ? t : null;
      }),
    );
    assert.ok(notice.includes("編集内容をライブラリにもライブラリの外にも保存できないため"), notice);
    assert.equal(app.exitCode, null, "still running");
    assert.equal(await editorText(app.page), typed, "the text still in the editor");
    await app.screenshot("close-bound-04-stays-open");

    // Room again: the close saves the line into its note and ends the program.
    fs.rmSync(filler);
    const took = await endsWithinBound(app, () => app.requestClose());
    assert.ok(took < CLOSE_BOUND_MS, `${took} ms`);
    assert.equal(fs.readFileSync(file, "utf8"), typed);
  });

  // The close arriving twice: the window's close, then SIGTERM, which cannot be refused, once the
  // window has stayed or while the page still decides.
  const stays = async (app) => {
    await app.requestClose();
    await waitFor("the window stays", () =>
      app.page.evaluate(() => document.body.innerText.includes("ウィンドウを閉じませんでした")),
    );
  };
  for (const [when, firstClose] of [
    ["after the window stayed", stays],
    ["while the page decides", (app) => app.requestClose()],
  ]) {
    test(`kept nowhere, the window's close then SIGTERM ${when}: the program ends within the bound`, async () => {
      fs.rmSync(filler, { force: true });
      app = await opensAtNextStart(dirs);
      const lib = path.join(dirs.work, "mnt", "満杯.tamsorel");
      await newNoteSaved(app, lib, "三つ目");
      filler = fill(mnt);
      await typeAtEnd(app.page, "\n二度目の終了");
      await saveFailed(app.page);
      const took = await endsWithinBound(app, async () => {
        await firstClose(app);
        process.kill(app.pid, "SIGTERM");
      });
      console.log(`# close-to-exit, the window's close then SIGTERM ${when}: ${took} ms`);
      assert.ok(took < CLOSE_BOUND_MS, `${took} ms`);
    });
  }
});
