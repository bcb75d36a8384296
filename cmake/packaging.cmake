# SPDX-License-Identifier: MIT
# The Debian package (`make deb`, or cpack -G DEB in a build tree): the
# modules in Regina's add-on directory, the documents and man pages where
# Debian keeps them.
set(TORVISK_DOC_DIR "share/doc/torvisk")
install(FILES "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/packaging/copyright"
        DESTINATION "${TORVISK_DOC_DIR}" COMPONENT doc)
file(GLOB TORVISK_EXAMPLES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/examples/*.rexx")
install(FILES ${TORVISK_EXAMPLES} DESTINATION "${TORVISK_DOC_DIR}/examples" COMPONENT doc)

# What lintian reports that stays as it is, each with its reason.
install(FILES "${CMAKE_SOURCE_DIR}/packaging/lintian-overrides" DESTINATION share/lintian/overrides
        RENAME torvisk COMPONENT doc)

# Debian keeps a native package's change log as changelog.gz.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_SOURCE_DIR}/packaging/changelog"
          "${CMAKE_BINARY_DIR}/packaging/changelog"
  COMMAND "${GZIP_EXECUTABLE}" -9nf "${CMAKE_BINARY_DIR}/packaging/changelog"
  DEPENDS "${CMAKE_SOURCE_DIR}/packaging/changelog"
  COMMENT "Compressing the change log")
add_custom_target(changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog.gz" DESTINATION "${TORVISK_DOC_DIR}"
        COMPONENT doc)

# The user's semaphore directory made by root at the start of each user's
# systemd manager, so that no other user can squat it first: the helper,
# and a drop-in for user@.service that runs it. Written at install time, so
# the drop-in names the helper under the prefix really installed to. Not
# part of `make install` (component modules); the Debian package has it.
install(PROGRAMS "${CMAKE_SOURCE_DIR}/packaging/torvisk-user-dir" DESTINATION "libexec/torvisk"
        COMPONENT system)
install(CODE "
  set(torvisk_dropin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/user@.service.d\")
  file(READ \"${CMAKE_SOURCE_DIR}/packaging/user@.service.d-torvisk.conf.in\" torvisk_text)
  string(REPLACE \"@LIBEXEC@\" \"\${CMAKE_INSTALL_PREFIX}/libexec/torvisk\" torvisk_text \"\${torvisk_text}\")
  file(MAKE_DIRECTORY \"\${torvisk_dropin}\")
  file(WRITE \"\${torvisk_dropin}/torvisk.conf\" \"\${torvisk_text}\")
" COMPONENT system)

# cpack installs what is built and builds nothing, so a test may package
# the tree it runs in.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvisk)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "TORVISK maintainers <maintainers@users.noreply.c-seed-bed3ab7e.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "named semaphores and process utilities for Regina REXX")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "TORVISK is an external function package for the Regina REXX interpreter:
system-wide named mutex and event semaphores shared by a user's processes,
listings of what a script holds, process ids, ending processes and
priorities, and text utilities (word wrap, checksums).")
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "regina-rexx (>= 3.6)")
# Loaded only for semaphores across machines (etcd), so not found by the
# shared-library scan; named under its bookworm and its later (t64) name.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4 | libcurl4t64")
# Adds the shared libraries the programs link with (libc6, libstdc++6, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/")
include(CPack)
