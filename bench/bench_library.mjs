// The library the window benchmarks run on: <build>/bench-ui/lib-<items>.tamsorel, written once by
// bench_ui_library (100 000 or 500 000 items, 2 000 tags) and reused by later runs; with
// halfUntagged, <build>/bench-ui/lib-<items>-half-untagged.tamsorel, every other item untagged.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export function benchLibrary(buildDir, items, halfUntagged = false) {
  const dir = path.join(buildDir, "bench-ui");
  const lib = path.join(dir, `lib-${items}${halfUntagged ? "-half-untagged" : ""}.tamsorel`);
  if (!fs.existsSync(path.join(lib, "tamsorel.json"))) {
    fs.mkdirSync(dir, { recursive: true });
    fs.rmSync(lib, { recursive: true, force: true });
    const args = [lib, String(items), ...(halfUntagged ? ["--half-untagged"] : [])];
    process.stdout.write(execFileSync(path.join(buildDir, "bin", "bench_ui_library"), args));
  }
  return lib;
}
