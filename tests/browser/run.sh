#!/bin/sh
# run.sh SRC_DIR WORK_DIR FOLIO: runs the browser test from a build-local copy of SRC_DIR,
# installing its node modules there (npm ci, from the lock file) when they are missing.
set -eu
src=$1 work=$2 folio=$3
command -v node >/dev/null 2>&1 || { echo "SKIP: node is not installed"; exit 77; }
mkdir -p "$work"
cp "$src/package.json" "$src/package-lock.json" "$src/browser_test.mjs" "$work/"
if [ ! -d "$work/node_modules/playwright-core" ]; then
  command -v npm >/dev/null 2>&1 || { echo "SKIP: npm is not installed"; exit 77; }
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
cd "$work"
exec node browser_test.mjs "$folio"
