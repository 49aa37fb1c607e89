#!/usr/bin/env bash
# Cross-compiles the programs for Windows with mingw-w64 (rompic with libspng compiled from its
# Debian source package), makes the .zip, checks that two clones at different paths make the same
# .zip, and runs the end-to-end tests (among them the check of the zip's contents, wine.zip) and
# the sample against them under Wine, comparing the sample's ROM image, its PNG and output with
# the native build's.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

bash .ci/install.sh build test windows
echo "windows: tools ready after $((SECONDS - start)) s"

# A Wine prefix of its own, made once up front (Wine's first start is slow), with a server that
# stays up until the end so that no test starts one under its own limits.
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$WINEPREFIX"
wineserver -p </dev/null
timeout 600 setarch "$(uname -m)" -R wineboot -i </dev/null >/dev/null 2>&1
echo "windows: Wine prefix ready after $((SECONDS - start)) s"

cmake --workflow --preset windows

# Two clones of the committed tree, at paths of different lengths and built at different times
# under different umasks and time zones, without SOURCE_DATE_EPOCH, make the same .zip. Each gets
# its own copy of libspng's source package, which install.sh fetched into build/deps.
zip=$(ls build/windows/lodrane-*-windows-x86_64.zip)
for clone in one the-second-clone; do
  git clone -q --no-hardlinks . "$work/$clone"
  mkdir -p "$work/$clone/build/deps"
  cp -R build/deps/libspng "$work/$clone/build/deps/"
done
(cd "$work/one" && umask 022 && env -u SOURCE_DATE_EPOCH TZ=UTC \
  cmake --workflow --preset windows >"$work/one.log" 2>&1) || { cat "$work/one.log"; exit 1; }
(cd "$work/the-second-clone" && umask 077 && env -u SOURCE_DATE_EPOCH TZ=Pacific/Kiritimati \
  cmake --workflow --preset windows >"$work/two.log" 2>&1) || { cat "$work/two.log"; exit 1; }
cmp "$work/one/$zip" "$work/the-second-clone/$zip" ||
  { echo "two builds of one commit made two different $zip"; exit 1; }
rm -rf "$work/one" "$work/the-second-clone"
echo "reproducible: the same $zip from two clones"

cmake --workflow --preset test-wine

# The sample, natively and under Wine (whose output the launcher folds to LF after checking
# that every line end is CR LF): the same transcript and the same ROM image bytes.
cmake --workflow --preset sample >/dev/null
bash sample/run.sh "$PWD/build/release/lodrane" "$PWD/build/release/quorvin" "$PWD/sample" "$work/native" \
  "$PWD/build/release/rompic" </dev/null >"$work/native.txt"
bash sample/run.sh "$PWD/build/wine/wine/lodrane" "$PWD/build/wine/wine/quorvin" "$PWD/sample" "$work/windows" \
  "$PWD/build/wine/wine/rompic" </dev/null >"$work/windows.txt"
for file in rom.bin card.pic card-in-rom.png; do
  cmp "$work/native/$file" "$work/windows/$file"
done
diff <(sed "s|$work/native|OUT|" "$work/native.txt") <(sed "s|$work/windows|OUT|" "$work/windows.txt")
echo "windows: sample identical to the native build's; done in $((SECONDS - start)) s"
