#!/usr/bin/env bash
# Checks the Windows zip as a user unpacks it: one folder holding the three programs, the README,
# the licence and the changes, the licence texts of the libraries in rompic, no DLL anywhere, and
# programs that import nothing but the system's KERNEL32 and C runtime (everything else is linked
# in).
# Usage: windows-zip.sh ZIP OBJDUMP
set -euo pipefail
zip=$(realpath "$1") objdump=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
top=$(basename "$zip" .zip)
status=0
for want in bin/lodrane.exe bin/quorvin.exe bin/rompic.exe share/doc/lodrane/README.md \
  share/doc/lodrane/LICENSE share/doc/lodrane/CHANGELOG.md share/doc/lodrane/LICENSE-libspng.txt \
  share/doc/lodrane/LICENSE-zlib.txt; do
  if [[ ! -s $work/$top/$want ]]; then
    echo "$zip lacks $top/$want"
    status=1
  fi
done
dlls=$(cd "$work" && find . -iname '*.dll')
if [[ -n $dlls ]]; then
  echo "$zip holds DLLs: $dlls"
  status=1
fi
grep -qs 'BSD-2-Clause' "$work/$top/share/doc/lodrane/LICENSE-libspng.txt" || {
  echo "LICENSE-libspng.txt holds no BSD-2-Clause licence"
  status=1
}
grep -qs 'License: Zlib' "$work/$top/share/doc/lodrane/LICENSE-zlib.txt" || {
  echo "LICENSE-zlib.txt holds no zlib licence"
  status=1
}
for exe in "$work/$top"/bin/*.exe; do
  imports=$("$objdump" -p "$exe" | sed -n 's/^\tDLL Name: //p' | sort -f | tr '\n' ' ')
  echo "$(basename "$exe") imports: $imports"
  if [[ $imports != "KERNEL32.dll msvcrt.dll " ]]; then
    echo "$(basename "$exe") needs more than the system's DLLs"
    status=1
  fi
done
exit "$status"
