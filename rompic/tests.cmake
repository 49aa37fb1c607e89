# rompic's unit tests, and its end-to-end tests, which run rompic with quorvin.
add_executable(rompic_unit_tests rompic/testpng.cc rompic/png_test.cc rompic/reduce_test.cc
                                 rompic/picture_test.cc)
target_link_libraries(rompic_unit_tests PRIVATE rompiclib testsupport GTest::gtest_main)
gtest_discover_tests(rompic_unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

add_program_tests(rompic_tests rompic/testpng.cc rompic/command_test.cc)
target_link_libraries(rompic_tests PRIVATE rompiclib)
target_compile_definitions(rompic_tests PRIVATE ROMPIC_BIN="$<TARGET_FILE:rompic>")
add_dependencies(rompic_tests rompic)
