# Hardening: the libFuzzer targets (fuzz/, with LODRANE_FUZZ) and the end-to-end tests of kills
# mid-rewrite and of hostile command lines (with the tests).
option(LODRANE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(LODRANE_FUZZ)
  add_subdirectory(fuzz)
endif()

if(LODRANE_TESTS)
  add_program_tests(hardening_tests test/crash_test.cc test/badinput_test.cc test/rewrite_test.cc)
  # The other user of the race tests: swaps two directory entries in a loop.
  add_executable(exchange test/exchange.cc)
  target_compile_definitions(hardening_tests PRIVATE EXCHANGE_BIN="$<TARGET_FILE:exchange>")
  add_dependencies(hardening_tests exchange)
endif()
