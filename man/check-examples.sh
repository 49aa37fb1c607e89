#!/usr/bin/env bash
# Runs every example command of the manual pages ("$ lodrane ..." or "$ quorvin ..." in an .EX
# block) with the programs in BIN_DIR on copies of the bundled sample files, and checks that each
# prints exactly the output the page shows under it.
# Usage: check-examples.sh BIN_DIR PAGE...
set -euo pipefail
bin=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/sample/{rom.bin,source.bin,testcard.pic,card.png} "$work"
head -c 101 "$here/sample/rom.bin" >"$work/odd101.bin"
head -c 40 "$here/sample/testcard.pic" >"$work/short.pic"

checked=0 failed=0
# Runs the example gathered so far, if any, and compares its output.
finish() {
  [[ -n ${command:-} ]] || return 0
  local program=${command%% *}
  local got want
  want=$(printf '%s\n' "${lines[@]}")
  got=$(cd "$work" && "$bin/$program" ${command#* } && echo "exit 0" || echo "exit $?")
  checked=$((checked + 1))
  if [[ $got != "$want"$'\n'"exit "* ]]; then
    echo "$page: \"$command\" printed:"
    printf '%s\n' "$got"
    echo "but the page shows:"
    printf '%s\n' "$want"
    failed=$((failed + 1))
  fi
  command=
}

for page in "$@"; do
  inside=0 command= lines=()
  while IFS= read -r line; do
    case $line in
      .EX) inside=1 ;;
      .EE) finish; inside=0 ;;
      *)
        ((inside)) || continue
        line=${line//\\&/}
        line=${line//\\ / }
        line=${line//\\-/-}
        if [[ $line == '$ lodrane '* || $line == '$ quorvin '* ]]; then
          finish
          command=${line#\$ } lines=()
        elif [[ -n $command ]]; then
          lines+=("$line")
        fi
        ;;
    esac
  done <"$page"
done
echo "manual page examples: $checked checked, $failed differ"
((checked > 0 && failed == 0))
