#!/usr/bin/env bash
# Installs everything, builds what the program needs (the window with the interface it embeds,
# the migration tool and the PDF renderer stand-in; not the tests or the benchmarks), and starts
# Tamsorel. scripts/test.sh builds the rest into the same folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -- tamsorel tamsorel-migrate pdfium
echo "[run] starting build/bin/tamsorel"
exec build/bin/tamsorel "$@"
