// The interface on large libraries, driven through the real window as the end-to-end tests drive
// it (the program under Xvfb, puppeteer-core over remote debugging; tests/e2e/harness.mjs).
//
//   bench/ui_bench.sh [build-folder] [items ...]        (default: build 100000 500000)
//
// Per library size, medians of RUNS program starts (default 5; env UI_BENCH_RUNS):
// - first grid card: from starting the program (which reopens the library it opened last) to the
//   paint of the first card's name, read from the page's element timing;
// - its reference, the bare window: the same program started without a library (with a home of
//   its own that has been used once, as the library's has), to the first contentful paint of its
//   library picker (Qt, the web engine, the page and its script, one native call; everything of a
//   start that does not depend on the library);
// - DOM elements once the tags are drawn, and how many of them are in the sidebar;
// - scroll to item 5 000, after the searches, from the list as a reload leaves it: from the top, each time the grid
//   grows it is scrolled to the end of what it holds, or to the row of item 5 000 once that is
//   loaded, until the card of item 5 000 is drawn; its reference is the page calls it waited for
//   (the grid's pages after those it held at the start, up to the one that holds item 5 000; the
//   page sizes read from ui/src/lib/stores/items.svelte.ts) asked for directly from the page, one
//   after another; beside them, the 25 pages of 200 that held the first 5 000 items when every
//   page was 200 items;
// - frame times while the grid scrolls down from the top by 60 px per animation frame (pages are
//   loaded on the way);
// - a search typed into the field ("r", then "rep" typed key by key 60 ms apart), from a search
//   that matches nothing: from the search's page call to its first card drawn, against the page's
//   SQL alone (bench_page_sql on the same database between the runs), and from the last
//   keystroke (the field waits 120 ms for more typing; the page call is taken to be 120 ms after
//   the last keystroke); then the same search with a command (tags_list) sent just after the page
//   call: its answer time against its own time when idle.
//
// Libraries are written once by bench_ui_library into <build>/bench-ui/ and reused.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { benchLibrary } from "./bench_library.mjs";

const buildDir = path.resolve(process.argv[2] ?? "build");
const sizes = (process.argv.length > 3 ? process.argv.slice(3) : ["100000", "500000"]).map(Number);
const RUNS = Number(process.env.UI_BENCH_RUNS ?? 5);
const TARGET_INDEX = 5000;
// The page sizes of the grid: its first page, and every later one.
const itemsStore = fs.readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), "../ui/src/lib/stores/items.svelte.ts"), "utf8");
const pageConstant = (name) => Number(itemsStore.match(new RegExp(`export const ${name} = (\\d+);`))?.[1] ?? NaN);
const FIRST_PAGE = pageConstant("PAGE_SIZE");
// (a store without MORE_PAGE_SIZE asks for every page in the first one's size)
const MORE_PAGE = pageConstant("MORE_PAGE_SIZE") || FIRST_PAGE;
if (!FIRST_PAGE) throw new Error("no PAGE_SIZE in ui/src/lib/stores/items.svelte.ts");
const OLD_PAGE = 200;
// [offset, limit] of the grid's pages up to the one holding item TARGET_INDEX.
const gridPages = (() => {
  const pages = [[0, FIRST_PAGE]];
  while (pages.at(-1)[0] + pages.at(-1)[1] < TARGET_INDEX) {
    const [o, l] = pages.at(-1);
    pages.push([o + l, MORE_PAGE]);
  }
  return pages;
})();
const SCROLL_FRAMES = 600;
const SCROLL_STEP = 60;

