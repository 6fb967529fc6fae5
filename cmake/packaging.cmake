# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts beside the launcher (the manual page, the
# callers' guide, the probe schema and the example callers) and the Debian
# package that CPack builds from that install.
include(GNUInstallDirs)

# The manual page: written in scdoc, built into roff, installed gzipped as
# Debian wants it. The plain roff stays in the build tree for rendering tests.
# A configure without scdoc still builds and installs the launcher; only the
# page, its tests and the package need it.
find_program(QLS_SCDOC scdoc)
set(QLS_MANUAL_PAGE OFF)
if(QLS_SCDOC)
  set(QLS_MANUAL_PAGE ON)
else()
  message(STATUS "scdoc not found: the manual page is not built, and neither the package "
                 "(scripts/setup.sh installs scdoc)")
endif()
find_program(QLS_GZIP gzip REQUIRED)

set(QLS_MAN_SOURCE "${PROJECT_SOURCE_DIR}/man/quorlix-linux-sandbox.1.scd")
set(QLS_MAN_PAGE "${PROJECT_BINARY_DIR}/man/quorlix-linux-sandbox.1")
if(QLS_MANUAL_PAGE)
  add_custom_command(
    OUTPUT "${QLS_MAN_PAGE}" "${QLS_MAN_PAGE}.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/man"
    # scdoc reads standard input only; the page is written under a temporary
    # name so that a failed run leaves no page that looks finished.
    COMMAND sh -c "exec \"$0\" <\"$1\" >\"$2.tmp\"" "${QLS_SCDOC}" "${QLS_MAN_SOURCE}" "${QLS_MAN_PAGE}"
    COMMAND "${CMAKE_COMMAND}" -E rename "${QLS_MAN_PAGE}.tmp" "${QLS_MAN_PAGE}"
    # -n keeps the file name and time out of the archive, so the package is reproducible.
    COMMAND "${QLS_GZIP}" -9nkf "${QLS_MAN_PAGE}"
    DEPENDS "${QLS_MAN_SOURCE}"
    COMMENT "Building the manual page quorlix-linux-sandbox(1)"
    VERBATIM)
  add_custom_target(qls_manual_page ALL DEPENDS "${QLS_MAN_PAGE}" "${QLS_MAN_PAGE}.gz")
  install(FILES "${QLS_MAN_PAGE}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

install(FILES "${PROJECT_SOURCE_DIR}/docs/callers.md" "${PROJECT_SOURCE_DIR}/docs/probe.schema.json"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(PROGRAMS "${PROJECT_SOURCE_DIR}/examples/caller.py" "${PROJECT_SOURCE_DIR}/examples/caller.sh"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")

# The Debian package (`cpack -G DEB` in a release build tree).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "run one command under a Landlock ruleset and a seccomp filter")
# One line of text per line of the package's long description.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A launcher for calling programs. It confines its own process with a\n"
    "Landlock ruleset (the whole file system readable; writes only beneath a\n"
    "few device paths and, in workspace-write mode, the directories the caller\n"
    "names; TCP bind and connect denied where Landlock knows network rights)\n"
    "and a seccomp filter (no sockets but AF_UNIX, no io_uring, no foreign\n"
    "system-call conventions), then replaces itself with the command. It never\n"
    "starts the command unconfined; --probe tells the caller whether the\n"
    "running kernel can confine.")
set(QLS_PACKAGE_MAINTAINER "quorlix-linux-sandbox maintainers <maintainers@quorlix.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QLS_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The launcher is built for x86-64 only; any other processor is left to dpkg to name.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
# Dependencies come from what the binary links and nothing else: none for the
# static release build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

# The package ships the release build; a debug or sanitizer tree must not end
# up in it by accident, so cpack refuses any other.
set(CPACK_QLS_MANUAL_PAGE ${QLS_MANUAL_PAGE})
set(CPACK_QLS_SHIPPABLE OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND QLS_STATIC AND NOT QLS_SANITIZE)
  set(CPACK_QLS_SHIPPABLE ON)
endif()
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/qls_package_checks.cmake")
file(WRITE "${CPACK_PROJECT_CONFIG_FILE}" [=[
if(NOT CPACK_QLS_SHIPPABLE)
  message(FATAL_ERROR "the package ships the release build only: "
                      "cmake --preset release, build, then cpack in that tree")
endif()
if(NOT CPACK_QLS_MANUAL_PAGE)
  message(FATAL_ERROR "the package needs the manual page, and this tree was configured "
                      "without scdoc: install it (scripts/setup.sh) and configure again")
endif()
]=])

include(CPack)
