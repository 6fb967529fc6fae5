# SPDX-License-Identifier: Apache-2.0
# Included as CMAKE_PROJECT_INCLUDE by the build of the guest's programs: a
# guest has no C library of its own, so once every directory is read, each
# executable but the launcher and library_throws (which keep their own
# static release link) is linked statically.
function(qls_link_test_programs_statically dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT target MATCHES "^(quorlix-linux-sandbox|library_throws)$")
      target_link_options(${target} PRIVATE -static)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    qls_link_test_programs_statically("${subdir}")
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL
  qls_link_test_programs_statically "${CMAKE_SOURCE_DIR}")
