#!/usr/bin/env bash
# Lints the manual pages, makes the Debian package and the .tar.gz, installs the package into this
# machine, runs the installed programs on the bundled sample (the pages' own examples), checks that
# man finds the installed pages, and removes the package again.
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
  bin/rompic share/man/man1/rompic.1.gz share/doc/lodrane/README.md; do
  [[ -f $prefix/$want ]] || { echo "cmake --install put no $want"; exit 1; }
done
[[ $(MANPATH=$prefix/share/man man -w lodrane) == "$prefix/share/man/man1/lodrane.1.gz" ]]
rm -rf "$prefix"
echo "cmake --install: programs, pages and README in place"
deb=$(ls build/release/lodrane_*.deb)
tgz=$(ls build/release/lodrane-*.tar.gz)
dpkg-deb --info "$deb"
debfiles=$(dpkg-deb --contents "$deb")
tgzfiles=$(tar -tzf "$tgz")
for want in bin/lodrane bin/quorvin share/man/man1/lodrane.1.gz share/man/man1/quorvin.1.gz \
  bin/rompic share/man/man1/rompic.1.gz share/bash-completion/completions/lodrane \
  share/bash-completion/completions/quorvin share/bash-completion/completions/rompic; do
  grep -q " \./usr/$want\$" <<<"$debfiles" || { echo "$deb lacks /usr/$want"; exit 1; }
  grep -q "/$want\$" <<<"$tgzfiles" || { echo "$tgz lacks $want"; exit 1; }
done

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
