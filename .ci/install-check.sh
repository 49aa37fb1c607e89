#!/usr/bin/env bash
# The install after the sample set-up, as a newcomer does it: in a fresh clone of the committed
# state, `./setup.sh sample`, whose last line must say where the programs are, and then
# `cmake --install build/release --prefix P`, which must put every file in place: the programs,
# the manual pages, the bash completion, and the README with its pages, whose every relative link
# leads to an installed file. The installed programs must run. With DIR, the sample set-up already
# run there is checked instead of a new clone's.
# Usage: install-check.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if (($# == 0)); then
  git clone -q --no-hardlinks "$PWD" "$work/clone"
  dir=$work/clone
  (cd "$dir" && ./setup.sh sample) >"$work/setup.log" 2>&1 || {
    tail -n 20 "$work/setup.log"
    echo "install check: ./setup.sh sample failed in a fresh clone"
    exit 1
  }
  last=$(tail -n 1 "$work/setup.log")
  echo "$last"
  if [[ $last != "setup: the programs are in $dir/build/release; "*"cmake --install $dir/build/release"* ]]; then
    echo "install check: ./setup.sh sample does not end by saying where the programs are"
    exit 1
  fi
else
  dir=$(cd "$1" && pwd)
fi

prefix=$work/prefix
cmake --install "$dir/build/release" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "install check: cmake --install failed after the sample set-up"
  exit 1
}
for want in bin/lodrane bin/quorvin bin/rompic \
  share/man/man1/lodrane.1.gz share/man/man1/quorvin.1.gz share/man/man1/rompic.1.gz \
  share/bash-completion/completions/lodrane share/bash-completion/completions/quorvin \
  share/bash-completion/completions/rompic \
  share/doc/lodrane/README.md share/doc/lodrane/doc/rewrite.md share/doc/lodrane/copyright \
  share/doc/lodrane/changelog.gz; do
  [[ -f $prefix/$want ]] || { echo "install check: cmake --install put no $want"; exit 1; }
done
bash test/doclinks.sh "$prefix/share/doc/lodrane" || {
  echo "install check: a link of the installed documents leads nowhere"
  exit 1
}
for page in "$prefix"/share/man/man1/*.1.gz; do
  gzip -t "$page" || { echo "install check: $page is no whole gzip file"; exit 1; }
done
# The installed programs run: a wrong command line is their usage, and rompic knows its version.
status=0
"$prefix/bin/lodrane" >/dev/null || status=$?
((status == 255)) || { echo "install check: installed lodrane exits $status on no arguments"; exit 1; }
"$prefix/bin/rompic" --version
echo "install check: after the sample set-up, cmake --install put everything in place;" \
  "done in $((SECONDS - start)) s"
