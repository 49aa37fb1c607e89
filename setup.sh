#!/usr/bin/env bash
# Set-up on a Debian machine (12 or later) in one command: installs, with Debian's packages, what
# the step needs and is missing (.ci/install.sh says what), then runs it.
#   ./setup.sh sample   build the programs and run them on the bundled sample
#   ./setup.sh test     build and run every test
set -euo pipefail
cd "$(dirname "$0")"
case ${1:-} in
  sample)
    bash .ci/install.sh build
    cmake --workflow --preset sample
    ;;
  test)
    bash .ci/install.sh build test
    cmake --workflow --preset test
    ;;
  *)
    echo "usage: $0 sample|test" >&2
    exit 2
    ;;
esac
