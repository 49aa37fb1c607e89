# Installation in the usual places and the packages CPack makes from it: a Debian package and a
# .tar.gz, or a .zip for the Windows build.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)

install(TARGETS lodrane quorvin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET rompic)
  install(TARGETS rompic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The pages the README links to, and the sample images they show, kept beside it as in the source
# tree so that every link holds where they are installed.
install(DIRECTORY doc/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc FILES_MATCHING PATTERN "*.md")
install(DIRECTORY sample/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/sample FILES_MATCHING PATTERN "*.png")
if(WIN32)
  # The README, the licence and the changes, as they are in the source tree.
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Every program has mingw-w64's C runtime start-up and support code and its POSIX threads
  # library (for the C++ runtime's threads) linked in, whose licences ask for their notices to go
  # with the programs: Debian's copyright file of the package they come from holds them all. The
  # C++ runtime and libgcc need none (GCC's runtime library exception).
  find_file(LODRANE_MINGW_COPYRIGHT copyright PATHS /usr/share/doc/mingw-w64-x86-64-dev
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT LODRANE_MINGW_COPYRIGHT)
    message(FATAL_ERROR "mingw-w64's licence text was not found: install the Debian package "
                        "mingw-w64-x86-64-dev")
  endif()
  install(FILES ${LODRANE_MINGW_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME LICENSE-mingw-w64.txt)
else()
  # The licence as the copyright file and the changes as changelog.gz, where Debian has them (a
  # second licence file beside the copyright file is what Debian does not want); the README's
  # links to LICENSE and CHANGELOG.md lead to those, under the names they are installed by.
  install(FILES ${LODRANE_DEBIAN_DIR}/copyright ${LODRANE_DEBIAN_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  file(READ ${CMAKE_SOURCE_DIR}/README.md LODRANE_README)
  string(REPLACE "](LICENSE)" "](copyright)" LODRANE_README "${LODRANE_README}")
  string(REPLACE "](CHANGELOG.md)" "](changelog.gz)" LODRANE_README "${LODRANE_README}")
  file(WRITE ${CMAKE_BINARY_DIR}/installed/README.md.new "${LODRANE_README}")
  # Written again only when it changed, and made again when the README does.
  configure_file(${CMAKE_BINARY_DIR}/installed/README.md.new ${CMAKE_BINARY_DIR}/installed/README.md
                 COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
  install(FILES ${CMAKE_BINARY_DIR}/installed/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Manual pages go in compressed, as Debian has them.
  set(LODRANE_PAGE_NAMES lodrane.1 quorvin.1)
  if(TARGET rompic)
    list(APPEND LODRANE_PAGE_NAMES rompic.1)
  endif()
  foreach(page ${LODRANE_PAGE_NAMES})
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${LODRANE_GZIP} -9nc ${CMAKE_SOURCE_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
      DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}
      VERBATIM)
    list(APPEND LODRANE_PAGES ${CMAKE_BINARY_DIR}/man/${page}.gz)
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${LODRANE_PAGES})
  install(FILES ${LODRANE_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Bash completion, where bash-completion looks for a command's completion the first time it is
  # needed: a file named after the command, lodrane's serving quorvin too.
  set(LODRANE_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES completion/lodrane DESTINATION ${LODRANE_COMPLETIONS})
  install(FILES completion/lodrane DESTINATION ${LODRANE_COMPLETIONS} RENAME quorvin)
  if(TARGET rompic)
    install(FILES completion/rompic DESTINATION ${LODRANE_COMPLETIONS})
  endif()
endif()

set(CPACK_PACKAGE_NAME lodrane)
set(CPACK_PACKAGE_VENDOR "lodrane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "patch files and 16-colour pictures into ROM images")
# Lines of at most 80 columns, as Debian wants them, with the blank CPack puts before each.
set(CPACK_PACKAGE_DESCRIPTION "\
lodrane lays a file's bytes into a ROM image as byte-exchanged 16-bit words at
a hexadecimal offset; quorvin converts a 16-colour picture file into colour
words and packed pixels and lays that in the same way; rompic makes such
picture files from PNG images and shows them, and the pictures inside ROM
images, as PNG. lodrane and quorvin rewrite the ROM image atomically at its
own length, and leave it as it was on every failure.")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
# Read by cpack before each package: the time stamp of every file in it (SOURCE_DATE_EPOCH).
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake.in
               ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack-modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack-modes.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_CONTACT "${LODRANE_MAINTAINER}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
