#!/usr/bin/env bash
# The conversion of CHANGELOG.md into Debian's changelog format (cmake/changelog.cmake, run as a
# script): a changelog of two releases comes out as Debian has it, week days and leap days
# included, with CMake's list characters kept; and each way of straying from the form is refused
# with the file, the line and what is wrong.
# Usage: changelog.sh CMAKE CHANGELOG_CMAKE
set -euo pipefail
cmake=$1 script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# convert VERSION FILE: the script on FILE for a project at VERSION; its changelog in FILE.out.
convert() {
  "$cmake" -DIN="$2" -DNAME=lodrane -DVERSION="$1" -DMAINTAINER="Ann Example <ann@example.org>" \
    -DOUT="$2.out" -P "$script"
}

# A continuation of 78 columns, the most there may be: 80 in Debian's format.
wide="  $(printf 'y%.0s' {1..76})"
printf '%s\n' '# Changes' '' 'Text above the first release; [is] free.' '' \
  '## 1.1.0 (2028-02-29)' '' '- First; with [brackets]' "$wide" '- Second.' '' \
  '## 1.0.0 (2000-03-01)' '- Only.' >"$work/good.md"
want="lodrane (1.1.0) unstable; urgency=medium

  * First; with [brackets]
  $wide
  * Second.

 -- Ann Example <ann@example.org>  Tue, 29 Feb 2028 00:00:00 +0000

lodrane (1.0.0) unstable; urgency=medium

  * Only.

 -- Ann Example <ann@example.org>  Wed, 01 Mar 2000 00:00:00 +0000"
out=$(convert 1.1.0 "$work/good.md")
if [[ $(cat "$work/good.md.out") != "$want" ]]; then
  printf 'good.md converted to:\n%s\nnot:\n%s\n' "$(cat "$work/good.md.out")" "$want"
  status=1
fi
if [[ $out != "-- newest release: $(date -u -d 2028-02-29 +%s)" ]]; then
  echo "good.md: the newest release's time stamp: $out"
  status=1
fi

# Version given | the file's lines (| between them) | the error.
long="- $(printf 'x%.0s' {1..77})"
cases=(
  "1.2.0|## 1.1.0 (2028-02-29)|1: the newest release is 1.1.0, but the project's version is 1.2.0"
  "1.0.0|## 1.0.0 (2026-01-01)|- a|## 1.0.1 (2026-02-01)|- b|3: 1.0.1 comes after 1.0.0; the"
  "1.0.0|## 1.0.0 (2026-01-01)|## 1.0.0 (2025-01-01)|2: 1.0.0 comes after 1.0.0; the releases"
  "1.0.0|## 1.0.0 (2026-13-01)|1: no such date"
  "1.0.0|## 1.0.0 (2026-01-01)|$long|2: longer than 78 columns"
  "1.0.0|## 1.0.0 (2026-01-01)|* a|2: neither a release's heading"
  "1.0.0|## 1.0.0 (2026-01-01)|- a||  a line after a blank one|4: neither a release's heading"
  "1.0.0|## 1.0.0 (2026-01-01)|  a line before any item|2: neither a release's heading"
  "1.0.0|## 1.0.0|- a|1: a release's heading reads"
  "1.0.0|## 1.0.0 (2026-01-01)|- a|## 0.9.0 (26-01-01)|3: a release's heading reads"
  "1.0.0|# Changes|only an introduction|: no release"
)
for case in "${cases[@]}"; do
  IFS='|' read -ra fields <<<"$case"
  version=${fields[0]} error=${fields[-1]}
  printf '%s\n' "${fields[@]:1:${#fields[@]}-2}" >"$work/bad.md"
  if out=$(convert "$version" "$work/bad.md" 2>&1); then
    printf 'accepted, not refused with "%s":\n%s\n' "$error" "$(cat "$work/bad.md")"
    status=1
  elif [[ $(tr -s ' \n' '  ' <<<"$out") != *"$work/bad.md:${error#:}"* ]]; then
    printf 'refused, but not with "%s":\n%s\nsaid:\n%s\n' "$error" "$(cat "$work/bad.md")" "$out"
    status=1
  fi
  rm -f "$work/bad.md.out"
done
exit "$status"
