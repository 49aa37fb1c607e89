#!/usr/bin/env bash
# Checks the Windows zip as a user unpacks it: one folder holding the three programs, the README,
# the licence and the changes (every relative link of the documents leading to a file in it), the
# notices of the libraries linked into the programs whose licences ask for them (and no other), no
# DLL anywhere, and programs that import nothing but the system's KERNEL32 and C runtime
# (everything else is linked in).
# Usage: windows-zip.sh ZIP OBJDUMP
set -euo pipefail
zip=$(realpath "$1") objdump=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
top=$(basename "$zip" .zip)
status=0
for want in bin/lodrane.exe bin/quorvin.exe bin/rompic.exe share/doc/lodrane/README.md \
  share/doc/lodrane/LICENSE share/doc/lodrane/CHANGELOG.md; do
  if [[ ! -s $work/$top/$want ]]; then
    echo "$zip lacks $top/$want"
    status=1
  fi
done
# The notices: file, then a line of Debian's copyright file that marks the licence it must hold.
notices=(
  "LICENSE-libspng.txt" "License: BSD-2-Clause"                     # libspng
  "LICENSE-mingw-w64.txt" "License: ZPL-2.1"                        # mingw-w64's runtime
  "LICENSE-mingw-w64.txt" "Files: mingw-w64-libraries/winpthreads/*" # winpthreads (expat)
  "LICENSE-mingw-w64.txt" " included in all copies or substantial portions of the Software."
)
docs=$work/$top/share/doc/lodrane
for ((k = 0; k < ${#notices[@]}; k += 2)); do
  if ! grep -qsxF -e "${notices[k + 1]}" "$docs/${notices[k]}"; then
    echo "$zip: ${notices[k]} lacks the line \"${notices[k + 1]}\""
    status=1
  fi
done
have=$(cd "$docs" && ls LICENSE-* 2>/dev/null | tr '\n' ' ')
if [[ $have != "LICENSE-libspng.txt LICENSE-mingw-w64.txt " ]]; then
  echo "$zip holds the notices $have, not those of libspng and mingw-w64"
  status=1
fi
bash "$(dirname "$0")/doclinks.sh" "$docs" || status=1
dlls=$(cd "$work" && find . -iname '*.dll')
if [[ -n $dlls ]]; then
  echo "$zip holds DLLs: $dlls"
  status=1
fi
for exe in "$work/$top"/bin/*.exe; do
  imports=$("$objdump" -p "$exe" | sed -n 's/^\tDLL Name: //p' | sort -f | tr '\n' ' ')
  echo "$(basename "$exe") imports: $imports"
  if [[ $imports != "KERNEL32.dll msvcrt.dll " ]]; then
    echo "$(basename "$exe") needs more than the system's DLLs"
    status=1
  fi
done
exit "$status"
