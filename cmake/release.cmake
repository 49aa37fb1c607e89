# What a release carries beside the programs, made when CMake configures from the files it comes
# from: the copyright file, in Debian's machine-readable format, from LICENSE; the changelog, in
# Debian's format, from CHANGELOG.md, compressed as Debian has it (gzip -9n: no name and no time
# stamp in it); the Debian package's maintainer; and the newest release's date, the time stamp the
# packages fall back on where there is no commit to take it from (cmake/cpack-project.cmake.in).

# The maintainer stands in the package's Maintainer field and in its changelog. The default is a
# placeholder (lintian reports its address as bogus-mail-host): whoever publishes a package sets a
# real one, e.g. -DLODRANE_MAINTAINER="Ann Example <ann@example.org>".
set(LODRANE_MAINTAINER "lodrane developers <lodrane@invalid>"
    CACHE STRING "Maintainer of the Debian package, as NAME <ADDRESS>")
if(NOT LODRANE_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "LODRANE_MAINTAINER must read NAME <ADDRESS>, not \"${LODRANE_MAINTAINER}\"")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
set(LODRANE_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${LODRANE_DEBIAN_DIR})
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/CHANGELOG.md)

# The copyright file: the holder and year from LICENSE's copyright line, and the licence's text
# after it, each line indented by a blank and an empty line written as " .".
string(REGEX REPLACE "^Copyright \\(c\\) " "" LODRANE_COPYRIGHT_HOLDER "${LODRANE_COPYRIGHT}")
lodrane_lines(${CMAKE_SOURCE_DIR}/LICENSE LicenseLines)
set(LicenseText "")
set(AfterCopyright OFF)
foreach(Line IN LISTS LicenseLines)
  if(AfterCopyright)
    lodrane_unmask(Line)
    if(Line STREQUAL "")
      string(APPEND LicenseText "\n .")
    else()
      string(APPEND LicenseText "\n ${Line}")
    endif()
  elseif(Line MATCHES "^Copyright ")
    set(AfterCopyright ON)
  endif()
endforeach()
string(REGEX REPLACE "^\n \\.\n" "\n" LicenseText "${LicenseText}")
file(WRITE ${LODRANE_DEBIAN_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${LODRANE_COPYRIGHT_HOLDER}\n"
  "License: Expat${LicenseText}\n")

# The changelog (cmake/changelog.cmake), newest release first.
lodrane_changelog(${CMAKE_SOURCE_DIR}/CHANGELOG.md ${PROJECT_NAME} ${PROJECT_VERSION}
                  "${LODRANE_MAINTAINER}" Changelog LODRANE_CHANGELOG_EPOCH)
file(WRITE ${LODRANE_DEBIAN_DIR}/changelog "${Changelog}")
if(NOT WIN32)
  find_program(LODRANE_GZIP gzip REQUIRED)
  execute_process(COMMAND ${LODRANE_GZIP} -9nc ${LODRANE_DEBIAN_DIR}/changelog
                  OUTPUT_FILE ${LODRANE_DEBIAN_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
endif()