process.env.TAMSOREL_BUILD_DIR = buildDir;
const { launch, makeHome, waitFor } = await import("../tests/e2e/harness.mjs");

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
const fmt = (ms) => (ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${ms.toFixed(1)} ms`);

// A paint time in the page as milliseconds since the program was started.
function sinceStart(app, paint) {
  return paint.origin + paint.at - app.startedAt;
}

// `dirs` is a home used for every bare start (after a first one), so that the web engine's
// profile is as warm as in the starts with the library.
async function bareStart(dirs) {
  const app = await launch({ dirs });
  try {
    const paint = await waitFor(
      "the first contentful paint",
      () =>
        app.page.evaluate(() => {
          const e = performance.getEntriesByName("first-contentful-paint")[0];
          return e && document.querySelector(".tagline") ? { origin: performance.timeOrigin, at: e.startTime } : null;
        }),
      60000,
      20,
    );
    return sinceStart(app, paint);
  } finally {
    await app.stop();
  }
}

// The first card's paint, from the element timing entries buffered since the page started.
function firstCardPaint(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const observer = new PerformanceObserver((list) => {
          const e = list.getEntries().find((x) => x.identifier === "grid-card");
          if (!e) return;
          observer.disconnect();
          resolve({ origin: performance.timeOrigin, at: e.renderTime || e.loadTime });
        });
        observer.observe({ type: "element", buffered: true });
      }),
  );
}

function domCounts(page) {
  return page.evaluate(() => ({
    all: document.getElementsByTagName("*").length,
    sidebar: document.querySelector(".sidebar")?.getElementsByTagName("*").length ?? 0,
  }));
}

// Scrolls the grid down by `step` px per animation frame (0: stays still, the reference of the
// machine's frame rate); the intervals between frames.
function scrollFrames(page, frames, step) {
  return page.evaluate(
    (frames, step) =>
      new Promise((resolve) => {
        const grid = document.querySelector('[role="grid"]');
        grid.scrollTop = 0;
        const deltas = [];
        let last = null;
        let n = 0;
        const tick = (t) => {
          if (last !== null) deltas.push(t - last);
          last = t;
          if (n++ === frames) return resolve(deltas);
          grid.scrollTop += step;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(() => requestAnimationFrame(tick));
      }),
    frames,
    step,
  );
}

// Pages asked for directly, one after another ([offset, limit] each); the time taken.
function directPages(page, pages) {
  return page.evaluate(async (pages) => {
    const t0 = performance.now();
    for (const [offset, limit] of pages) {
      await window.tamsorelHost.invoke("items_page", { filter: {}, sort: "importedDesc", limit, offset });
    }
    return performance.now() - t0;
  }, pages);
}

// Scrolls the grid to the top and resolves once that is drawn.
function toTop(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        document.querySelector('[role="grid"]').scrollTop = 0;
        requestAnimationFrame(() => requestAnimationFrame(resolve));
      }),
  );
}

// Resolves once the grid's spacer has kept its height for `quietMs` (the pages asked for at the
// start have come).
function gridSettled(page, quietMs) {
  return page.evaluate(
    (quietMs) =>
      new Promise((resolve) => {
        let last = null;
        let since = performance.now();
        const tick = () => {
          const h = document.querySelector('[role="grid"]')?.firstElementChild?.style.height ?? null;
          if (h !== last) {
            last = h;
            since = performance.now();
          }
          if (performance.now() - since >= quietMs) resolve();
          else setTimeout(tick, 20);
        };
        tick();
      }),
    quietMs,
  );
}

// From the top, each time the grid grows, jumps to the end of the loaded cards, or to the row of
// item `index` once the grid is that long (its columns and row pitch read from the drawn cells),
// until the card with the id is drawn. The time taken, and how many items the grid held when it
// started: the one of `pageEnds` (where the grid's pages end) that its rows of cards allow.
function scrollToCard(page, id, index, pageEnds) {
  return page.evaluate(
    (id, index, pageEnds) =>
      new Promise((resolve, reject) => {
        const grid = document.querySelector('[role="grid"]');
        grid.scrollTop = 0;
        const cells = [...grid.querySelectorAll('[role="gridcell"]')];
        const columns = new Set(cells.map((c) => c.style.left)).size;
        const tops = [...new Set(cells.map((c) => parseFloat(c.style.top)))].sort((a, b) => a - b);
        const pitch = tops[1] - tops[0];
        if (tops[0] > pitch) throw new Error("the grid is not at the top");
        const rows = Math.round((parseFloat(grid.firstElementChild.style.height) - tops[0]) / pitch);
        const loaded = pageEnds.find((n) => n > (rows - 1) * columns && n <= rows * columns) ?? -1;
        const rowTop = tops[0] + Math.floor((index - 1) / columns) * pitch;
        const t0 = performance.now();
        let lastHeight = null;
        const deadline = setTimeout(() => {
          observer.disconnect();
          reject(new Error(`card ${id} not drawn in 120 s`));
        }, 120000);
        const step = () => {
          if (grid.querySelector(`[data-id="${id}"]`)) {
            observer.disconnect();
            clearTimeout(deadline);
            resolve({ ms: performance.now() - t0, loaded });
            return;
          }
          // only when the grid grew: the jump to the end costs a layout
          const height = grid.firstElementChild?.style.height;
          if (height === lastHeight) return;
          lastHeight = height;
          grid.scrollTop = Math.min(grid.scrollHeight, rowTop);
        };
        const observer = new MutationObserver(step);
        observer.observe(grid, { subtree: true, childList: true, attributes: true, attributeFilter: ["style"] });
        step();
      }),
    id,
    index,
    pageEnds,
  );
}

// Puts `text` into the search field as typed, one character per keystroke `gapMs` apart.
function typeSearch(page, text, gapMs) {
  return page.evaluate(
    async (text, gapMs) => {
      const field = document.querySelector("input.search");
      field.focus();
      let t = 0;
      for (let i = 1; i <= text.length; i++) {
        if (i > 1) await new Promise((r) => setTimeout(r, gapMs));
        field.value = text.slice(0, i);
        t = performance.now();
        field.dispatchEvent(new Event("input", { bubbles: true }));
      }
      return t;
    },
    text,
    gapMs,
  );
}

// What the benchmark is doing, on standard error.
function progress(what) {
  if (process.env.UI_BENCH_PROGRESS) console.error(`[${new Date().toISOString()}] ${what}`);
}

// The field waits this long after a keystroke before it asks for the search's page
// (SEARCH_DEBOUNCE_MS of Toolbar.svelte); the host object is frozen, so the page call itself
// cannot be timed from the page: it is taken to be this long after the last keystroke.
const DEBOUNCE_MS = 120;

// Resolves once the grid holds no card and shows its empty text, and the typing has rested.
function emptied(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const tick = () => {
          const grid = document.querySelector('[role="grid"]');
          if (grid && !grid.querySelector("[data-id]") && grid.querySelector(".empty")) {
            setTimeout(resolve, 1000);
          } else setTimeout(tick, 20);
        };
        tick();
      }),
  );
}

// One search: from a text that matches nothing, types `text`, waits for the card of `firstId`;
// with `probe`, sends tags_list just after the search's page call and times its answer.
async function searchOnce(page, text, firstId, probe) {
  progress(`search "${text}"${probe ? " with a command after it" : ""}`);
  await typeSearch(page, "zzqqxx", 0);
  await emptied(page);
  const keyAt = await typeSearch(page, text, 60);
  const measured = await page.evaluate(
    (id, probe, keyAt, debounce) =>
      new Promise((resolve, reject) => {
        const out = { drawnAt: null, probe: null };
        const done = () => {
          if (out.drawnAt !== null && (!probe || out.probe !== null)) resolve(out);
        };
        if (probe) {
          setTimeout(async () => {
            const t0 = performance.now();
            await window.tamsorelHost.invoke("tags_list", {});
            out.probe = performance.now() - t0;
            done();
          }, Math.max(0, keyAt + debounce + 5 - performance.now()));
        }
        const grid = document.querySelector('[role="grid"]');
        const deadline = setTimeout(() => reject(new Error(`card ${id} not drawn`)), 60000);
        const check = () => {
          if (!grid.querySelector(`[data-id="${id}"]`)) return;
          observer.disconnect();
          clearTimeout(deadline);
          requestAnimationFrame(() => {
            out.drawnAt = performance.now();
            done();
          });
        };
        const observer = new MutationObserver(check);
        observer.observe(grid, { subtree: true, childList: true });
        check();
      }),
    firstId,
    probe,
    keyAt,
    DEBOUNCE_MS,
  );
  const fromKey = measured.drawnAt - keyAt;
  return { fromKey, fromCall: fromKey - DEBOUNCE_MS, probe: measured.probe };
}

async function searchRuns(page, lib) {
  const out = {};
  for (const text of ["r", "rep"]) {
    const first = await page.evaluate(
      (text) => window.tamsorelHost.invoke("items_query", { filter: { text }, sort: "importedDesc", limit: 1, offset: 0 }),
      text,
    );
    const firstId = first.items[0].id;
    const drawn = [];
    const sql = [];
    const probes = [];
    for (let r = 0; r < 3; r++) {
      drawn.push(await searchOnce(page, text, firstId, false));
      sql.push(Number(execFileSync(path.join(buildDir, "bin", "bench_page_sql"), [lib, text, "3"]).toString().split(" ")[0]));
      probes.push((await searchOnce(page, text, firstId, true)).probe);
    }
    await typeSearch(page, "zzqqxx", 0);
    await emptied(page);
    const own = [];
    for (let r = 0; r < 5; r++) {
      own.push(
        await page.evaluate(async () => {
          const t0 = performance.now();
          await window.tamsorelHost.invoke("tags_list", {});
          return performance.now() - t0;
        }),
      );
    }
    out[text] = { drawn, sql, probes, own };
  }
  return out;
}

async function libraryRun(dirs, lib) {
  const app = await launch({ dirs });
  try {
    const { page } = app;
    const first = sinceStart(app, await firstCardPaint(page));
    await waitFor("the tags in the sidebar", () => page.$(".sidebar [data-tag-id]"), 120000, 20);
    const tagsAt = Date.now() - app.startedAt;
    const dom = await domCounts(page);
    progress("frames");
    const idle = await scrollFrames(page, 120, 0);
    const frames = await scrollFrames(page, SCROLL_FRAMES, SCROLL_STEP);
    await toTop(page);
    const search = await searchRuns(page, lib);
    // The scroll starts from the list as a reload leaves it, long after the start (the search's
    // field cleared): the first page and the page the grid asks for ahead of the view.
    progress("scroll to the card");
    await page.evaluate(() => {
      const field = document.querySelector("input.search");
      field.value = "";
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await waitFor("the cards again", () => page.$('[role="grid"] [data-id]'), 60000, 20);
    await gridSettled(page, 1000);
    await toTop(page);
    const target = await page.evaluate(
      (offset) => window.tamsorelHost.invoke("items_page", { filter: {}, sort: "importedDesc", limit: 1, offset }),
      TARGET_INDEX - 1,
    );
    const scroll = await scrollToCard(page, target.items[0].id, TARGET_INDEX, gridPages.map(([o, l]) => o + l));
    if (scroll.loaded < 0) throw new Error("the grid holds no whole number of its pages");
    // the page calls the scroll waited for: those after the pages loaded at its start; asked for
    // once the grid has stopped asking (a newer page call makes the core drop an older one)
    const waited = gridPages.filter(([offset]) => offset >= scroll.loaded);
    await gridSettled(page, 1000);
    const direct = await directPages(page, waited);
    const oldPages = await directPages(
      page,
      Array.from({ length: TARGET_INDEX / OLD_PAGE }, (_, k) => [k * OLD_PAGE, OLD_PAGE]),
    );
    return { first, tagsAt, dom, idle, frames, direct, waited, oldPages, scroll: scroll.ms, search };
  } finally {
    await app.stop();
  }
}

console.log(`command: bench/ui_bench.sh ${buildDir} ${sizes.join(" ")}  (UI_BENCH_RUNS=${RUNS})`);
for (const items of sizes) {
  const lib = benchLibrary(buildDir, items);
  // One start that opens the library, so the later starts reopen it as a user's would.
  const dirs = makeHome();
  {
    const app = await launch({ dirs });
    const opened = await app.invoke("library_open", { path: lib });
    if (!opened.ok) throw new Error(`library_open: ${JSON.stringify(opened.error)}`);
    await app.stop();
  }
  const bareDirs = makeHome();
  await bareStart(bareDirs);
  const runs = [];
  const bare = [];
  for (let r = 0; r < RUNS; r++) {
    bare.push(await bareStart(bareDirs));
    runs.push(await libraryRun(dirs, lib));
  }
  fs.rmSync(dirs.root, { recursive: true, force: true });
  fs.rmSync(bareDirs.root, { recursive: true, force: true });

  const first = median(runs.map((r) => r.first));
  const bareMs = median(bare);
  const frames = runs.flatMap((r) => r.frames);
  const idle = runs.flatMap((r) => r.idle);
  const scroll = median(runs.map((r) => r.scroll));
  const direct = median(runs.map((r) => r.direct));
  const oldPages = median(runs.map((r) => r.oldPages));
  const dom = runs.at(-1).dom;
  console.log(`\n${items} items, 2000 tags (${lib}), medians of ${RUNS} starts`);
  console.log(`  first grid card          ${fmt(first).padStart(10)}   bare window ${fmt(bareMs)}   ratio ${(first / bareMs).toFixed(2)} (target 1.5)`);
  console.log(`  tags drawn               ${fmt(median(runs.map((r) => r.tagsAt))).padStart(10)}`);
  console.log(`  DOM elements             ${String(dom.all).padStart(10)}   sidebar ${dom.sidebar} (target < 1500)`);
  console.log(
    `  frames at ${SCROLL_STEP} px/frame     p50 ${fmt(quantile(frames, 0.5))}  p95 ${fmt(quantile(frames, 0.95))}  max ${fmt(Math.max(...frames))} (target p95 < 34 ms)`,
  );
  console.log(`  frames standing still     p50 ${fmt(quantile(idle, 0.5))}  p95 ${fmt(quantile(idle, 0.95))}`);
  const waited = runs.at(-1).waited;
  // runs of pages of one size: "4 × 1000 from 1200"
  const plan = waited
    .reduce((runs, [o, l]) => (runs.at(-1)?.l === l ? (runs.at(-1).n++, runs) : [...runs, { o, l, n: 1 }]), [])
    .map((r) => `${r.n} × ${r.l} from ${r.o}`)
    .join(", ");
  console.log(
    `  scroll to item ${TARGET_INDEX}      ${fmt(scroll).padStart(10)}   the ${waited.length} page calls it waited for, direct ${fmt(direct)} (${plan})   ratio ${(scroll / direct).toFixed(2)} (target 2)`,
  );
  console.log(`    ${TARGET_INDEX / OLD_PAGE} pages of ${OLD_PAGE} direct (how the grid paged before)  ${fmt(oldPages)}`);
  for (const text of ["r", "rep"]) {
    const all = runs.map((r) => r.search[text]);
    const fromCall = median(all.flatMap((s) => s.drawn.map((d) => d.fromCall)));
    const fromKey = median(all.flatMap((s) => s.drawn.map((d) => d.fromKey)));
    const sql = median(all.flatMap((s) => s.sql));
    const probe = median(all.flatMap((s) => s.probes));
    const own = median(all.flatMap((s) => s.own));
    console.log(
      `  search "${text}": page call to first card ${fmt(fromCall)}, page's SQL alone ${fmt(sql)}, ratio ${(fromCall / sql).toFixed(2)} (target 1.3); from the last key ${fmt(fromKey)}`,
    );
    console.log(`    tags_list sent just after: ${fmt(probe)}, alone ${fmt(own)}, ${fmt(probe - own)} more (target 50 ms)`);
  }
}
