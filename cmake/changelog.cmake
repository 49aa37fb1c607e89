# Debian's changelog format from CHANGELOG.md. Included by cmake/release.cmake; as a script it
# writes one changelog, for the test of the conversion:
#   cmake -DIN=CHANGELOG.md -DNAME=lodrane -DVERSION=1.0.0 -DMAINTAINER="NAME <ADDRESS>" \
#         -DOUT=changelog -P changelog.cmake
# which also prints the newest release's time stamp.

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

# lodrane_changelog(In Name ProjectVersion Maintainer TextVar EpochVar): the changelog of the
# project Name from the file In, and midnight UTC of its newest release in seconds since 1970. A
# release in In is a heading "## VERSION (YYYY-MM-DD)" and a list whose items begin with "- " and
# go on over lines indented by two blanks; in Debian's format the items begin with "  * " and go on
# at four blanks, within 80 columns. The text above the first heading is the file's introduction.
# The newest release must be the project's version, and the releases must come newest first.
function(lodrane_changelog In Name ProjectVersion Maintainer TextVar EpochVar)
  lodrane_lines(${In} ChangelogLines)
  set(Changelog "")
  set(Trailer "")
  set(LastVersion "")
  set(InItem OFF)
  set(LineNumber 0)
  set(Where "${In}")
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
      if(LastVersion STREQUAL "" AND NOT Version STREQUAL ProjectVersion)
        message(FATAL_ERROR "${Where}:${LineNumber}: the newest release is ${Version}, but the "
                            "project's version is ${ProjectVersion}")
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
        math(EXPR Epoch "${Days} * 86400")
      endif()
      set(LastVersion ${Version})
      math(EXPR WeekDay "${Days} % 7")
      list(GET WeekDays ${WeekDay} WeekDay)
      math(EXPR MonthIndex "${Month} - 1")
      list(GET MonthNames ${MonthIndex} MonthName)
      string(APPEND Changelog "${Trailer}${Name} (${Version}) unstable; urgency=medium\n\n")
      set(Trailer "\n -- ${Maintainer}  ${WeekDay}, ${CMAKE_MATCH_4} ${MonthName} \
${CMAKE_MATCH_2} 00:00:00 +0000\n\n")
      set(InItem OFF)
    elseif(Line MATCHES "^##")
      message(FATAL_ERROR "${Where}:${LineNumber}: a release's heading reads "
                          "\"## VERSION (YYYY-MM-DD)\"")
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
  set(${TextVar} "${Changelog}" PARENT_SCOPE)
  set(${EpochVar} ${Epoch} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  lodrane_changelog("${IN}" "${NAME}" "${VERSION}" "${MAINTAINER}" Text Epoch)
  file(WRITE "${OUT}" "${Text}")
  message(STATUS "newest release: ${Epoch}")
endif()
