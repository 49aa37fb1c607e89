# rompic, the picture maker and viewer: a library of its modules over libspng and the picture
# conversion, and the program. Linux only for now: Debian has no Windows build of libspng.
set(LODRANE_ROMPIC_BIN "")
set(LODRANE_ROMPIC_TARGET "")
if(LODRANE_ROMPIC)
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
  add_library(rompiclib STATIC rompic/png.cc rompic/reduce.cc rompic/picture.cc rompic/command.cc)
  target_include_directories(rompiclib PUBLIC rompic)
  target_link_libraries(rompiclib PUBLIC _merge ${LODRANE_SPNG} ZLIB::ZLIB)
  target_compile_definitions(rompiclib PRIVATE LODRANE_VERSION="${PROJECT_VERSION}"
                                                LODRANE_COPYRIGHT="${LODRANE_COPYRIGHT}")
  add_executable(rompic rompic/main.cc)
  target_link_libraries(rompic PRIVATE rompiclib)
  set(LODRANE_ROMPIC_BIN $<TARGET_FILE:rompic>)
  set(LODRANE_ROMPIC_TARGET rompic)
endif()
