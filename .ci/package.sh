#!/usr/bin/env bash
# Lints the manual pages, makes the Debian package and the .tar.gz, checks the package with lintian,
# makes both again in two fresh clones at different paths and checks that they are the same byte
# for byte, installs the package into this machine, runs the installed programs on the bundled
# sample (the pages' own examples), checks that man finds the installed pages, and removes the
# package again.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

bash .ci/install.sh build package
echo "package: tools ready after $((SECONDS - start)) s"

# The pages must render without a single warning, through groff and through man.
pages=(man/lodrane.1 man/quorvin.1 man/rompic.1)
for page in "${pages[@]}"; do
  warnings=$(groff -ww -z -man "$page" 2>&1; man --warnings -l "$page" 2>&1 >/dev/null)
  if [[ -n $warnings ]]; then
    printf '%s: warnings:\n%s\n' "$page" "$warnings"
    exit 1
  fi
done
echo "manual pages: no warnings"

cmake --workflow --preset package
# cmake --install into a prefix of its own puts the programs and pages in the usual places.
prefix=$(mktemp -d)
cmake --install build/release --prefix "$prefix" >/dev/null
for want in bin/lodrane bin/quorvin share/man/man1/lodrane.1.gz share/man/man1/quorvin.1.gz \
  bin/rompic share/man/man1/rompic.1.gz share/doc/lodrane/README.md share/doc/lodrane/copyright \
  share/doc/lodrane/changelog.gz; do
  [[ -f $prefix/$want ]] || { echo "cmake --install put no $want"; exit 1; }
done
# The copyright file holds the licence's text as LICENSE has it after its copyright line.
diff <(sed '1,/^License: /d; s/^ //; s/^\.$//' "$prefix/share/doc/lodrane/copyright") \
  <(sed '1,/^Copyright /d' LICENSE | sed '1{/^$/d}') ||
  { echo "the copyright file's licence text is not LICENSE's"; exit 1; }
[[ $(MANPATH=$prefix/share/man man -w lodrane) == "$prefix/share/man/man1/lodrane.1.gz" ]]
rm -rf "$prefix"
echo "cmake --install: programs, pages and README in place"
deb=$(ls build/release/lodrane_*.deb)
tgz=$(ls build/release/lodrane-*.tar.gz)
dpkg-deb --info "$deb"
debfiles=$(dpkg-deb --contents "$deb")
tgzfiles=$(tar -tzf "$tgz")
for want in bin/lodrane bin/quorvin share/man/man1/lodrane.1.gz share/man/man1/quorvin.1.gz \
  bin/rompic share/man/man1/rompic.1.gz share/doc/lodrane/copyright \
  share/doc/lodrane/changelog.gz share/bash-completion/completions/lodrane \
  share/bash-completion/completions/quorvin share/bash-completion/completions/rompic; do
  grep -q " \./usr/$want\$" <<<"$debfiles" || { echo "$deb lacks /usr/$want"; exit 1; }
  grep -q "/$want\$" <<<"$tgzfiles" || { echo "$tgz lacks $want"; exit 1; }
done

# lintian, Debian's package checker: no error and no warning, but for the address of the
# placeholder maintainer (bogus-mail-host, in the Maintainer field and in the changelog). lint runs
# it without its remark that it runs as root.
placeholder=(--suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog)
if [[ $(dpkg-deb --field "$deb" Maintainer) != *@invalid\> ]]; then
  placeholder=()
fi
lint() {
  lintian --fail-on error,warning "$@" 2>&1 | { grep -v '^running with root privileges' || true; }
}
lint "${placeholder[@]}" "$deb"
echo "lintian: no error, no warning"
# lintian's hardening checks report only info tags, which it neither shows nor fails on by default:
# asked for by name, each must find nothing (every program position-independent, with full RELRO
# and BIND_NOW, and built with the checked string and memory functions).
lint --display-info --fail-on info \
  --tags hardening-no-pie,hardening-no-relro,hardening-no-bindnow,hardening-no-fortify-functions "$deb"
echo "lintian: every program hardened"

# Reproducible packages: two clones of the committed tree, at paths of different lengths and built
# at different times under different umasks and time zones, without SOURCE_DATE_EPOCH, make the
# same .deb and .tar.gz byte for byte, every file in them bearing the time of the last commit.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# package TREE UMASK TZ: the package workflow in TREE, its output shown only when it fails.
package() {
  (cd "$1" && umask "$2" && env -u SOURCE_DATE_EPOCH TZ="$3" \
    cmake --workflow --preset package >"$1.log" 2>&1) || { cat "$1.log"; exit 1; }
}
# stamps TREE: the distinct times of the files in TREE's .deb and .tar.gz, in UTC.
stamps() {
  (dpkg-deb --fsys-tarfile "$1/$deb" | tar -tv --full-time --utc
    tar -tzv --full-time --utc -f "$1/$tgz") | awk '{ print $4, $5 }' | sort -u
}
for clone in one the-second-clone; do
  git clone -q --no-hardlinks . "$work/$clone"
