#!/usr/bin/env bash
# Installs, with Debian's packages, what the named purposes need and this machine lacks, and says
# what it installs: as root directly, else through sudo; never the packages a package merely
# recommends. Every .ci script and ./setup.sh call it; this is the one list of the packages.
# Usage: install.sh GROUP...   (build test lint fuzz package windows bench chroot)
set -euo pipefail

# The packages of each purpose. A purpose lists only what it adds to those it is used with:
# every script that builds also asks for build, and test is what the test programs need beyond it.
declare -A groups=(
  # The programs and the sample: compiler, CMake, Ninja, and libspng (found through pkg-config)
  # for rompic.
  [build]="g++ cmake ninja-build pkgconf libspng-dev"
  # The test programs: GoogleTest; strace for fault injection and kills at a system call;
  # setpriv, losetup and mount (util-linux) for another user and loop devices; access control
  # lists and extended attributes (acl, attr); the XFS and ext4 tools for loop-mounted file systems;
  # FUSE (its library and headers, and fusermount3) for the file system that forgets what was not
  # flushed.
  [test]="libgtest-dev strace util-linux acl attr xfsprogs e2fsprogs fuse3 libfuse3-dev"
  # The static checks: the tree comes from git; clang for the configuration they analyse (which
  # also takes the fuzz group, for the fuzz targets' flags).
  [lint]="git clang clang-format clang-tidy cppcheck"
  # The libFuzzer targets: clang and its sanitizer and fuzzer runtimes (only recommended by clang).
  [fuzz]="clang libclang-rt-dev"
  # The Debian package and the manual pages: CPack reads the programs with file and their library
  # dependencies with dpkg-shlibdeps; the pages are checked with groff and man.
  [package]="file dpkg-dev groff-base man-db"
  # The Windows build and its tests under Wine.
  [windows]="g++-mingw-w64-x86-64-posix wine wine64"
  # The benchmark programs and the whole-run timing script: Google Benchmark, GNU time, and
  # pngquant, the yardstick of rompic's colour reduction.
  [bench]="libbenchmark-dev time pngquant"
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

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  if [[ $status != installed && " ${missing[*]} " != *" $package "* ]]; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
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
