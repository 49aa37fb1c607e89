#!/usr/bin/env bash
# Runs a section of the README (the quick start, or another HEADING) as a newcomer would, in a
# scratch copy of the project's folder whose build/release is BIN_DIR: the section's first sh block
# as it stands, then every "$ command" of its other blocks, each of which must end with status 0
# and print exactly the lines the README shows under it (standard output and standard error
# together, as a terminal shows them).
# Usage: quickstart.sh BIN_DIR PROJECT_DIR [SKIP_LOG [HEADING]]
set -euo pipefail
bin=$(cd "$1" && pwd)
project=$(cd "$2" && pwd)
skiplog=${3:-}
heading=${4:-Quick start}

# Without rompic the quick start cannot run: say so, and fail where every test must run.
if [[ ! -x $bin/rompic ]]; then
  why="README $heading: no rompic in $bin (built with LODRANE_ROMPIC=OFF?)"
  [[ -z $skiplog ]] || echo "$why" >>"$skiplog"
  echo "$why"
  [[ ${CI:-} == true ]] && exit 1
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project/build" "$work/results"
cp -r "$project/sample" "$work/project/sample"
ln -s "$bin" "$work/project/build/release"

# The section, from its heading to the next.
section=$(awk -v want="## $heading" '/^## / { inside = $0 == want } inside' "$project/README.md")
if [[ -z $section ]]; then
  echo "README.md has no section \"## $heading\""
  exit 1
fi

# The script that runs the section: the set-up block must pass as a whole; each command's output
# and status are kept for the comparison.
script=$work/run.sh
echo 'set -e' >"$script"
count=0 block= setupdone=0
while IFS= read -r line; do
  if [[ -z $block ]]; then
    case $line in
      '```sh') ((setupdone)) || block=setup ;;
      '```'*) block=session ;;
    esac
    continue
  fi
  if [[ $line == '```' ]]; then
    if [[ $block == setup ]]; then
      setupdone=1
      echo 'set +e' >>"$script"
    fi
    block=
    continue
  fi
  if [[ $block == setup ]]; then
    echo "$line" >>"$script"
  elif [[ $line == '$ '* ]]; then
    count=$((count + 1))
    printf '%s\n' "${line#\$ }" >"$work/results/$count.command"
    : >"$work/results/$count.want"
    printf '{ %s\n} >"%s" 2>&1; echo $? >"%s"\n' "${line#\$ }" \
      "$work/results/$count.got" "$work/results/$count.status" >>"$script"
  elif ((count > 0)); then
    printf '%s\n' "$line" >>"$work/results/$count.want"
  fi
done <<<"$section"
if ((!setupdone || count == 0)); then
  echo "the section should open with an sh block and then show commands with their output"
  exit 1
fi

if ! (cd "$work/project" && env -u CDPATH bash "$script"); then
  echo "the section's set-up block failed"
  exit 1
fi

failed=0
for ((k = 1; k <= count; k++)); do
  command=$(cat "$work/results/$k.command")
  status=$(cat "$work/results/$k.status")
  if [[ $status != 0 ]] || ! cmp -s "$work/results/$k.want" "$work/results/$k.got"; then
    echo "\"$command\" ended with status $status and printed:"
    cat "$work/results/$k.got"
    echo "but the README shows:"
    cat "$work/results/$k.want"
    failed=$((failed + 1))
  fi
done
echo "README $heading: $count commands run, $failed differ"
((failed == 0))
