# SPDX-License-Identifier: Apache-2.0
# Makes the Debian package's changelog.gz from NEWS.md. Run at build time:
#
#   cmake -DNEWS=NEWS.md -DOUTPUT=changelog.gz -DPACKAGE=name -DVERSION=x.y.z
#         -DMAINTAINER="Name <address>" -DGZIP=/bin/gzip -P debian_changelog.cmake
#
# NEWS.md has one section per release, newest first: a line
# "## VERSION (YYYY-MM-DD)", then items that begin with "- " and go on in
# lines indented by two spaces. Each becomes a Debian changelog entry dated
# at midnight UTC of its day, signed by MAINTAINER; the newest must be
# VERSION, so that a release cannot ship the notes of the one before.

# Day of the week of a Gregorian date, as Debian changelogs name it.
function(day_of_week year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${weekday} name)
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

# Closes the entry being written, if any, with its trailer line.
macro(close_entry)
  if(DEFINED entry_date)
    string(APPEND text "\n -- ${MAINTAINER}  ${entry_date}\n")
    unset(entry_date)
  endif()
endmacro()

file(STRINGS "${NEWS}" lines ENCODING UTF-8)
set(text "")
set(newest "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][0-9A-Za-z.+~-]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    set(version "${CMAKE_MATCH_1}")
    set(year "${CMAKE_MATCH_2}")
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    close_entry()
    if(newest STREQUAL "")
      set(newest "${version}")
    else()
      string(APPEND text "\n")
    endif()
    day_of_week(${year} ${month} ${day} weekday)
    math(EXPR month_index "${month} - 1")
    list(GET month_names ${month_index} month_name)
    set(entry_date "${weekday}, ${CMAKE_MATCH_4} ${month_name} ${year} 00:00:00 +0000")
    string(APPEND text "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
  elseif(line MATCHES "^## ")
    message(FATAL_ERROR "${NEWS}: a release heading is \"## VERSION (YYYY-MM-DD)\", not \"${line}\"")
  elseif(DEFINED entry_date AND line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(DEFINED entry_date AND line MATCHES "^  (.*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  elseif(DEFINED entry_date AND NOT line STREQUAL "")
    message(FATAL_ERROR "${NEWS}: inside a release, a line is an item or its continuation: \"${line}\"")
  endif()
endforeach()
close_entry()

if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "${NEWS}: the newest release is \"${newest}\", not ${VERSION}; "
                      "add a section for ${VERSION} at the top")
endif()

get_filename_component(plain "${OUTPUT}" NAME_WLE)
get_filename_component(directory "${OUTPUT}" DIRECTORY)
file(WRITE "${directory}/${plain}" "${text}")
# -n keeps the file name and time out of the archive, so the package is reproducible.
execute_process(COMMAND "${GZIP}" -9nf "${directory}/${plain}" COMMAND_ERROR_IS_FATAL ANY)
