# Keeps the packager's umask out of the packages. cpack runs this twice for each package: before it
# packs the files it has installed into its staging directory (CPACK_PRE_BUILD_SCRIPTS), and after
# it has made the package, before it copies it out and sums it (CPACK_POST_BUILD_SCRIPTS, which
# sets CPACK_PACKAGE_FILES).
if(NOT DEFINED CPACK_PACKAGE_FILES)
  # Every staged directory gets the usual permissions: the install makes them under the umask
  # (0700 under a umask of 077, a directory in /usr/share/doc that only root could read).
  file(CHMOD_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" DIRECTORY_PERMISSIONS OWNER_READ
       OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  return()
endif()

# CPack gives the three members of a .deb's ar archive (debian-binary, control.tar.gz, data.tar.gz)
# the permissions its own files got under the umask; each member's header gets 100644 instead, as
# dpkg-deb writes it. An ar member's header is 60 bytes: the name (16), time (12), owner (6),
# group (6), mode in octal (8) and size (10); the data follows, padded to an even length.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" length)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package}: not an ar archive")
  endif()
  set(header 8)
  while(header LESS length)
    file(READ "${package}" fields OFFSET ${header} LIMIT 60)
    string(SUBSTRING "${fields}" 40 8 mode)
    string(SUBSTRING "${fields}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT mode MATCHES "^100[0-7][0-7][0-7]  $" OR NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at ${header}")
    endif()
    if(NOT mode STREQUAL "100644  ")
      math(EXPR at "${header} + 40")
      execute_process(
        COMMAND sh -c "printf 100644 | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none"
                sh "${package}" ${at}
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    math(EXPR header "${header} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
