#!/usr/bin/env bash
# Negative controls of the power-cut tests: three faults in the order of the rewrite's flushes,
# each planted in a scratch build, must each make the power-cut tests fail. The scratch build is a
# copy of the tree in build/controls whose shared/wholefile.cc first includes a header that puts
# its own fsync and rename in place of the system's; the product itself is never changed.
#   no-directory-flush   a directory's fsync does nothing: after exit 0 the rename may be lost
#   no-file-flush        a regular file's fsync does nothing: the renamed file may be empty
#   rename-before-flush  a regular file's fsync waits for the next rename and is made after it
# Each control prints how many cut points (and cuts after exit 0) caught it; the script fails
# when a control is not caught, or when the tests did not run at all.
# Usage: powercut-controls.sh   (as root, with /dev/fuse, like the power-cut tests themselves)
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
bash .ci/install.sh build test

work=$PWD/build/controls
rm -rf "$work"
mkdir -p "$work/src"
tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$work/src"
wholefile=$work/src/shared/wholefile.cc
{
  echo '#include "planted.h"'
  cat "$wholefile"
} >"$work/wholefile.cc"
mv "$work/wholefile.cc" "$wholefile"

# What every planted header starts with: the system's declarations, before the names are taken.
preamble='#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

// True when `Fd` is open on a file of type `Type` (S_IFDIR, S_IFREG).
static inline bool PlantedIs(int Fd, mode_t Type) {
  struct stat St;
  return fstat(Fd, &St) == 0 && (St.st_mode & S_IFMT) == Type;
}'

declare -A faults=(
  [no-directory-flush]='
static inline int PlantedFsync(int Fd) { return PlantedIs(Fd, S_IFDIR) ? 0 : fsync(Fd); }
static inline int PlantedFdatasync(int Fd) { return PlantedIs(Fd, S_IFDIR) ? 0 : fdatasync(Fd); }
#define fsync PlantedFsync
#define fdatasync PlantedFdatasync'
  [no-file-flush]='
static inline int PlantedFsync(int Fd) { return PlantedIs(Fd, S_IFREG) ? 0 : fsync(Fd); }
static inline int PlantedFdatasync(int Fd) { return PlantedIs(Fd, S_IFREG) ? 0 : fdatasync(Fd); }
#define fsync PlantedFsync
#define fdatasync PlantedFdatasync'
  [rename-before-flush]='
static int PlantedLater = -1;  // the file whose flush waits for the next rename
static inline int PlantedFsync(int Fd) {
  if (!PlantedIs(Fd, S_IFREG)) return fsync(Fd);
  if (PlantedLater >= 0) close(PlantedLater);
  PlantedLater = dup(Fd);
  return 0;
}
static inline void PlantedFlushLater() {
  if (PlantedLater < 0) return;
  (void)fsync(PlantedLater);
  close(PlantedLater);
  PlantedLater = -1;
}
static inline int PlantedRenameat(int From, const char* Old, int To, const char* New) {
  const int Rc = renameat(From, Old, To, New);
  PlantedFlushLater();
  return Rc;
}
static inline int PlantedRenameat2(int From, const char* Old, int To, const char* New,
                                   unsigned Flags) {
  const int Rc = renameat2(From, Old, To, New, Flags);
  PlantedFlushLater();
  return Rc;
}
#define fsync PlantedFsync
#define fdatasync PlantedFsync
#define renameat PlantedRenameat
#define renameat2 PlantedRenameat2'
)

echo "#pragma once" >"$work/src/shared/planted.h"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLODRANE_TESTS=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF >/dev/null
failed=0
for fault in no-directory-flush no-file-flush rename-before-flush; do
  printf '#pragma once\n%s\n%s\n' "$preamble" "${faults[$fault]}" >"$work/src/shared/planted.h"
  cmake --build "$work/build" --target powercut_tests >"$work/$fault.build" 2>&1 ||
    {
      cat "$work/$fault.build" >&2
      echo "powercut-controls: the scratch build with $fault failed" >&2
      exit 1
    }
  # The tests in four shards side by side; the control fails when any shard passes nothing.
  status=0
  pids=()
  for shard in 0 1 2 3; do
    (cd "$work/build/test" && GTEST_TOTAL_SHARDS=4 GTEST_SHARD_INDEX=$shard \
      ./powercut_tests --gtest_filter='Runs/*') >"$work/$fault.$shard.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || status=1
  done
  log=$work/$fault.log
  cat "$work/$fault".[0-3].log >"$log"
  points=$(grep -o 'cut after each of [0-9]*' "$log" | awk '{ s += $5 } END { print s + 0 }')
  caught=$(grep -o '[0-9]* cut points failed' "$log" | awk '{ s += $1 } END { print s + 0 }')
  runs=$(grep -c 'cut points failed' "$log" || true)
  caughtruns=$(grep -o '[0-9]* cut points failed' "$log" | awk '$1 > 0 { c++ } END { print c + 0 }')
  exits=$(grep -c ': cut after exit 0:' "$log" || true)
  caughtexits=$(grep ': cut after exit 0:' "$log" | awk '$NF == "failed" && $(NF - 1) > 0 { c++ } END { print c + 0 }')
  echo "powercut-controls: $fault: $caught of $points cut points failed ($caughtruns of $runs runs);" \
    "$caughtexits of $exits runs cut after exit 0 failed"
  if ((runs == 0 || exits == 0)); then
    tail -n 30 "$log" >&2
    echo "powercut-controls: $fault: the power-cut tests did not run" >&2
    failed=1
  elif ((status == 0 || caught + caughtexits == 0)); then
    echo "powercut-controls: $fault was not caught (log: $log)" >&2
    failed=1
  fi
done
echo "powercut-controls: done in $((SECONDS - start)) s"
exit "$failed"
