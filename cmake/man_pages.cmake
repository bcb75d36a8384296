# SPDX-License-Identifier: MIT
# Man pages: man/<name>.<section>.md turned into build/man/<name>.<section>.gz
# by go-md2man, installed under share/man/man<section>.
find_program(GO_MD2MAN go-md2man)
if(NOT GO_MD2MAN)
  message(FATAL_ERROR "go-md2man not found (tools/install-deps.sh installs it; or -DTORVISK_MAN=OFF)")
endif()
find_program(GZIP_EXECUTABLE gzip REQUIRED)

file(GLOB TORVISK_MAN_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/man/*.md")
set(TORVISK_MAN_PAGES "")
foreach(source ${TORVISK_MAN_SOURCES})
  get_filename_component(page "${source}" NAME)
  string(REGEX REPLACE "\\.md$" "" page "${page}")          # torvisk.7
  string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" section "${page}")
  set(out "${CMAKE_BINARY_DIR}/man/${page}")
  add_custom_command(OUTPUT "${out}" "${out}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
    COMMAND "${GO_MD2MAN}" -in "${source}" -out "${out}"
    # -n: no name or time stamp in the archive, so builds are reproducible.
    COMMAND "${GZIP_EXECUTABLE}" -9nkf "${out}"
    DEPENDS "${source}"
    COMMENT "Man page ${page}")
  list(APPEND TORVISK_MAN_PAGES "${out}")
  install(FILES "${out}.gz" DESTINATION "share/man/man${section}" COMPONENT doc)
endforeach()
add_custom_target(man ALL DEPENDS ${TORVISK_MAN_PAGES})
