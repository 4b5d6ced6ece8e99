#!/usr/bin/env bash
# Runs the Unicode dump program of the Linux build and that of the Windows build (under Wine) and
# fails unless both write the same bytes.
# Usage: compare_unicode_dumps.sh LINUX_PROGRAM WINDOWS_PROGRAM WORK_FOLDER
set -euo pipefail
linux_program=$1
windows_program=$2
work=$3
if [ ! -x "$linux_program" ]; then
  echo "compare_unicode_dumps: no Linux dump program at '$linux_program': build the target" \
    "tamrin_unicode_dump of the Linux build and point TAMRIN_LINUX_UNICODE_DUMP at it" >&2
  exit 1
fi
mkdir -p "$work"
cd "$work"
rm -f linux.txt windows.txt
"$linux_program" linux.txt
"$(dirname "$0")/wine_run.sh" "$windows_program" windows.txt
if ! cmp -s linux.txt windows.txt; then
  echo "The Windows build answers differently from the Linux build (- Linux, + Windows):" >&2
  diff -u linux.txt windows.txt | head -60 >&2 || true
  exit 1
fi
echo "same Unicode answers on Linux and Windows: $(wc -l <linux.txt) lines, $(wc -c <linux.txt) bytes"
