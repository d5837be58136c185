#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need; does nothing when all are present.
set -euo pipefail

BUILD_PKGS=(
  cmake ninja-build g++ pkg-config make dpkg-dev file
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libayatana-appindicator3-1
  libboost1.81-dev
  nlohmann-json3-dev libyaml-cpp-dev libspdlog-dev libfmt-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev libbenchmark-dev
)
TEST_PKGS=(
  xvfb xauth dbus dbus-x11 haskell-status-notifier-item-utils xdotool x11-utils
  python3 python3-websockets python3-xlib
  docker.io busybox-static procps util-linux
  chromium fonts-dejavu-core
  desktop-file-utils lintian
  clang libclang-rt-14-dev clang-format
)

want=("${BUILD_PKGS[@]}")
if [ "${1:-}" != "--build-only" ]; then want+=("${TEST_PKGS[@]}"); fi

# One query for all of them: `make run` asks every time.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${want[@]}" 2>/dev/null || true)
missing=()
for p in "${want[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
# Node.js and npm come with the machine or from Debian's nodejs; only install when absent.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
