#!/usr/bin/env bash
# Builds Vellamo's installer (vellamo.nsi) with NSIS's makensis from a built tamrin-connector.exe;
# it writes OUT_DIR/Vellamo-setup-VERSION.exe, VERSION being the program's own.
# Usage: make_installer.sh [--version X.Y.Z] [--sign CERT KEY] EXE OUT_DIR
#   --version  carry this version instead of the program's (the Wine tests package the same
#              program as a newer build)
#   --sign     sign the uninstaller inside and the installer itself (sign_file.sh)
# MAKENSIS names makensis when it is not the one on PATH.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: make_installer.sh [--version X.Y.Z] [--sign CERT KEY] EXE OUT_DIR"
defines=()
while [ $# -gt 0 ]; do
  case "$1" in
    --version)
      [[ ${2:-} =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "$usage (X.Y.Z: three numbers)" >&2; exit 2; }
      defines+=("-DVERSION=$2")
      shift 2
      ;;
    --sign)
      [ $# -ge 3 ] || { echo "$usage" >&2; exit 2; }
      cert=$(realpath "$2")
      key=$(realpath "$3")
      # makensis runs it through the shell with the file's name after it.
      defines+=("-DSIGN=\"$here/sign_file.sh\" \"$cert\" \"$key\"")
      shift 3
      ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }
exe=$(realpath "$1")
mkdir -p "$2"
out_dir=$(realpath "$2")
# Warnings are errors, so that a mistyped setting cannot pass unseen.
"${MAKENSIS:-makensis}" -V2 -WX "-DEXE=$exe" "-DOUT_DIR=$out_dir" "${defines[@]}" \
  "$here/vellamo.nsi"
