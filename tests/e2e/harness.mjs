// Starts the real program under its own Xvfb display with its own HOME and XDG folders, connects
// to its web view over the DevTools protocol and offers the helpers the tests use.
//
//   const app = await launch();            // TAMSOREL_BUILD_DIR (default ../../build) /bin/tamsorel
//   await app.invoke("library_recent", {}) // {ok: true, value} or {ok: false, error}
//   await app.screenshot("start");         // <build>/e2e-out/start.png
//   await app.queueDialogs([path]);        // answers for the next native dialogs
//   const code = await app.stop();         // closes the window as a user would
//   await app.requestClose();              // the window manager's close request (WM_DELETE_WINDOW)
//   const lib = await createLibraryFromPicker(app, "写真"); // the start screen's create button
//   after(() => endSuite(app, dirs));      // ends the program if it runs, removes its folders
//   await setSize(app.page, 800, 560);     // the page's size, waited for

import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import puppeteer from "puppeteer-core";
import { requestWindowClose } from "./x11_close.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = path.resolve(process.env.TAMSOREL_BUILD_DIR ?? path.join(here, "../../build"));
export const program = path.join(buildDir, "bin", "tamsorel");
export const outDir = path.join(buildDir, "e2e-out");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, probe, timeoutMs = 30000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await probe();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A display number nobody uses, and an Xvfb serving it.
async function startXvfb(logFile) {
  for (let n = 90 + Math.floor(Math.random() * 200); n < 1000; n++) {
    if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const log = fs.openSync(logFile, "a");
    const proc = spawn("Xvfb", [`:${n}`, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
      stdio: ["ignore", log, log],
    });
    fs.closeSync(log);
    const exited = new Promise((r) => proc.once("exit", () => r(true)));
    const up = await Promise.race([
      waitFor("Xvfb", () => fs.existsSync(`/tmp/.X11-unix/X${n}`)).then(() => true, () => false),
      exited.then(() => false),
    ]);
    if (up) return { display: `:${n}`, proc };
    proc.kill("SIGKILL");
  }
  throw new Error("no free X display");
}

function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "tamsorel-e2e-"));
  const dirs = {
    root,
    home: path.join(root, "home"),
    config: path.join(root, "config"),
    state: path.join(root, "state"),
    data: path.join(root, "data"),
    cache: path.join(root, "cache"),
    runtime: path.join(root, "runtime"),
    work: path.join(root, "work"), // for the test's own files and libraries
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

export async function launch({ env = {}, dirs = null, testHooks = true } = {}) {
  if (!fs.existsSync(program)) throw new Error(`no program at ${program} (set TAMSOREL_BUILD_DIR)`);
  fs.mkdirSync(outDir, { recursive: true });
  const ownDirs = !dirs;
  dirs = dirs ?? makeHome();
  const logFile = path.join(dirs.root, "program.log");
  const xvfb = await startXvfb(path.join(dirs.root, "xvfb.log"));
  const port = await freePort();
  const log = fs.openSync(logFile, "a");
  const startedAt = Date.now();
  const proc = spawn(program, [], {
    cwd: dirs.work,
    stdio: ["ignore", log, log],
    env: {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      TZ: "Asia/Tokyo",
      DISPLAY: xvfb.display,
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_STATE_HOME: dirs.state,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
      QT_QPA_PLATFORM: "xcb",
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
      ...(testHooks ? { TAMSOREL_TEST_DIALOGS: "1" } : {}),
      ...env,
    },
  });
  fs.closeSync(log);
  let exitCode = null;
  const exited = new Promise((resolve) =>
    proc.once("exit", (code, signal) => {
      exitCode = code ?? (signal ? 128 : null);
      resolve(exitCode);
    }),
  );

  const cleanup = async () => {
    if (exitCode === null) {
      proc.kill("SIGKILL");
      await exited;
    }
    xvfb.proc.kill("SIGTERM");
    if (ownDirs && !process.env.TAMSOREL_E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
  };

  let browser;
  let page;
  try {
    const browserURL = `http://127.0.0.1:${port}`;
    await waitFor("the DevTools endpoint", async () => {
      if (exitCode !== null) throw new Error(`program ended with ${exitCode}: ${fs.readFileSync(logFile, "utf8")}`);
      const r = await fetch(`${browserURL}/json/version`);
      return r.ok;
    });
    browser = await puppeteer.connect({ browserURL, defaultViewport: null });
    page = await waitFor("the app page", async () => {
      const pages = await browser.pages();
      return pages.find((p) => p.url().startsWith("tamsorel://app/"));
    });
    await waitFor("window.tamsorelHost", () => page.evaluate(() => typeof window.tamsorelHost === "object"));
  } catch (e) {
    await cleanup();
    throw e;
  }

  const app = {
    dirs,
    display: xvfb.display,
    page,
    browser,
    logFile,
    startedAt, // Date.now() just before the program was started
    get exitCode() {
      return exitCode;
    },

    // Runs a native command from the page. Never throws for a rejection: {ok, value | error}.
    invoke(name, args) {
      return page.evaluate(
        (n, a) =>
          window.tamsorelHost.invoke(n, a).then(
            (value) => ({ ok: true, value }),
            (error) => ({ ok: false, error }),
          ),
        name,
        args,
      );
    },

    async screenshot(name) {
      const file = path.join(outDir, `${name}.png`);
      await page.screenshot({ path: file });
      return file;
    },

    queueDialogs(answers) {
      return page.evaluate((a) => window.tamsorelHost.test.queueDialogAnswers(a), answers);
    },

    dialogLog() {
      return page.evaluate(() => window.tamsorelHost.test.dialogLog());
    },

    // The native windows on the display: [{id, title, width, height}].
    async windows() {
      const { stdout } = await promisify(execFile)("xwininfo", ["-root", "-tree", "-display", xvfb.display]);
      const found = [];
      for (const line of stdout.split("\n")) {
        const m = line.match(/(0x[0-9a-f]+) "([^"]*)":.*?(\d+)x(\d+)\+-?\d+\+-?\d+/);
        if (m) found.push({ id: Number(m[1]), title: m[2], width: Number(m[3]), height: Number(m[4]) });
      }
      return found;
    },

    // The program's process id, for signals.
    pid: proc.pid,

    // Asks the main window to close as the window manager does for its close button (the
    // window's real close request, not a call of the page).
    async requestClose() {
      const main = (await app.windows())
        .filter((w) => w.title === "Tamsorel")
        .sort((a, b) => b.width * b.height - a.width * a.height)[0];
      if (!main) throw new Error("no main window on the display");
      await requestWindowClose(xvfb.display, main.id);
    },

    programLog() {
      return fs.readFileSync(logFile, "utf8");
    },

    // Closes the window the way a user does and waits for the program to end; its exit code.
    async stop({ timeoutMs = 20000 } = {}) {
      try {
        if (exitCode === null) {
          await page.evaluate(() => window.tamsorelHost.test.closeWindow()).catch(() => {});
          browser.disconnect();
          const timer = setTimeout(() => proc.kill("SIGTERM"), timeoutMs);
          await exited;
          clearTimeout(timer);
        }
        return exitCode;
      } finally {
        await cleanup();
      }
    },

    // Waits for the program to end by itself (a signal, a close from elsewhere); its exit code.
    async waitForExit(timeoutMs = 30000) {
      let timer;
      const deadline = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`the program did not end within ${timeoutMs} ms`)), timeoutMs);
      });
      try {
        return await Promise.race([exited, deadline]);
      } finally {
        clearTimeout(timer);
      }
    },

    // Ends the program without the close handshake (for tests after a failure).
    async kill() {
      browser?.disconnect();
      await cleanup();
    },
  };
  return app;
}

