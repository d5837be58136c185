#!/usr/bin/env bash
# Installs the page's packages from the lock file when they changed, then builds page/dist when the
# page's sources changed. A rebuild that gives the same files keeps their times, so the program's
# build sees nothing new and relinks nothing.
set -euo pipefail
cd "$(dirname "$0")/../page"
[ -f package.json ] || { echo "no page yet"; exit 0; }
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "page: installing its packages (npm ci, a minute or two the first time)"
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi

# Everything the build reads: the page's own files and the lock file, without what the build and
# the tests write.
sources_hash() {
  find . \( -path ./node_modules -o -path ./dist -o -path ./test-results \) -prune -o \
    -type f ! -path ./public/logo.png ! -name '*.tsbuildinfo' -print0 |
    LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1
}
built=node_modules/.dist-stamp
hash=$(sources_hash)
if [ -f dist/index.html ] && [ -f "$built" ] && [ "$(cat "$built")" = "$hash" ]; then
  echo "page: up to date"
  exit 0
fi

previous=node_modules/.dist-previous
rm -rf "$previous" "$built"
[ -d dist ] && mv dist "$previous"
echo "page: building page/dist (type check and vite, about half a minute)"
if ! npm run build; then
  # A failed build leaves the last good page in place, as before it started.
  rm -rf dist
  [ -d "$previous" ] && mv "$previous" dist
  exit 1
fi
# Files that came out the same keep the time of the previous build.
if [ -d "$previous" ]; then
  (cd dist && find . -type f -print0) | while IFS= read -r -d '' f; do
    if cmp -s "dist/$f" "$previous/$f"; then touch -r "$previous/$f" "dist/$f"; fi
  done
  rm -rf "$previous"
fi
echo "$hash" > "$built"
