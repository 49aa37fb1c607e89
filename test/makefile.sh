#!/usr/bin/env bash
# Runs the README's Makefile recipe as a user would copy it: the first make block of the section
# "Building a ROM from a Makefile" as the Makefile, in a scratch folder holding the sample files it
# names (base.rom a copy of sample/rom.bin), with BIN_DIR's programs on PATH. Each build must give
# the image that the programs give on a fresh copy of the base: the first, one after a blob shrank,
# one after `touch base.rom`, one under `make -j8` after everything changed; and a merge that fails
# must stop make and leave the last good image in place.
# Usage: makefile.sh BIN_DIR PROJECT_DIR [SKIP_LOG]
set -euo pipefail
bin=$(cd "$1" && pwd)
project=$(cd "$2" && pwd)
skiplog=${3:-}

# Without rompic or make the recipe cannot run: say so, and fail where every test must run.
for need in "$bin/rompic" "$(command -v make || echo make)"; do
  if [[ ! -x $need ]]; then
    why="README Makefile recipe: no $need (rompic built with LODRANE_ROMPIC=OFF, or no make)"
    [[ -z $skiplog ]] || echo "$why" >>"$skiplog"
    echo "$why"
    [[ ${CI:-} == true ]] && exit 1
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^## / { inside = $0 == "## Building a ROM from a Makefile" }
     inside && /^```/ { if (block) exit; if ($0 == "```make") { block = 1; next } }
     block' "$project/README.md" >"$work/Makefile"
if ! grep -q '^game.rom:' "$work/Makefile"; then
  echo "README.md has no make block with a game.rom target in \"## Building a ROM from a Makefile\""
  exit 1
fi
cp "$project/sample/rom.bin" "$work/base.rom"
cp "$project/sample/source.bin" "$project/sample/card.png" "$work/"
export PATH="$bin:$PATH"
cd "$work"

failed=0
# fail WHAT: reports a check that failed.
fail() {
  echo "README Makefile recipe: $1"
  failed=$((failed + 1))
}
# want: the image the programs give on a fresh copy of the base, at the recipe's offsets, in want.rom.
want() {
  cp base.rom want.rom
  lodrane want.rom source.bin 0x20 >/dev/null
  rompic make -o want.pic card.png
  quorvin want.rom want.pic 0x180 >/dev/null
}
# build WHAT [MAKE-ARGUMENT...]: runs make, which must succeed and give the wanted image.
build() {
  local what=$1
  shift
  if ! make -s "$@" >make.log 2>&1; then
    cat make.log
    fail "make failed $what"
    return
  fi
  want
  cmp -s game.rom want.rom || fail "game.rom $what is not the programs' merge on a fresh base"
}

build "at first"
make -q game.rom || fail "game.rom is not up to date after make"
# A blob that shrinks: its old tail must not stay behind.
head -c 8 source.bin >short.bin && mv short.bin source.bin
build "after a blob shrank"
# A new base, or the same base touched: every blob must be in the image again.
touch base.rom
build "after touch base.rom"
printf 'A new base, quite different from the last one.' | dd of=base.rom conv=notrunc status=none
touch card.png source.bin
build "under make -j8 after everything changed" -j8
# A merge that fails (a source past the image's end) stops make and leaves the last image.
cp game.rom good.rom
head -c 1024 /dev/zero >source.bin
if make -s >make.log 2>&1; then
  fail "make went on past a merge that failed"
fi
cmp -s game.rom good.rom || fail "a failed merge changed game.rom"

echo "README Makefile recipe: $failed checks failed"
((failed == 0))
