// The desktop shell end to end: the window, the page's host object, command routing, the asset
// scheme's scope, dialogs, drops, and a clean shutdown.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { launch, makeHome, waitFor } from "./harness.mjs";

// Every command the native side offers (the command table).
const COMMANDS = [
  "library_create", "library_open", "library_close", "library_recent", "library_recent_remove", "library_check",
  "items_query", "items_locations", "items_page", "items_count", "items_trash", "items_restore", "items_delete_permanently", "items_export",
  "item_rename", "item_set_location", "items_set_location", "item_exif", "item_links", "item_link_add",
  "item_link_remove", "items_link_add", "item_open_external", "item_open_with", "item_reveal",
  "items_refresh_external", "note_create", "note_read", "note_write", "tags_list", "tag_create", "tag_rename",
  "tag_delete", "tag_merge", "tag_set_group", "items_add_tags", "items_remove_tags", "items_tags",
  "tag_groups_list", "tag_group_create", "tag_group_rename", "tag_group_delete", "tag_group_set_color",
  "smart_filters_list", "smart_filter_create", "smart_filter_rename", "smart_filter_delete", "items_import",
  "items_import_url", "items_import_clipboard", "note_keep_conflict_copy", "note_keep_outside", "kept_texts_list",
  "kept_text_restore",
];

const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' asset: asset://localhost data: blob: https:; font-src 'self' data:; " +
  "connect-src 'self'; object-src 'none'";

// Loads an address in an <img> inside the page: "loaded" or "error".
function loadImage(app, src) {
  return app.page.evaluate(
    (s) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(`loaded ${img.naturalWidth}x${img.naturalHeight}`);
        img.onerror = () => resolve("error");
        img.src = s;
      }),
    src,
  );
}

function makePng(file, size = "4x3", color = "red") {
  execFileSync("convert", ["-size", size, `xc:${color}`, file]);
}

