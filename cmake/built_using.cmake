# SPDX-License-Identifier: Apache-2.0
# qls_built_using(OUT): the Debian Built-Using value for a launcher linked
# statically with the C library and libstdc++, such as
# "glibc (= 2.36-9+deb12u9), gcc-12 (= 12.2.0-14)": the source packages, and
# their versions, of the archives the compiler links. Empty, with a warning,
# where dpkg does not know them.
function(qls_built_using out)
  set(sources "")
  foreach(archive libc.a libstdc++.a)
    execute_process(
      COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${archive}
      OUTPUT_VARIABLE path
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${path}" path)
    # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
    execute_process(
      COMMAND dpkg-query -S "${path}"
      OUTPUT_VARIABLE owner
      RESULT_VARIABLE status
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:,]+)(:[^:,]+)?: ")
      message(WARNING "no Debian package holds ${path}: the package has no Built-Using field")
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    execute_process(
      COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})" "${CMAKE_MATCH_1}"
      OUTPUT_VARIABLE source
      COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND sources "${source}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(JOIN sources ", " value)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
