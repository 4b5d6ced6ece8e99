#!/usr/bin/env bash
# Signing, ready for a real certificate: a throwaway code-signing certificate made here with
# openssl signs the program and the installer through installer/sign_release.sh (what ./run sign
# runs), and osslsigncode verifies each signature against that certificate. The uninstaller inside
# the installer is signed as it is built: the signed installer is installed silently in a fresh
# Wine prefix and the program and uninstaller it wrote are verified too. The unsigned build and a
# signed file changed afterwards both fail verification, so the verdicts mean something.
# Usage: signing_check.sh WINE_RUN PROGRAM.exe UNSIGNED_INSTALLER WORK_DIR
set -euo pipefail
usage="usage: signing_check.sh WINE_RUN PROGRAM.exe UNSIGNED_INSTALLER WORK_DIR"
wine_run=${1:?$usage}
program=${2:?$usage}
unsigned_installer=${3:?$usage}
work_root=${4:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_prefix.sh"
sign_release=$here/../../installer/sign_release.sh

for tool in osslsigncode openssl; do
  command -v "$tool" >/dev/null || { echo "signing_check: $tool is not installed" >&2; exit 1; }
done
work=$work_root/signing
rm -rf "$work/signed"
mkdir -p "$work"
failed=0
fail() {
  echo "signing_check: $*" >&2
  failed=1
}
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.out" 2>&1; }
expect_signed() {
  verify "$1" || {
    fail "$1 does not verify"
    cat "$work/verify.out" >&2
  }
}
expect_refused() { ! verify "$1" || fail "$1 verifies, $2"; }

# Made for this run only, valid for two days.
openssl req -x509 -newkey rsa:3072 -sha256 -nodes -days 2 -subj "/CN=Vellamo throwaway signing" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.err" || {
  cat "$work/openssl.err" >&2
  exit 1
}
"$sign_release" "$work/cert.pem" "$work/key.pem" "$program" "$work/signed"
signed_installer=$(find "$work/signed" -name 'Vellamo-setup-*.exe')
[ -n "$signed_installer" ] || { echo "signing_check: no installer was made" >&2; exit 1; }
expect_signed "$work/signed/tamrin-connector.exe"
expect_signed "$signed_installer"
expect_refused "$program" "though it was never signed"
expect_refused "$unsigned_installer" "though it was never signed"
# One byte of the program's code changed after signing.
cp "$work/signed/tamrin-connector.exe" "$work/changed.exe"
printf '\x90' | dd of="$work/changed.exe" bs=1 seek=4096 conv=notrunc status=none
expect_refused "$work/changed.exe" "though it changed after signing"

# What the signed installer writes.
export TAMRIN_WINEPREFIX=$work/prefix
fresh_wine_prefix "$wine_run" "$work_root/template" "$TAMRIN_WINEPREFIX"
trap 'WINEPREFIX=$TAMRIN_WINEPREFIX wineserver -k 2>/dev/null || true' EXIT
"$wine_run" "$signed_installer" /S || fail "the signed installer ended with status $?"
installed=$TAMRIN_WINEPREFIX/drive_c/Program\ Files/Vellamo
expect_signed "$installed/tamrin-connector.exe"
expect_signed "$installed/uninstall.exe"

[ "$failed" -eq 0 ] || exit 1
WINEPREFIX=$TAMRIN_WINEPREFIX wineserver -k 2>/dev/null || true
rm -rf "$TAMRIN_WINEPREFIX"
echo "signing_check: the program, the installer and the uninstaller it writes verify"
