# The Windows build: the programs carry a manifest that makes UTF-8 their code page, and are linked
# statically so that they run without any DLL beside them. The Windows whole-file source is chosen
# for the _merge library in the root CMakeLists.txt; the tests under Wine are in test/.
if(WIN32)
  enable_language(RC)
  set(LODRANE_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/utf8.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/utf8.rc.in ${CMAKE_CURRENT_BINARY_DIR}/utf8.rc @ONLY)
  foreach(program lodrane quorvin ${LODRANE_ROMPIC_TARGET})
    target_sources(${program} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/utf8.rc)
    target_link_options(${program} PRIVATE -static)
  endforeach()
  # A test helper that holds a file open while it runs a program.
  add_executable(holdopen test/holdopen_win.cc)
  target_link_libraries(holdopen PRIVATE shell32)
  target_link_options(holdopen PRIVATE -static)
  # A test helper that presses Ctrl-C on a program's console while it writes a given file.
  add_executable(pressctrlc test/pressctrlc_win.cc)
  target_link_libraries(pressctrlc PRIVATE shell32)
  target_link_options(pressctrlc PRIVATE -static)
endif()
