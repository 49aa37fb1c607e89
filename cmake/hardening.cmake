# Hardening: the libFuzzer targets (fuzz/, with LODRANE_FUZZ) and the end-to-end tests of kills
# mid-rewrite and of hostile command lines (with the tests).
option(LODRANE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(LODRANE_FUZZ)
  add_subdirectory(fuzz)
endif()

if(LODRANE_TESTS)
  add_executable(hardening_tests test/crash_test.cc test/badinput_test.cc)
  target_link_libraries(hardening_tests PRIVATE testsupport GTest::gtest_main)
  target_compile_definitions(hardening_tests PRIVATE
    LODRANE_BIN="$<TARGET_FILE:lodrane>" QUORVIN_BIN="$<TARGET_FILE:quorvin>")
  add_dependencies(hardening_tests lodrane quorvin)
  gtest_discover_tests(hardening_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
