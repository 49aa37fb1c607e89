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

set(LODRANE_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${LODRANE_DEBIAN_DIR})
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/CHANGELOG.md)

# Lines of a text file as a list: semicolons and square brackets, which a CMake list would take
# for its own, are held as the bytes 1, 2 and 3 (lodrane_unmask puts them back); empty lines stay.
function(lodrane_lines File Var)
  file(READ ${File} Text)
  string(ASCII 1 Semicolon)
  string(ASCII 2 Open)
  string(ASCII 3 Close)
  string(REPLACE ";" "${Semicolon}" Text "${Text}")
  string(REPLACE "[" "${Open}" Text "${Text}")
  string(REPLACE "]" "${Close}" Text "${Text}")
  string(REGEX REPLACE "\n$" "" Text "${Text}")
  string(REPLACE "\n" ";" Text "${Text}")
  set(${Var} "${Text}" PARENT_SCOPE)
endfunction()

function(lodrane_unmask Var)
  string(ASCII 1 Semicolon)
  string(ASCII 2 Open)
  string(ASCII 3 Close)
  string(REPLACE "${Semicolon}" ";" Text "${${Var}}")
  string(REPLACE "${Open}" "[" Text "${Text}")
  string(REPLACE "${Close}" "]" Text "${Text}")
  set(${Var} "${Text}" PARENT_SCOPE)
endfunction()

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

# Days since 1970-01-01 of a date in the Gregorian calendar (years from 1970 on).
function(lodrane_days Year Month Day Var)
  if(Month LESS_EQUAL 2)
    math(EXPR Year "${Year} - 1")
    math(EXPR Month "${Month} + 9")
  else()
    math(EXPR Month "${Month} - 3")
  endif()
  math(EXPR Days "${Year} * 365 + ${Year} / 4 - ${Year} / 100 + ${Year} / 400 \
                  + (153 * ${Month} + 2) / 5 + ${Day} - 1 - 719468")
  set(${Var} ${Days} PARENT_SCOPE)
endfunction()

# The changelog. A release in CHANGELOG.md is a heading "## VERSION (YYYY-MM-DD)" and a list whose
# items begin with "- " and go on over lines indented by two blanks; in Debian's format the items
# begin with "  * " and go on at four blanks, within 80 columns. The text above the first heading
# is the file's own introduction. The newest release must be the project's version, and the
# releases must come newest first.
lodrane_lines(${CMAKE_SOURCE_DIR}/CHANGELOG.md ChangelogLines)
set(Changelog "")
set(Trailer "")
set(LastVersion "")
set(InItem OFF)
set(LineNumber 0)
set(Where "${CMAKE_SOURCE_DIR}/CHANGELOG.md")
set(WeekDays Thu Fri Sat Sun Mon Tue Wed)
set(MonthNames Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
foreach(Line IN LISTS ChangelogLines)
  math(EXPR LineNumber "${LineNumber} + 1")
  lodrane_unmask(Line)
  set(Date "([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])")
  if(Line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(${Date}\\)$")
    set(Version ${CMAKE_MATCH_1})
    math(EXPR Year "${CMAKE_MATCH_2}")
    math(EXPR Month "${CMAKE_MATCH_3}")
    math(EXPR Day "${CMAKE_MATCH_4}")
    if(LastVersion STREQUAL "" AND NOT Version STREQUAL PROJECT_VERSION)
      message(FATAL_ERROR "${Where}:${LineNumber}: the newest release is ${Version}, but the "
                          "project's version is ${PROJECT_VERSION}")
    endif()
    if(NOT LastVersion STREQUAL "" AND NOT Version VERSION_LESS LastVersion)
      message(FATAL_ERROR "${Where}:${LineNumber}: ${Version} comes after ${LastVersion}; "
                          "the releases go newest first")
    endif()
    if(Month LESS 1 OR Month GREATER 12 OR Day LESS 1 OR Day GREATER 31 OR Year LESS 1970)
      message(FATAL_ERROR "${Where}:${LineNumber}: no such date")
    endif()
    lodrane_days(${Year} ${Month} ${Day} Days)
    if(LastVersion STREQUAL "")
      math(EXPR LODRANE_CHANGELOG_EPOCH "${Days} * 86400")
    endif()
    set(LastVersion ${Version})
    math(EXPR WeekDay "${Days} % 7")
    list(GET WeekDays ${WeekDay} WeekDay)
    math(EXPR MonthIndex "${Month} - 1")
    list(GET MonthNames ${MonthIndex} MonthName)
    string(APPEND Changelog "${Trailer}${PROJECT_NAME} (${Version}) unstable; urgency=medium\n\n")
    set(Trailer "\n -- ${LODRANE_MAINTAINER}  ${WeekDay}, ${CMAKE_MATCH_4} ${MonthName} \
${CMAKE_MATCH_2} 00:00:00 +0000\n\n")
    set(InItem OFF)
  elseif(LastVersion STREQUAL "")
    # The introduction.
  elseif(Line STREQUAL "")
    set(InItem OFF)
  elseif(Line MATCHES "^- [^ ]" OR (InItem AND Line MATCHES "^  [^ ]"))
    string(LENGTH "${Line}" Length)
    if(Length GREATER 78)
      message(FATAL_ERROR "${Where}:${LineNumber}: longer than 78 columns")
    endif()
    if(Line MATCHES "^- ")
      string(REGEX REPLACE "^- " "  * " Line "${Line}")
    else()
      set(Line "  ${Line}")
    endif()
    string(APPEND Changelog "${Line}\n")
    set(InItem ON)
  else()
    message(FATAL_ERROR "${Where}:${LineNumber}: neither a release's heading, a list item "
                        "(\"- \") nor its continuation (two blanks)")
  endif()
endforeach()
if(LastVersion STREQUAL "")
  message(FATAL_ERROR "${Where}: no release (\"## VERSION (YYYY-MM-DD)\")")
endif()
string(APPEND Changelog "${Trailer}")
string(REGEX REPLACE "\n\n$" "\n" Changelog "${Changelog}")
file(WRITE ${LODRANE_DEBIAN_DIR}/changelog "${Changelog}")
if(NOT WIN32)
  find_program(LODRANE_GZIP gzip REQUIRED)
  execute_process(COMMAND ${LODRANE_GZIP} -9nc ${LODRANE_DEBIAN_DIR}/changelog
                  OUTPUT_FILE ${LODRANE_DEBIAN_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
endif()
