// Replies through the window's bridge: tags_list and one page of 200 items on a library of
// 100 000 items and 2 000 tags (the interface benchmark's, written once by bench_ui_library into
// <build>/bench-ui/), sent from the page one after another, against JSON.parse of the same value's
// plain JSON text in the page (what the page would spend on it if it arrived for free); and the
// floor of any call: tag_groups_list, whose reply on that library is an empty list.
//
//   bench/bridge_bench.sh [build-folder] [items] [half-untagged]   (default: build 100000)
//
// With half-untagged, on a library of its own whose every other item has no tag, the untagged
// section's first page in creation order is sent too, beside the same page with no filter.
// Medians of RUNS calls (default 25; env BRIDGE_BENCH_RUNS) after five to warm up.

import fs from "node:fs";
import path from "node:path";
import { benchLibrary } from "./bench_library.mjs";

const buildDir = path.resolve(process.argv[2] ?? "build");
const items = Number(process.argv[3] ?? 100000);
const RUNS = Number(process.env.BRIDGE_BENCH_RUNS ?? 25);
process.env.TAMSOREL_BUILD_DIR = buildDir;
const { launch, makeHome, waitFor } = await import("../tests/e2e/harness.mjs");

const halfUntagged = process.argv[4] === "half-untagged";
const lib = benchLibrary(buildDir, items, halfUntagged);

const dirs = makeHome();
let app = await launch({ dirs });
const opened = await app.invoke("library_open", { path: lib });
if (!opened.ok) throw new Error(`library_open: ${JSON.stringify(opened.error)}`);
await app.stop();
app = await launch({ dirs });
try {
  await waitFor("the tags in the sidebar", () => app.page.$(".sidebar [data-tag-id]"), 120000, 20);
  const out = await app.page.evaluate(async ({ runs, half }) => {
    const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
    const calls = {
      tag_groups_list: {},
      tags_list: {},
      items_page: { filter: {}, sort: "importedDesc", limit: 200, offset: 0 },
    };
    if (half) {
      calls["items_page createdAsc"] = { filter: {}, sort: "createdAsc", limit: 200, offset: 0 };
      calls["items_page untagged createdAsc"] = { filter: { untaggedOnly: true }, sort: "createdAsc", limit: 200, offset: 0 };
    }
    const result = {};
    for (const [name, args] of Object.entries(calls)) {
      const through = [];
      const parse = [];
      let bytes = 0;
      for (let r = 0; r < runs + 5; r++) {
        const t0 = performance.now();
        const value = await window.tamsorelHost.invoke(name.split(" ")[0], args);
        const t1 = performance.now();
        const text = JSON.stringify(value);
        bytes = new TextEncoder().encode(text).length;
        const t2 = performance.now();
        JSON.parse(text);
        const t3 = performance.now();
        if (r >= 5) {
          through.push(t1 - t0);
          parse.push(t3 - t2);
        }
      }
      result[name] = { through: median(through), parse: median(parse), bytes };
    }
    return result;
  }, { runs: RUNS, half: halfUntagged });
  console.log(
    `command: bench/bridge_bench.sh ${buildDir} ${items}${halfUntagged ? " half-untagged" : ""}  (BRIDGE_BENCH_RUNS=${RUNS})`,
  );
  for (const [name, r] of Object.entries(out)) {
    console.log(
      `${name.padEnd(31)} through the window ${r.through.toFixed(1).padStart(6)} ms   JSON.parse of its ${(r.bytes / 1024).toFixed(0)} KB in the page ${r.parse.toFixed(1)} ms${name === "tags_list" ? "   (target 10 ms)" : ""}`,
    );
  }
} finally {
  await app.stop();
  fs.rmSync(dirs.root, { recursive: true, force: true });
}
