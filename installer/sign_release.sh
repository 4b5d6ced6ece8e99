#!/usr/bin/env bash
# The Windows program and its installer, signed: copies EXE into OUT_DIR and signs it, then builds
# the installer around the signed program, with its uninstaller and itself signed too.
# Usage: sign_release.sh CERT KEY EXE OUT_DIR  (CERT and KEY as sign_file.sh takes them)
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: sign_release.sh CERT KEY EXE OUT_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
cert=$1 key=$2 exe=$3 out_dir=$4
# Everything is signed in a folder of its own and moved into OUT_DIR only once all of it is, so
# that a failed signing never leaves an unsigned program where the signed one is looked for.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -f "$exe" "$work/tamrin-connector.exe"
"$here/sign_file.sh" "$cert" "$key" "$work/tamrin-connector.exe"
"$here/make_installer.sh" --sign "$cert" "$key" "$work/tamrin-connector.exe" "$work"
mkdir -p "$out_dir"
mv -f "$work"/*.exe "$out_dir/"
