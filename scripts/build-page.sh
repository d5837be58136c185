#!/usr/bin/env bash
# Installs the page's packages from the lock file when they changed, then builds page/dist.
set -euo pipefail
cd "$(dirname "$0")/../page"
[ -f package.json ] || { echo "no page yet"; exit 0; }
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
npm run build
