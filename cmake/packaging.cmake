# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts beside the launcher (the manual page, the
# callers' guide, the probe and report schemas, the example callers, the
# Python client library, and the copyright, changelog and lintian overrides a
# Debian package needs) and the Debian package that CPack builds from that
# install.
include(GNUInstallDirs)
include("${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/built_using.cmake")

# The package ships the release build; a debug or sanitizer tree must not end
# up in it by accident, so cpack refuses any other.
set(QLS_SHIPPABLE OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND QLS_STATIC AND NOT QLS_SANITIZE)
  set(QLS_SHIPPABLE ON)
endif()

set(QLS_PACKAGE_MAINTAINER "quorlix-linux-sandbox maintainers <maintainers@quorlix.invalid>"
    CACHE STRING "The Maintainer field of the Debian package: Name <address>")
if(NOT QLS_PACKAGE_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+[.][^<>@ .]+>$")
  message(FATAL_ERROR "QLS_PACKAGE_MAINTAINER is \"${QLS_PACKAGE_MAINTAINER}\"; "
                      "the Maintainer field has the form \"Name <user@host.domain>\"")
endif()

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
    # The page's date is the source date, when there is one.
    COMMAND sh -c "[ -z \"$3\" ] || export SOURCE_DATE_EPOCH=\"$3\"; exec \"$0\" <\"$1\" >\"$2.tmp\""
            "${QLS_SCDOC}" "${QLS_MAN_SOURCE}" "${QLS_MAN_PAGE}" "${QLS_SOURCE_DATE_EPOCH}"
    COMMAND "${CMAKE_COMMAND}" -E rename "${QLS_MAN_PAGE}.tmp" "${QLS_MAN_PAGE}"
    # -n keeps the file name and time out of the archive, so the package is reproducible.
    COMMAND "${QLS_GZIP}" -9nkf "${QLS_MAN_PAGE}"
    DEPENDS "${QLS_MAN_SOURCE}" "${PROJECT_BINARY_DIR}/source_date_epoch.txt"
    COMMENT "Building the manual page quorlix-linux-sandbox(1)"
    VERBATIM)
  add_custom_target(qls_manual_page ALL DEPENDS "${QLS_MAN_PAGE}" "${QLS_MAN_PAGE}.gz")
  install(FILES "${QLS_MAN_PAGE}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

install(FILES "${PROJECT_SOURCE_DIR}/docs/callers.md" "${PROJECT_SOURCE_DIR}/docs/probe.schema.json"
              "${PROJECT_SOURCE_DIR}/docs/report.schema.json"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(PROGRAMS "${PROJECT_SOURCE_DIR}/examples/caller.py" "${PROJECT_SOURCE_DIR}/examples/caller.sh"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
# The client library, where Debian's python3 finds it under the package's
# prefix /usr (for a prefix of /usr/local, Debian's interpreter searches
# lib/python3.N/dist-packages instead).
set(QLS_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
    "Where the Python client library is installed, relative to the prefix")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/python/quorlix_linux_sandbox" DESTINATION "${QLS_PYTHON_DIR}"
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)

# What Debian policy asks of every package: the machine-readable copyright
# file and, for a package that is its own upstream, changelog.gz, made from
# NEWS.md. The overrides name the lintian findings that are deliberate.
set(QLS_CHANGELOG "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(
  OUTPUT "${QLS_CHANGELOG}"
  COMMAND "${CMAKE_COMMAND}" "-DNEWS=${PROJECT_SOURCE_DIR}/NEWS.md" "-DOUTPUT=${QLS_CHANGELOG}"
          "-DPACKAGE=${PROJECT_NAME}" "-DVERSION=${PROJECT_VERSION}"
          "-DMAINTAINER=${QLS_PACKAGE_MAINTAINER}" "-DGZIP=${QLS_GZIP}"
          -P "${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake"
  DEPENDS "${PROJECT_SOURCE_DIR}/NEWS.md" "${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake"
  COMMENT "Making the package's changelog from NEWS.md"
  VERBATIM)
add_custom_target(qls_changelog ALL DEPENDS "${QLS_CHANGELOG}")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${QLS_CHANGELOG}"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME "${PROJECT_NAME}")

# A stripped install (cpack's, or `cmake --install --strip`) also drops the
# compilers' version notes in .comment, which strip leaves; the static
# launcher carries one from every archive member linked in.
string(CONFIGURE [=[
if(CMAKE_INSTALL_DO_STRIP)
  set(launcher "@CMAKE_INSTALL_BINDIR@/@PROJECT_NAME@")
  if(NOT IS_ABSOLUTE "${launcher}")
    set(launcher "${CMAKE_INSTALL_PREFIX}/${launcher}")
  endif()
  execute_process(COMMAND "@CMAKE_OBJCOPY@" --remove-section=.comment "$ENV{DESTDIR}${launcher}"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
]=] QLS_DROP_COMMENT @ONLY)
install(CODE "${QLS_DROP_COMMENT}")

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
    "running kernel can confine. The Python client library\n"
    "quorlix_linux_sandbox runs a command as a careful caller must: roots\n"
    "checked, output capped, a time limit, and every process it started\n"
    "reaped before it returns.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QLS_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian's names of the two targets, for a cross build too (where dpkg
# would name the build machine's).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
# Dependencies come from what the binary links and nothing else: none for the
# static release build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The client library needs Debian's python3; the launcher does not, and
# callers in other languages need neither.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3 (>= 3.9)")
set(CPACK_STRIP_FILES ON)
# The maintainer script that removes the client library's byte code.
set(QLS_PYCACHE "${CPACK_PACKAGING_INSTALL_PREFIX}/${QLS_PYTHON_DIR}/quorlix_linux_sandbox/__pycache__")
configure_file("${PROJECT_SOURCE_DIR}/packaging/prerm.in" "${PROJECT_BINARY_DIR}/packaging/prerm"
               @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/packaging/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The static launcher carries the C library and libstdc++: Built-Using names
# their Debian sources, as Debian's own static packages do. CPack has no
# setting for the field and writes the Source field verbatim, so the field
# follows Source on a line of its own.
if(QLS_SHIPPABLE)
  qls_built_using(QLS_BUILT_USING)
  if(QLS_BUILT_USING)
    set(CPACK_DEBIAN_PACKAGE_SOURCE "${PROJECT_NAME}\nBuilt-Using: ${QLS_BUILT_USING}")
  endif()
endif()

set(CPACK_QLS_MANUAL_PAGE ${QLS_MANUAL_PAGE})
set(CPACK_QLS_SHIPPABLE ${QLS_SHIPPABLE})
set(CPACK_QLS_SOURCE_DATE_EPOCH "${QLS_SOURCE_DATE_EPOCH}")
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
# The times of the package's members are the source date, so that two builds
# of one commit give the same bytes; a SOURCE_DATE_EPOCH given to cpack wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT CPACK_QLS_SOURCE_DATE_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_QLS_SOURCE_DATE_EPOCH}")
endif()
]=])

include(CPack)
