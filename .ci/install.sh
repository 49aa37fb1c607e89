#!/usr/bin/env bash
# Installs, with Debian's packages, what the named purposes need and this machine lacks, and says
# what it installs: as root directly, else through sudo; never the packages a package merely
# recommends. Every .ci script and ./setup.sh call it; this is the one list of the packages.
# The windows group also fetches libspng's Debian source package into build/deps/libspng (see
# fetch_libspng below), since Debian has no Windows build of it.
# Usage: install.sh GROUP...   (build test lint fuzz package windows bench chroot)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The packages of each purpose. A purpose lists only what it adds to those it is used with:
# every script that builds also asks for build, and test is what the test programs need beyond it.
declare -A groups=(
  # The programs and the sample: compiler, CMake, Ninja, and libspng (found through pkg-config)
  # for rompic.
  [build]="g++ cmake ninja-build pkgconf libspng-dev"
  # The test programs: GoogleTest; strace for fault injection and kills at a system call;
  # setpriv, losetup and mount (util-linux) for another user and loop devices; access control
  # lists and extended attributes (acl, attr); the XFS and ext4 tools for loop-mounted file systems;
  # bash-completion, whose loader the tests of the programs' completions run; FUSE (its library
  # and headers, and fusermount3) for the file system that forgets what was not flushed; make, which
  # runs the README's Makefile recipe.
  [test]="libgtest-dev strace util-linux acl attr xfsprogs e2fsprogs bash-completion fuse3 libfuse3-dev make"
  # The static checks: the tree comes from git; clang for the configuration they analyse (which
  # also takes the fuzz group, for the fuzz targets' flags).
  [lint]="git clang clang-format clang-tidy cppcheck"
  # The libFuzzer targets: clang and its sanitizer and fuzzer runtimes (only recommended by clang).
  [fuzz]="clang libclang-rt-dev"
  # The Debian package and the manual pages: CPack reads the programs with file and their library
  # dependencies with dpkg-shlibdeps; the pages are checked with groff and man, the installed
  # completions with bash-completion's loader, the package with lintian; git clones the tree twice
  # to check that two builds make the same packages (and gives them the last commit's time).
  [package]="file dpkg-dev groff-base man-db bash-completion lintian git"
  # The Windows build and its tests under Wine: the cross-compiler, a Windows zlib to link
  # statically, dpkg-source to unpack libspng's source package, and Wine; git clones the tree
  # twice to check that two builds make the same .zip.
  [windows]="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev wine wine64 git"
  # The benchmark programs and the whole-run timing script: Google Benchmark, GNU time;
  # pngquant and imagemagick, the yardsticks of rompic's colour reduction, and the real images it
  # is measured on (a wallpaper, game art, a logo and icons).
  [bench]="libbenchmark-dev time pngquant imagemagick lomiri-wallpapers biniax2-data atomix-data"
  # The bare-machine check: a minimal Debian in a directory, and git to clone the project into it.
  [chroot]="mmdebstrap git"
)

if (($# == 0)); then
  echo "usage: $0 GROUP...   (${!groups[*]})" >&2
  exit 2
fi
wanted=()
for group in "$@"; do
  if [[ -z ${groups[$group]+set} ]]; then
    echo "install.sh: no such group: $group (${!groups[*]})" >&2
    exit 2
  fi
  read -ra names <<<"${groups[$group]}"
  wanted+=("${names[@]}")
done

# Fetches libspng's source package, the version of the machine's libspng-dev where it has one,
# into build/deps/libspng, unless it is there. The machine's apt lists may have no source entries:
# a source list made from its binary entries, with lists of its own, serves this one call and
# leaves the machine's lists and caches alone. The source is unpacked beside the target and moved
# into place whole, so that a failed fetch leaves nothing half made.
fetch_libspng() {
  local dest=$root/build/deps/libspng work version have start=$SECONDS
  version=$(dpkg-query -W -f='${source:Version}' libspng-dev 2>/dev/null || true)
  if [[ -f $dest/spng/spng.c && -f $dest/debian/copyright ]]; then
    have=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$dest/debian/changelog")
    if [[ -z $version || $have == "$version" ]]; then
      return 0
    fi
  fi
  mkdir -p "$root/build/deps"
  work=$(mktemp -d "$root/build/deps/.fetch.XXXXXX")
  mkdir -p "$work/parts" "$work/lists/partial" "$work/src"
  local file n=0
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    sed 's/^Types:.*/Types: deb-src/' "$file" >"$work/parts/$((n++)).sources"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >"$work/parts/$((n++)).list"
  done
  local apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
    -o "Dir::State::Lists=$work/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
  if ! { "${apt[@]}" update && (cd "$work/src" && "${apt[@]}" source "libspng${version:+=$version}"); } \
    >"$work/log" 2>&1; then
    cat "$work/log" >&2
    rm -rf "$work"
    echo "install.sh: apt-get source libspng${version:+=$version} failed" >&2
    exit 1
  fi
  local unpacked=("$work"/src/libspng-*/)
  if [[ ! -f ${unpacked[0]}spng/spng.c ]]; then
    rm -rf "$work"
    echo "install.sh: libspng's source package holds no spng/spng.c" >&2
    exit 1
  fi
  rm -rf "$dest"
  mv "${unpacked[0]}" "$dest"
  rm -rf "$work"
  echo "fetched libspng's source package${version:+ $version} into build/deps/libspng in $((SECONDS - start)) s"
}

install_missing() {
  missing=()
  for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [[ $status != installed && " ${missing[*]} " != *" $package "* ]]; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi

  if ((EUID == 0)); then
    as_root=()
  elif command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    echo "install.sh: these Debian packages are missing: ${missing[*]}" >&2
    echo "install.sh: run this as root, or install sudo, to have them installed" >&2
    exit 1
  fi
  echo "installing for $*: ${missing[*]}${as_root:+ (through sudo)}"
  # apt's own output goes to a log, shown only when it fails.
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  start=$SECONDS
  if ! { "${as_root[@]}" apt-get update -q &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "install.sh: apt-get could not install ${missing[*]}" >&2
    exit 1
  fi
  echo "installed $(grep -c '^Setting up ' "$log") packages (those and what they need) in $((SECONDS - start)) s"
}

install_missing "$@"
if [[ " $* " == *" windows "* ]]; then
  fetch_libspng
fi
