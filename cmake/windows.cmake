# The Windows build: the programs carry a manifest that makes UTF-8 their code page, and are linked
# statically so that they run without any DLL beside them. The Windows whole-file source is chosen
# for the _merge library in the root CMakeLists.txt.
if(WIN32)
  enable_language(RC)
  set(LODRANE_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/utf8.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/utf8.rc.in ${CMAKE_CURRENT_BINARY_DIR}/utf8.rc @ONLY)
  foreach(program lodrane quorvin)
    target_sources(${program} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/utf8.rc)
    target_link_options(${program} PRIVATE -static)
  endforeach()
  # A test helper that holds a file open while it runs a program.
  add_executable(holdopen test/holdopen_win.cc)
  target_link_libraries(holdopen PRIVATE shell32)
  target_link_options(holdopen PRIVATE -static)
endif()

# The end-to-end tests once more, against the Windows programs in LODRANE_WINDOWS_DIR run under
# Wine: test/wine-run.sh checks that every line end is CR LF and folds it to LF before the tests
# compare. The tests that trace or fail system calls, or change the user, stay with the native run.
set(LODRANE_WINDOWS_DIR "" CACHE PATH "Folder with lodrane.exe and quorvin.exe to test under Wine")
if(LODRANE_TESTS AND LODRANE_WINDOWS_DIR)
  foreach(program lodrane quorvin)
    set(LODRANE_EXE ${LODRANE_WINDOWS_DIR}/${program}.exe)
    set(LODRANE_WINE_RUN ${CMAKE_SOURCE_DIR}/test/wine-run.sh)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-launcher.in ${CMAKE_BINARY_DIR}/wine/${program}
                   @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  add_executable(e2e_wine_tests lodrane/lodrane_test.cc lodrane/lodrane_windows_test.cc
                                quorvin/quorvin_test.cc)
  target_link_libraries(e2e_wine_tests PRIVATE testsupport GTest::gtest_main)
  target_compile_definitions(e2e_wine_tests PRIVATE
    LODRANE_BIN="${CMAKE_BINARY_DIR}/wine/lodrane" QUORVIN_BIN="${CMAKE_BINARY_DIR}/wine/quorvin"
    WINE_RUN="${CMAKE_SOURCE_DIR}/test/wine-run.sh" LODRANE_EXE="${LODRANE_WINDOWS_DIR}/lodrane.exe"
    HOLDOPEN_EXE="${LODRANE_WINDOWS_DIR}/holdopen.exe")
  gtest_discover_tests(e2e_wine_tests
    TEST_PREFIX "wine."
    TEST_FILTER "-LodraneFaultTest.Failed*:LodraneFaultTest.ImageChanged*:*UserMayNotWrite*:QuorvinTest.FailedRewrite*"
    DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
