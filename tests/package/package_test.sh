#!/usr/bin/env bash
# Builds the Debian package from this build tree, unpacks it into a temporary root and checks
# that its programs run from there and that it carries what a system install needs.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/folio_*_*.deb)
echo "built $(basename "$deb")"
dpkg-deb -x "$deb" "$work/root"

for f in usr/bin/folio usr/bin/folio-md usr/share/man/man1/folio.1 usr/share/man/man1/folio-md.1 \
         usr/share/doc/folio/README.md lib/systemd/system/folio.service etc/default/folio; do
  [ -e "$work/root/$f" ] || { echo "missing in package: $f"; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || { echo "Depends lacks libc6"; exit 1; }
grep -qx /etc/default/folio <(dpkg-deb -I "$deb" conffiles) || { echo "no conffile"; exit 1; }

# folio -h prints the usage and exits 2; folio-md prints its version.
set +e
"$work/root/usr/bin/folio" -h 2>"$work/usage"
status=$?
set -e
[ "$status" -eq 2 ] || { echo "folio -h exited $status"; exit 1; }
grep -q '^  -ro$' "$work/usage" || { echo "usage lacks -ro:"; cat "$work/usage"; exit 1; }
"$work/root/usr/bin/folio-md" --version | grep -q '^folio-md [0-9]' || { echo "folio-md --version"; exit 1; }
echo "# Title" | "$work/root/usr/bin/folio-md" | grep -q '<h1' || { echo "folio-md does not render"; exit 1; }
echo "package ok"