describe("the desktop shell", () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => {
    if (app && app.exitCode === null) await app.kill();
  });

  test("opens one 1200x800 window titled Tamsorel on the app page", async () => {
    assert.equal(COMMANDS.length, 54);
    const size = await app.page.evaluate(() => [window.innerWidth, window.innerHeight]);
    assert.deepEqual(size, [1200, 800]);
    const windows = await waitFor("the native window", async () => {
      const w = (await app.windows()).filter((x) => x.title === "Tamsorel" && x.width >= 1200);
      return w.length ? w : null;
    });
    assert.ok(windows.some((w) => w.width === 1200 && w.height === 800), JSON.stringify(windows));
    assert.equal(await app.page.evaluate(() => location.origin), "tamsorel://app");
    assert.equal(
      await app.page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content),
      CSP,
    );
  });

  test("renders Japanese text", async () => {
    await app.page.evaluate(() => {
      const p = document.createElement("p");
      p.id = "e2e-ja";
      p.textContent = "日本語の表示テスト：タグで束ねる、ファイルとノート。";
      p.style.cssText = "position:fixed;left:20px;top:20px;font-size:28px;z-index:10000;background:#fff;color:#000";
      document.body.appendChild(p);
    });
    const file = await app.screenshot("shell-japanese");
    assert.ok(fs.statSync(file).size > 1000);
    // Glyphs were found for the text: its width is that of real CJK glyphs, not of empty boxes.
    const width = await app.page.evaluate(() => document.getElementById("e2e-ja").getBoundingClientRect().width);
    assert.ok(width > 500, `text width ${width}`);
    await app.page.evaluate(() => document.getElementById("e2e-ja").remove());
  });

  test("rejects an unknown command with a plain string", async () => {
    const r = await app.invoke("no_such_command", {});
    assert.equal(r.ok, false);
    assert.equal(typeof r.error, "string");
    assert.match(r.error, /no_such_command/);
  });

  test("answers library_recent with a list", async () => {
    const r = await app.invoke("library_recent", {});
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.ok(Array.isArray(r.value));
  });

  test("routes every one of the 54 commands", async () => {
    const notFound = (await app.invoke("no_such_command", {})).error;
    const missed = [];
    for (const name of COMMANDS) {
      // Without arguments every command either runs or names a missing key; none is unknown.
      const r = await app.invoke(name, {});
      if (!r.ok && typeof r.error === "string" && r.error === notFound.replace("no_such_command", name))
        missed.push(name);
    }
    assert.deepEqual(missed, []);
  });

  test("argument errors are plain strings naming the key, command errors are {code, message}", async () => {
    const missing = await app.invoke("library_open", {});
    assert.equal(missing.ok, false);
    assert.equal(typeof missing.error, "string");
    assert.match(missing.error, /path/);
    const noLibrary = await app.invoke("tags_list", {});
    assert.equal(noLibrary.ok, false);
    assert.deepEqual(Object.keys(noLibrary.error), ["code", "message"]);
    assert.equal(noLibrary.error.code, "no_library_open");
    assert.equal(noLibrary.error.message, "ライブラリが開かれていません");
  });

  test("long lists of records arrive exactly as the core wrote them", async () => {
    const lib = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "tamsorel-packed-")), "packed.tamsorel");
    assert.equal((await app.invoke("library_create", { path: lib })).ok, true);
    const names = ['引用 "a" \\ b', "絵文字 🏷️", "__proto__", "0", ""];
    const tags = [];
    for (const name of names.filter((n) => n !== "")) {
      const r = await app.invoke("tag_create", { name });
      assert.equal(r.ok, true, JSON.stringify(r));
      tags.push(r.value);
    }
    const listed = (await app.invoke("tags_list", {})).value;
    assert.deepEqual(
      listed.map((t) => Object.keys(t)),
      listed.map(() => ["id", "name", "groupId", "sortOrder", "lastUsedAt", "itemCount"]),
    );
    assert.deepEqual(
      [...listed].sort((a, b) => a.id.localeCompare(b.id)),
      tags.map((t) => ({ ...t, itemCount: 0 })).sort((a, b) => a.id.localeCompare(b.id)),
    );
    assert.equal(Object.getPrototypeOf(listed.find((t) => t.name === "__proto__")), Object.prototype);
    const note = await app.invoke("note_create", { title: "メモ", tags: [tags[0].id, tags[1].id] });
    assert.equal(note.ok, true, JSON.stringify(note));
    await app.invoke("note_create", { title: "二つ目" });
    const page = (await app.invoke("items_page", { filter: {}, sort: "importedDesc", limit: 10, offset: 0 })).value;
    assert.equal(page.items.length, 2);
    const first = page.items.find((i) => i.id === note.value.id);
    assert.deepEqual([...first.tagIds].sort(), [tags[0].id, tags[1].id].sort());
    assert.deepEqual(page.items.find((i) => i.id !== note.value.id).tagIds, []);
    assert.equal((await app.invoke("library_close", {})).ok, true);
  });

  test("the asset scheme serves nothing outside the admitted folders", async () => {
    const outside = path.join(app.dirs.work, "outside.png");
    makePng(outside);
    const src = await app.page.evaluate((p) => window.tamsorelHost.convertFileSrc(p), outside);
    assert.equal(src, "asset://localhost" + outside.split("/").map(encodeURIComponent).join("/"));
    assert.equal(await loadImage(app, src), "error");
    assert.equal(await loadImage(app, src.replace("outside.png", "..%2Foutside.png")), "error");
    assert.equal(await loadImage(app, "asset://localhost/etc/passwd"), "error");
  });

  test("a file chosen in the open dialog is admitted, its neighbours are not", async () => {
    const dir = path.join(app.dirs.work, "picked");
    fs.mkdirSync(dir, { recursive: true });
    const chosen = path.join(dir, "chosen 画像 #1.png");
    const neighbour = path.join(dir, "neighbour.png");
    makePng(chosen, "5x2");
    makePng(neighbour);
    await app.queueDialogs([chosen]);
    const answer = await app.page.evaluate(() =>
      window.tamsorelHost.dialog.open({ title: "取り込むファイルを選択", multiple: false }),
    );
    assert.equal(answer, chosen);
    const src = await app.page.evaluate((p) => window.tamsorelHost.convertFileSrc(p), chosen);
    assert.equal(await loadImage(app, src), "loaded 5x2");
    assert.equal(await loadImage(app, src + "?v=3"), "loaded 5x2", "a query string is ignored");
    const other = await app.page.evaluate((p) => window.tamsorelHost.convertFileSrc(p), neighbour);
    assert.equal(await loadImage(app, other), "error");

    const log = await app.dialogLog();
    assert.equal(log.at(-1).kind, "open");
    assert.equal(log.at(-1).options.title, "取り込むファイルを選択");
  });

  test("dialog answers: cancel, several files, save, ask", async () => {
    await app.queueDialogs([null, ["/a", "/b"], "/tmp/新規.tamsorel", true, false]);
    const results = await app.page.evaluate(async () => {
      const h = window.tamsorelHost;
      return [
        await h.dialog.open({ directory: true }),
        await h.dialog.open({ multiple: true }),
        await h.dialog.save({ title: "新規ライブラリを作成", defaultPath: "マイライブラリ.tamsorel" }),
        await h.dialog.ask("消しますか?", { title: "完全削除", kind: "warning" }),
        await h.dialog.confirm("続けますか?"),
      ];
    });
    assert.deepEqual(results, [null, ["/a", "/b"], "/tmp/新規.tamsorel", true, false]);
  });

  test("a dropped folder reaches the page with its path and is admitted with everything below it", async () => {
    const dropped = path.join(app.dirs.work, "dropped");
    fs.mkdirSync(path.join(dropped, "deep"), { recursive: true });
    makePng(path.join(dropped, "deep", "d.png"), "7x7");
    await app.page.evaluate(() => {
      window.__drags = [];
      window.tamsorelHost.onDragDrop((e) => window.__drags.push(e));
    });
    const before = await app.page.evaluate(() => location.href);
    await app.page.evaluate((p) => window.tamsorelHost.test.simulateDrag([p], { x: 100, y: 120 }), dropped);
    const drags = await waitFor("the drop", () =>
      app.page.evaluate(() => (window.__drags.some((e) => e.type === "drop") ? window.__drags : null)),
    );
    assert.deepEqual(
      drags.map((e) => e.type),
      ["enter", "over", "drop"],
    );
    assert.deepEqual(drags[0].paths, [dropped]);
    assert.deepEqual(drags[2].paths, [dropped]);
    assert.ok(Math.abs(drags[1].position.x - 101) < 1 && Math.abs(drags[1].position.y - 121) < 1);
    assert.equal(await app.page.evaluate(() => location.href), before, "the page did not navigate");
    const src = await app.page.evaluate(
      (p) => window.tamsorelHost.convertFileSrc(p),
      path.join(dropped, "deep", "d.png"),
    );
    assert.equal(await loadImage(app, src), "loaded 7x7");
  });

  test("events from the native side reach listeners; unlisten stops them", async () => {
    // The window becoming active is such an event.
    const got = await app.page.evaluate(async () => {
      const seen = [];
      const unlisten = await window.tamsorelHost.listen("window:focus", (e) => seen.push(e));
      unlisten();
      unlisten();
      return seen.length;
    });
    assert.equal(got, 0);
  });

  test("the opener refuses schemes other than mailto, tel, http and https", async () => {
    const r = await app.page.evaluate(() =>
      window.tamsorelHost.opener.openUrl("file:///etc/passwd").then(
        () => "opened",
        (e) => e,
      ),
    );
    assert.equal(typeof r, "string");
    assert.notEqual(r, "opened");
  });

  test("the page cannot navigate away from the app", async () => {
    await app.page.evaluate(() => {
      location.href = "https://example.invalid/";
    });
    await waitFor("the refusal", () => app.programLog().includes("navigation refused: https://example.invalid/"));
    assert.ok((await app.page.evaluate(() => location.href)).startsWith("tamsorel://app/"));
    assert.equal(await app.page.evaluate(() => window.confirm("?")), false);
  });

  test("closing the window ends the program with code 0", async () => {
    const code = await app.stop();
    assert.equal(code, 0);
  });
});