done
package "$work/one" 022 UTC
package "$work/the-second-clone" 077 Pacific/Kiritimati
for made in "$deb" "$tgz"; do
  cmp "$work/one/$made" "$work/the-second-clone/$made" ||
    { echo "two builds of one commit made two different ${made##*/}"; exit 1; }
done
stamp=$(date -u -d "@$(git -C "$work/one" log -1 --format=%ct)" '+%F %T')
[[ $(stamps "$work/one") == "$stamp" ]] ||
  { printf 'files not stamped %s:\n%s\n' "$stamp" "$(stamps "$work/one")"; exit 1; }
echo "reproducible: the same $deb and $tgz from two clones, stamped $stamp"

# An unpacked copy of the tree (git archive, as a source tarball is) has no commit to take the time
# from: its packages bear the newest release's date in CHANGELOG.md.
mkdir "$work/unpacked"
git -C "$work/one" archive HEAD | tar -x -C "$work/unpacked"
package "$work/unpacked" 022 UTC
release=$(sed -n 's/^## [0-9.]* (\([0-9-]*\))$/\1/p' CHANGELOG.md | head -n 1)
[[ $(stamps "$work/unpacked") == "$release 00:00:00" ]] ||
  { printf 'unpacked copy: not stamped %s:\n%s\n' "$release" "$(stamps "$work/unpacked")"; exit 1; }
echo "reproducible: an unpacked copy's packages stamped with the newest release's date, $release"

# A real maintainer, set as the packages page says, goes into the package and its changelog, and
# lintian then finds nothing at all to report.
maintainer="Ann Example <ann@example.org>"
(cd "$work/one" && cmake --preset release -DLODRANE_MAINTAINER="$maintainer" >/dev/null &&
  cpack --config build/release/CPackConfig.cmake -B build/maintained -G DEB >/dev/null)
maintained=$(ls "$work"/one/build/maintained/lodrane_*.deb)
[[ $(dpkg-deb --field "$maintained" Maintainer) == "$maintainer" ]]
dpkg-deb --fsys-tarfile "$maintained" | tar -xOf - ./usr/share/doc/lodrane/changelog.gz | gzip -dc |
  grep -qF " -- $maintainer  " || { echo "the changelog does not name $maintainer"; exit 1; }
lint "$maintained"
rm -rf "$work"
trap - EXIT
echo "lintian: nothing to report with maintainer $maintainer"

# The round trip changes the machine only while it runs: a package of this name installed before
# would not be put back, so it is not touched.
if dpkg -s lodrane >/dev/null 2>&1; then
  echo "a lodrane package is installed already; remove it to run the package round trip"
  exit 1
fi
trap 'dpkg -r lodrane >/dev/null 2>&1 || true' EXIT
# rompic links libspng, which the package must name among its dependencies.
dpkg-deb --field "$deb" Depends | grep -q 'libspng0' || { echo "$deb does not depend on libspng0"; exit 1; }
dpkg -i "$deb"
[[ $(command -v lodrane) == /usr/bin/lodrane && $(command -v quorvin) == /usr/bin/quorvin ]]
bash man/check-examples.sh /usr/bin "${pages[@]}"
[[ $(command -v rompic) == /usr/bin/rompic ]]
rompic --version
for program in lodrane quorvin rompic; do
  page=$(man -w "$program")
  echo "man -w $program: $page"
  [[ $page == /usr/share/man/man1/$program.1.gz ]]
  [[ -z $(man --warnings "$program" 2>&1 >/dev/null) ]]
done
# bash-completion finds the installed completions where it looks for Debian's own.
completions=$(bash -c '. /usr/share/bash-completion/bash_completion
  for program in lodrane quorvin rompic; do __load_completion "$program" && complete -p "$program"; done')
echo "$completions"
[[ $completions == *"_lodrane lodrane"*"_lodrane quorvin"*"_rompic rompic" ]]
dpkg -r lodrane
trap - EXIT
if command -v lodrane >/dev/null || man -w lodrane >/dev/null 2>&1 || dpkg -s lodrane >/dev/null 2>&1; then
  echo "dpkg -r left the package behind"
  exit 1
fi
echo "package: round trip done in $((SECONDS - start)) s"
