# SPDX-License-Identifier: Apache-2.0
# QLS_SOURCE_DATE_EPOCH: the time that stands for "now" in what the build
# makes (the manual page's date, the times inside the package), so that two
# builds of one commit give the same bytes. The environment's
# SOURCE_DATE_EPOCH when set, else the time of the last commit; empty outside
# a git checkout without the variable.
set(QLS_SOURCE_DATE_EPOCH "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QLS_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE QLS_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    # A new commit changes the time: configure again then. HEAD's log moves
    # with every commit, checkout and rebase.
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path logs/HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE head_log
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    if(head_log AND EXISTS "${head_log}")
      set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                                     "${head_log}")
    endif()
  endif()
endif()
if(NOT QLS_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(STATUS "neither SOURCE_DATE_EPOCH nor a git checkout: the manual page and "
                 "the package carry the build's own time")
  set(QLS_SOURCE_DATE_EPOCH "")
endif()
# Rewritten only when the value changes, so that what depends on it is
# rebuilt exactly then.
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/source_date_epoch.txt"
     CONTENT "${QLS_SOURCE_DATE_EPOCH}\n")
