#!/usr/bin/env bash
# Signs one Windows program in place with osslsigncode (Authenticode, SHA-256): the program, its
# installer, and the uninstaller while makensis builds the installer.
# Usage: sign_file.sh CERT KEY FILE
#   CERT  the certificate, with its chain, PEM or DER
#   KEY   its private key, unencrypted PEM or DER
# TAMRIN_SIGN_TIMESTAMP_URL, when set, names an RFC 3161 time-stamping service, so that the
# signature stays valid after the certificate expires.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: sign_file.sh CERT KEY FILE" >&2
  exit 2
fi
cert=$1 key=$2 file=$3
timestamp=()
if [ -n "${TAMRIN_SIGN_TIMESTAMP_URL:-}" ]; then
  timestamp=(-ts "$TAMRIN_SIGN_TIMESTAMP_URL")
fi
# osslsigncode writes a new file (never over an existing one); the old one is replaced only once
# signing worked.
scratch=$(mktemp -d "$(dirname "$file")/signing.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "Vellamo" "${timestamp[@]}" \
  -in "$file" -out "$scratch/signed" >/dev/null
mv -f "$scratch/signed" "$file"
