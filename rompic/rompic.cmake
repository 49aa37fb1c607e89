# rompic, the picture maker and viewer: a library of its modules over libspng and the picture
# conversion, and the program. On Linux it links the system's libspng; with LODRANE_SPNG_SOURCE
# (the Windows build, for which Debian has no libspng) it compiles libspng from that source
# package and links it and zlib statically.
set(LODRANE_ROMPIC_BIN "")
set(LODRANE_ROMPIC_TARGET "")
set(LODRANE_SPNG_SOURCE "" CACHE PATH
    "libspng's unpacked Debian source package, to compile libspng from instead of using the system's")
if(LODRANE_ROMPIC AND LODRANE_SPNG_SOURCE)
  if(NOT EXISTS ${LODRANE_SPNG_SOURCE}/spng/spng.c)
    message(FATAL_ERROR "LODRANE_SPNG_SOURCE=${LODRANE_SPNG_SOURCE} holds no spng/spng.c: "
                        "bash .ci/install.sh windows fetches libspng's source package there, or "
                        "configure with -DLODRANE_ROMPIC=OFF to build without rompic")
  endif()
  enable_language(C)
  # The static zlib, for libspng and for rompic's own chunk checks, by its file name: a plain
  # search for z finds the import library first, which would make the program need zlib1.dll.
  find_path(LODRANE_ZLIB_INCLUDE zlib.h)
  find_library(LODRANE_ZLIB NAMES libz.a)
  if(NOT LODRANE_ZLIB OR NOT LODRANE_ZLIB_INCLUDE)
    message(FATAL_ERROR "rompic's libspng needs a static zlib (libz.a and zlib.h), which was not "
                        "found: install the Debian package libz-mingw-w64-dev")
  endif()
  # Built as Debian builds it: C99, without the architecture-specific paths (enable_opt=false).
  # Its warnings are not ours to fix: they are off for it alone, ours stay errors.
  add_library(spng STATIC ${LODRANE_SPNG_SOURCE}/spng/spng.c)
  set_target_properties(spng PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF COMPILE_WARNING_AS_ERROR OFF)
  target_compile_options(spng PRIVATE -w)
  target_compile_definitions(spng PUBLIC SPNG_STATIC PRIVATE SPNG_DISABLE_OPT)
  target_include_directories(spng SYSTEM PUBLIC ${LODRANE_SPNG_SOURCE}/spng)
  target_include_directories(spng SYSTEM PUBLIC ${LODRANE_ZLIB_INCLUDE})
  target_link_libraries(spng PUBLIC ${LODRANE_ZLIB})
  set(LODRANE_SPNG spng)
  # libspng's licence asks for its notice to go with the program: the source package's copyright
  # file goes beside it. zlib's asks that only of its source.
  include(GNUInstallDirs)
  install(FILES ${LODRANE_SPNG_SOURCE}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME LICENSE-libspng.txt)
  file(STRINGS ${LODRANE_SPNG_SOURCE}/debian/changelog LODRANE_SPNG_CHANGELOG LIMIT_COUNT 1)
  message(STATUS "rompic: libspng compiled from ${LODRANE_SPNG_SOURCE} (${LODRANE_SPNG_CHANGELOG})")
elseif(LODRANE_ROMPIC AND WIN32)
  message(FATAL_ERROR "rompic's Windows build compiles libspng from Debian's source package: "
                      "bash .ci/install.sh windows fetches it into build/deps/libspng, which the "
                      "windows preset names as LODRANE_SPNG_SOURCE; or configure with "
                      "-DLODRANE_ROMPIC=OFF to build without rompic")
elseif(LODRANE_ROMPIC)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(SPNG QUIET IMPORTED_TARGET spng)
  endif()
  if(SPNG_FOUND)
    set(LODRANE_SPNG PkgConfig::SPNG)
  else()
    find_path(LODRANE_SPNG_INCLUDE spng.h)
    find_library(LODRANE_SPNG NAMES spng)
    if(NOT LODRANE_SPNG OR NOT LODRANE_SPNG_INCLUDE)
      message(FATAL_ERROR "rompic needs libspng, which was not found: install the Debian package "
                          "libspng-dev (apt-get install libspng-dev), or configure with "
                          "-DLODRANE_ROMPIC=OFF to build without rompic")
    endif()
    include_directories(${LODRANE_SPNG_INCLUDE})
  endif()
  # zlib (which libspng-dev brings) gives the CRC that the PNG reader checks each chunk with.
  find_package(ZLIB REQUIRED)
  set(LODRANE_ZLIB ZLIB::ZLIB)
endif()
if(LODRANE_ROMPIC)
  add_library(rompiclib STATIC rompic/pnginput.cc rompic/pngchunks.cc rompic/pngread.cc
                               rompic/pngwrite.cc rompic/reduce.cc rompic/picture.cc
                               rompic/pixels.cc rompic/convert.cc rompic/find.cc
                               rompic/palettefile.cc rompic/usage.cc rompic/options.cc
                               rompic/files.cc rompic/verbs_picture.cc rompic/verbs_peek.cc
                               rompic/verbs_find.cc rompic/verbs_palette.cc rompic/command.cc
                               $<IF:$<PLATFORM_ID:Windows>,rompic/platform_win.cc,rompic/platform.cc>)
  target_include_directories(rompiclib PUBLIC rompic)
  target_link_libraries(rompiclib PUBLIC _merge ${LODRANE_SPNG} ${LODRANE_ZLIB})
  target_compile_definitions(rompiclib PRIVATE LODRANE_VERSION="${PROJECT_VERSION}"
                                                LODRANE_COPYRIGHT="${LODRANE_COPYRIGHT}")
  add_executable(rompic rompic/main.cc)
  target_link_libraries(rompic PRIVATE rompiclib)
  # The C++ runtime linked in, as lodrane's and quorvin's: binding the shared runtime's symbols
  # took half of a run's start.
  if(NOT WIN32 AND NOT LODRANE_SANITIZE)
    target_link_options(rompic PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  set(LODRANE_ROMPIC_BIN $<TARGET_FILE:rompic>)
  set(LODRANE_ROMPIC_TARGET rompic)
endif()
