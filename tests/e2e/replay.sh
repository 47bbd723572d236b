#!/bin/sh
# replay.sh HTTP_REPLAY FOLIO: runs the recorded cases against a copy of the binary in a fresh
# temporary directory. Run as root, the replay tool starts the server as nobody, who must be
# able to reach the binary; a build tree under a private home directory would not let it.
set -eu
replay=$1 folio=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
cp "$folio" "$dir/folio"
"$replay" "$dir/folio"