// A stand-in for the desktop's opener (xdg-open) that records every address it is handed, one a
// line: pass `env` to launch, read the record with `opened()`.
export function recordingOpener(dirs) {
  const bin = path.join(dirs.root, "bin");
  fs.mkdirSync(bin, { recursive: true });
  const record = path.join(dirs.root, "opened.txt");
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  return {
    env: { PATH: `${bin}:${process.env.PATH}` },
    opened: () => (fs.existsSync(record) ? fs.readFileSync(record, "utf8").split("\n").filter(Boolean) : []),
    clear: () => fs.writeFileSync(record, ""),
  };
}

// Creates a library the way a user does on the start screen: the create button, then the save
// dialog answered with `name` inside the test's work folder. Waits for the grid of the new
// library and returns the library's folder (the program adds the extension when it is missing).
export async function createLibraryFromPicker(app, name) {
  const { page } = app;
  const chosen = path.join(app.dirs.work, name);
  const create = await waitFor("the create button", async () => {
    const found = await page.$$("xpath/.//button[contains(., '新規ライブラリを作成…')]");
    return found[0] ?? null;
  });
  await app.queueDialogs([chosen]);
  await create.click();
  await waitFor("the grid", () => page.$('[role="grid"]'));
  return chosen.endsWith(".tamsorel") ? chosen : `${chosen}.tamsorel`;
}

// The end of a test group: ends the program if it still runs and removes the group's folders
// (unless TAMSOREL_E2E_KEEP is set).
export async function endSuite(app, dirs) {
  if (app && app.exitCode === null) await app.kill();
  if (dirs && !process.env.TAMSOREL_E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
}

// Sets the page's size (the window's inner size) and waits until the page has it.
export async function setSize(page, width, height) {
  await page.setViewport({ width, height });
  await waitFor(`the page at ${width}x${height}`, () =>
    page.evaluate((w, h) => window.innerWidth === w && window.innerHeight === h, width, height),
  );
}

// How long the program may take from a close request to its end.
export const CLOSE_BOUND_MS = 10000;

// Ends within the bound after `close` (which asks for the close); the time it took. The
// program's display goes with it, also when it does not end.
export async function endsWithinBound(app, close) {
  const asked = Date.now();
  try {
    await close();
    assert.equal(await app.waitForExit(CLOSE_BOUND_MS), 0);
    return Date.now() - asked;
  } finally {
    await app.kill();
  }
}

export { makeHome, waitFor };
