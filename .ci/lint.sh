#!/usr/bin/env bash
# Static checks: the tree must be clang-format clean, and clang-tidy (.clang-tidy) and cppcheck
# must report nothing on the programs, the tests and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
# The configuration below takes the tests and the fuzz targets with clang's fuzzer flags.
bash .ci/install.sh build test lint fuzz

sources=$(git ls-files '*.cc' '*.h')
echo "clang-format: $(echo "$sources" | wc -l) files"
clang-format --dry-run --Werror $sources

# No merge may leave its conflict markers behind, in code or in text.
if git grep -n -I -E '^(<<<<<<<|>>>>>>>) ' -- . ':!.ci/lint.sh'; then
  echo "conflict markers left by a merge" >&2
  exit 1
fi

# A test that cannot run here must say why and fail under CI=true (SKIP_OR_FAIL_IF in
# test/test.h), so no test skips through GTEST_SKIP directly.
if git grep -n 'GTEST_SKIP()' -- '*.cc' '*.h' | grep -v 'the skip of SKIP_OR_FAIL_IF'; then
  echo "tests skip through SKIP_OR_FAIL_IF (test/test.h), not GTEST_SKIP" >&2
  exit 1
fi

# A configuration that lists every source, fuzz targets included, with clang's flags; nothing is
# built.
cmake -S . -B build/lint -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DLODRANE_TESTS=ON -DLODRANE_FUZZ=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null

# Every source this configuration compiles, the programs, the tests and the fuzz targets (the
# Windows-only files are built by the Windows cross-compiler and checked there by the compiler).
compiled=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' build/lint/compile_commands.json | sort -u)
echo "clang-tidy: $(echo "$compiled" | wc -l) files"
echo "$compiled" | xargs -P "$(nproc)" -n 1 clang-tidy -p build/lint --quiet 2>/dev/null

# Left out of cppcheck's style checks: useStlAlgorithm (plain loops over bytes are the code's
# style); unusedStructMember (the tests' parameter structs are read through GetParam, which it
# does not follow); readdirCalled (readdir_r is deprecated; readdir is safe on a stream of one's
# own).
echo "cppcheck"
cppcheck --project=build/lint/compile_commands.json --library=googletest --library=posix \
  --enable=warning,style,performance,portability --std=c++17 --inline-suppr --quiet \
  --error-exitcode=1 -i build --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
  --suppress=unusedStructMember --suppress=readdirCalled
echo "static checks: clean; done in $((SECONDS - start)) s"
