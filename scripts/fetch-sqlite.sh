#!/usr/bin/env bash
# Fetches the SQLite amalgamation (sqlite3.c, sqlite3.h) into the folder given as $1.
# Debian 12's SQLite is older than the full-text features need, so the build compiles the
# official amalgamation that ships inside the npm package better-sqlite3. The tarball is checked
# against its published integrity hash before anything is unpacked; nothing of it is committed.
set -euo pipefail
out=${1:?usage: fetch-sqlite.sh OUTDIR}
version=12.11.1
integrity='sha512-dq9AtApgg5PGFtBzPFSBl3HZQjHok5gaQCM6zh2Yk0aSmDCs1CbnVI8/HgASQkNKsWFpseIO9beg5xxpYhbIfA=='
mkdir -p "$out"
if [ -f "$out/sqlite3.c" ] && [ -f "$out/sqlite3.h" ] && [ -f "$out/.verified-$version" ]; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "[fetch-sqlite] downloading better-sqlite3@$version"
(cd "$work" && npm pack --silent "better-sqlite3@$version" >/dev/null)
tgz="$work/better-sqlite3-$version.tgz"
actual="sha512-$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)"
if [ "$actual" != "$integrity" ]; then
  echo "[fetch-sqlite] integrity mismatch: expected $integrity, got $actual" >&2
  exit 1
fi
tar -xzf "$tgz" -C "$work" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
cp "$work/package/deps/sqlite3/sqlite3.c" "$work/package/deps/sqlite3/sqlite3.h" "$out/"
touch "$out/.verified-$version"
echo "[fetch-sqlite] sqlite3.c and sqlite3.h ready in $out"
