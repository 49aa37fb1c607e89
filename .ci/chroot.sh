#!/usr/bin/env bash
# The bare-machine check: a minimal Debian of this machine's own release (mmdebstrap, minbase,
# this machine's apt sources) with nothing else installed, a clone of the project's committed
# state inside it, and there, as root with CI=true, the README's set-up commands as the README
# writes them (read from its Set-up section, so that the text and the check cannot drift), with
# the install checked right after the sample set-up (.ci/install-check.sh), and the test set-up's
# last line after it.
# With `full`, `.ci/run` runs inside the chroot instead (without this check again).
#
# The chroot gets a real /proc, /sys, /dev (loop devices included), /dev/pts and a tmpfs
# /dev/shm. They are mounted in a mount namespace of this script's own, so they vanish with it on
# every exit, a kill included, and never reach the machine's own mounts. Downloaded packages are
# kept in CHROOT_CACHE (default /var/cache/lodrane-chroot) for the next run.
# Usage: chroot.sh [full]
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --inside ]]; then
  # In the mount namespace: make the chroot, mount what the tests need, run the commands.
  root=$2 cache=$3
  shift 3
  . /etc/os-release
  sources=()
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    if [[ -f $list ]] && grep -q '^[^#[:space:]]' "$list"; then
      sources+=("$list")
    fi
  done
  step=$SECONDS
  # The packages mmdebstrap downloads, and later those the commands install, go to the cache.
  mmdebstrap --mode=root --variant=minbase --skip=essential/unlink,cleanup/apt \
    --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\" && mount --bind '$cache' \"\$1/var/cache/apt/archives\"" \
    "$VERSION_CODENAME" "$root" "${sources[@]}" 2>&1 | tail -n 3
  echo "chroot: minimal $VERSION_CODENAME made in $((SECONDS - step)) s"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  git clone -q --no-hardlinks "$PWD" "$root/root/lodrane"
  for command in "$@"; do
    echo "chroot: # $command"
    step=$SECONDS
    if ! chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI=true LODRANE_CHROOT_CHECK=0 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -euc "cd /root/lodrane && $command" </dev/null; then
      echo "chroot: \`$command\` failed after $((SECONDS - step)) s on a bare $VERSION_CODENAME" >&2
      exit 1
    fi
    echo "chroot: \`$command\` passed in $((SECONDS - step)) s"
  done
  exit 0
fi

start=$SECONDS
bash .ci/install.sh chroot
if [[ ${1:-} == full ]]; then
  commands=("bash .ci/run")
else
  # The first sh block of the README's Set-up section, one command a line.
  mapfile -t commands < <(sed -n '/^## Set-up/,/^## /p' README.md |
    awk '/^```sh$/ { inside = 1; next } /^```$/ && inside { exit } inside && NF')
  if ((${#commands[@]} != 2)); then
    echo "chroot: the README's Set-up section should open with a block of two commands" >&2
    exit 1
  fi
  # Right after the sample set-up, the install from what it built; after the test set-up, its last
  # line, which must suggest installing the release build, never the test build.
  release="setup: the programs are in /root/lodrane/build/release; "
  commands=("${commands[0]}" "bash .ci/install-check.sh ."
    "set -o pipefail; ${commands[1]%%#*} 2>&1 | tee /root/setup-test.log"
    "[[ \$(tail -n 1 /root/setup-test.log) == '$release'* ]] ||
       { echo 'the test set-up does not end by suggesting the release build'; exit 1; }")
fi

cache=${CHROOT_CACHE:-/var/cache/lodrane-chroot}
mkdir -p "$cache"
root=$(mktemp -d "${TMPDIR:-/var/tmp}/lodrane-chroot.XXXXXX")
# Nothing is mounted here outside the namespace, so the removal cannot reach into /dev or /sys.
trap 'rm -rf --one-file-system "$root"' EXIT
unshare --mount --propagation private bash "$0" --inside "$root" "$cache" "${commands[@]}"
echo "chroot: done in $((SECONDS - start)) s"
