#!/usr/bin/env bash
# Installs every system package the build, the program, the tests and the benchmarks need.
# Safe to run again: apt skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl xz-utils
  # node and npm come with the base image (Node.js 20)
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  libqt6webenginecore6-bin libqt6svg6 qt6-qpa-plugins
  libgl-dev libxkbcommon-dev libxcb1-dev
  libspdlog-dev nlohmann-json3-dev libasio-dev libcurl4-openssl-dev
  libwebp-dev libturbojpeg0-dev libjpeg62-turbo-dev libjpeg-turbo-progs libpng-dev libgif-dev libtiff-dev
  libexiv2-dev libpoppler-cpp-dev libicu-dev librust-blake3-dev b3sum
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  sqlite3
  imagemagick libgdk-pixbuf2.0-bin libimage-exiftool-perl exiv2 poppler-utils libvips-tools time qpdf
  xvfb xauth dbus-x11 fonts-noto-cjk fonts-noto-color-emoji
  qt6-translations-l10n
)

command -v node >/dev/null && command -v npm >/dev/null || { echo "[install-deps] node and npm are required" >&2; exit 1; }
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "[install-deps] all ${#packages[@]} packages already installed"
  exit 0
fi

echo "[install-deps] installing ${#missing[@]} packages: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "[install-deps] done"
