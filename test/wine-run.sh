#!/usr/bin/env bash
# Runs a Windows program under Wine as the end-to-end tests run a native one: its exit status
# passes through, and its standard output and standard error come out with each CR LF folded to
# LF, after a check that every line end it wrote on either is CR LF (a bare LF or CR is reported
# and gives status 99). Standard error comes out first.
# Usage: wine-run.sh PROGRAM.exe ARGUMENTS...
# Wine's own start-up messages are turned off; WINEPREFIX is taken from the environment.
set -u
export WINEDEBUG=-all
# Wine maps arguments and Unix file names through the locale's character set; the tests' names
# are UTF-8.
export LC_ALL=C.UTF-8
out=$(mktemp "${TMPDIR:-/tmp}/lodrane-wine.XXXXXX") || exit 98
err=$(mktemp "${TMPDIR:-/tmp}/lodrane-wine.XXXXXX") || exit 98
trap 'rm -f "$out" "$err"' EXIT
# Both outputs go to files: services that Wine starts along with the program inherit them and
# would hold a pipe open long after the program has ended.
# Address randomization is off for Wine (setarch -R): Wine's 64-bit loader needs the page at
# 0x7ffe0000 for the data it shares with every process, and when the kernel's random layout has
# put the start of the heap there, it ends with status 1 before the program starts, saying
# nothing unless its error channel is on ("failed to map the shared user data: c0000018"). Here
# that was one start in about 4000; with the fixed layout, none in 12,000.
setarch "$(uname -m)" -R wine "$@" >"$out" 2>"$err"
status=$?
for file in "$err" "$out"; do
  if perl -0777 -ne 'exit(/\r(?!\n)|(?<!\r)\n/ ? 0 : 1)' "$file"; then
    what=output
    [[ $file == "$err" ]] && what=error
    echo "wine-run.sh: a line end is not CR LF in the standard $what of $*" >&2
    status=99
  fi
done
perl -0777 -pe 's/\r\n/\n/g' "$err" >&2
perl -0777 -pe 's/\r\n/\n/g' "$out"
exit "$status"