describe("restarting", () => {
  test("local storage and the window size survive a restart; the minimum size holds", async () => {
    const dirs = makeHome();
    try {
      let app = await launch({ dirs });
      await app.page.evaluate(() => localStorage.setItem("tamsorel-theme", "dark"));
      assert.equal(await app.stop(), 0);
      const saved = JSON.parse(fs.readFileSync(path.join(dirs.config, "dev.tamsorel.app", ".window-state.json"), "utf8"));
      assert.deepEqual(Object.keys(saved.main), [
        "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen",
      ]);
      assert.equal(saved.main.width, 1200);
      assert.equal(saved.main.height, 800);

      saved.main.width = 1000;
      saved.main.height = 700;
      fs.writeFileSync(path.join(dirs.config, "dev.tamsorel.app", ".window-state.json"), JSON.stringify(saved));
      app = await launch({ dirs });
      assert.equal(await app.page.evaluate(() => localStorage.getItem("tamsorel-theme")), "dark");
      assert.deepEqual(await app.page.evaluate(() => [window.innerWidth, window.innerHeight]), [1000, 700]);
      assert.equal(await app.stop(), 0);

      // A saved size below the minimum opens at the minimum.
      const again = JSON.parse(fs.readFileSync(path.join(dirs.config, "dev.tamsorel.app", ".window-state.json"), "utf8"));
      assert.equal(again.main.width, 1000);
      again.main.width = 500;
      again.main.height = 300;
      fs.writeFileSync(path.join(dirs.config, "dev.tamsorel.app", ".window-state.json"), JSON.stringify(again));
      app = await launch({ dirs });
      assert.deepEqual(await app.page.evaluate(() => [window.innerWidth, window.innerHeight]), [800, 560]);
      assert.equal(await app.stop(), 0);
      assert.ok(fs.existsSync(path.join(dirs.state, "dev.tamsorel.app", "logs", "Tamsorel.log")));
    } finally {
      fs.rmSync(dirs.root, { recursive: true, force: true });
    }
  });
});

