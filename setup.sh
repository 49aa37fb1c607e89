#!/usr/bin/env bash
# Set-up on a Debian machine (12 or later) in one command: installs, with Debian's packages, what
# the step needs and is missing (.ci/install.sh says what), then runs it, and says last where the
# programs are and how to install them.
#   ./setup.sh sample   build the programs and run them on the bundled sample
#   ./setup.sh test     build and run every test, then build the release programs to install
set -euo pipefail
cd "$(dirname "$0")"
# The last line each step prints: where the programs are, and how to install them from there.
built() {
  echo "setup: the programs are in $PWD/$1; to install them: sudo cmake --install $PWD/$1" \
    "(or, without sudo: --prefix \"\$HOME/.local\")"
}
case ${1:-} in
  sample)
    bash .ci/install.sh build
    cmake --workflow --preset sample
    built build/release
    ;;
  test)
    bash .ci/install.sh build test
    cmake --workflow --preset test
    # The test build's programs carry their debug information, several times their size: the
    # release build is the one to install, built here where it is missing or out of date.
    cmake --preset release >/dev/null
    cmake --build --preset release
    built build/release
    ;;
  *)
    echo "usage: $0 sample|test" >&2
    exit 2
    ;;
esac
