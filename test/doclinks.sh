#!/usr/bin/env bash
# Checks that every relative link and image of the installed documents leads to an installed file:
# each Markdown file under DOC_DIR (outside its code blocks), every `[text](target)` and
# `![alt](target)` whose target is no web or mail address and no anchor of its own page. With
# `install BUILD_DIR`, BUILD_DIR is first installed by `cmake --install` into a prefix of its own,
# and its share/doc/lodrane is checked.
# Usage: doclinks.sh DOC_DIR | doclinks.sh install BUILD_DIR
set -euo pipefail
if [[ ${1:-} == install ]]; then
  build=$(cd "$2" && pwd)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  docs=$work/prefix/share/doc/lodrane
else
  docs=$(cd "$1" && pwd)
fi

pages=0 links=0 broken=0
while IFS= read -r -d '' page; do
  pages=$((pages + 1))
  dir=$(dirname "$page")
  # The link targets, one a line: code blocks left out, a title after the target dropped.
  targets=$(awk '/^ *```/ { code = !code; next } !code' "$page" |
    grep -o '](\([^()]*\))' | sed 's/^](//; s/)$//; s/ .*//' || true)
  while IFS= read -r target; do
    [[ -n $target ]] || continue
    case $target in
      http://* | https://* | mailto:* | '#'*) continue ;;
    esac
    links=$((links + 1))
    file=${target%%#*}
    if [[ ! -f $dir/$file ]]; then
      echo "${page#"$docs"/}: the link to $target leads to no installed file"
      broken=$((broken + 1))
    fi
  done <<<"$targets"
done < <(find "$docs" -name '*.md' -print0)
echo "installed documents: $pages pages, $links relative links, $broken lead nowhere"
((pages > 0 && broken == 0))