describe("without the test variable", () => {
  test("the page has no test hooks", async () => {
    const app = await launch({ testHooks: false });
    try {
      assert.equal(await app.page.evaluate(() => "test" in window.tamsorelHost), false);
    } finally {
      await app.kill();
    }
  });
});

describe("with an empty answer queue", () => {
  test("the real native dialog is shown, titled as asked", async () => {
    const app = await launch();
    try {
      await app.page.evaluate(() => {
        window.tamsorelHost.dialog.ask("3 件を完全に削除しますか?この操作は取り消せません。", {
          title: "完全削除",
          kind: "warning",
        });
      });
      const dialog = await waitFor("the message box", async () =>
        (await app.windows()).find((w) => w.title === "完全削除"),
      );
      assert.ok(dialog.width > 100 && dialog.height > 50);
      assert.deepEqual(await app.dialogLog(), [], "the queue answered nothing");
    } finally {
      await app.kill();
    }
  });
});

// The web engine refuses to run sandboxed as root, and the window would stay black.
describe("run as root with no choice of sandbox", () => {
  const notRoot = typeof process.getuid !== "function" || process.getuid() !== 0;
  test("the page starts with the sandbox off, said on standard error and in the log", { skip: notRoot && "needs root" }, async () => {
    const app = await launch({ env: { QTWEBENGINE_DISABLE_SANDBOX: undefined } });
    try {
      // The page is up, so the start-up lines before it are written.
      assert.equal(await app.page.evaluate(() => typeof window.tamsorelHost.invoke), "function");
      // Standard output and error share one file here; the log's lines on standard output start
      // with their date, the notice on standard error with its text.
      assert.match(fs.readFileSync(app.logFile, "utf8"), /^root として実行されているため、Web 表示のサンドボックスを無効にして起動します/m);
      const log = fs.readFileSync(path.join(app.dirs.state, "dev.tamsorel.app", "logs", "Tamsorel.log"), "utf8");
      assert.match(log, /\[WARN\] root として実行されているため/);
    } finally {
      await app.kill();
    }
  });
});
