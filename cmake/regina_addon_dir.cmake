# SPDX-License-Identifier: MIT
# Where the installed Regina loads add-on libraries from, and where the
# modules are installed.
#
#   TORVISK_REGINA_DIR        Regina's own add-on directory (found, or empty)
#   TORVISK_REGUTIL           Regina's regutil library there (the benchmarks' peer)
#   TORVISK_MODULE_DIR        install destination of the modules: an absolute
#                             path, or one relative to CMAKE_INSTALL_PREFIX
#
# The destination is, in this order: TORVISK_REGINA_ADDON_DIR when given;
# <prefix>/lib/torvisk when an install prefix was given (point
# REGINA_ADDON_DIR at it); else Regina's add-on directory.

# Regina 3.6 has no option that prints its add-on directory, so ask it the
# other way: let it load its regutil library by name, with nothing in the
# environment steering the search, and see where it found it.
function(_torvisk_ask_regina out_dir)
  set(${out_dir} "" PARENT_SCOPE)
  if(NOT REGINA_EXECUTABLE)
    return()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=REGINA_ADDON_DIR --unset=LD_LIBRARY_PATH
            --unset=LD_PRELOAD "${REGINA_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/regina-addon-dir.rexx"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _dir ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE
    TIMEOUT 20)
  if(_rc EQUAL 0 AND IS_DIRECTORY "${_dir}")
    set(${out_dir} "${_dir}" PARENT_SCOPE)
  endif()
endfunction()

function(_torvisk_glob_regutil out_dir)
  set(${out_dir} "" PARENT_SCOPE)
  file(GLOB _regutil LIST_DIRECTORIES false
       /usr/lib/*/regina-rexx/*/libregutil.so /usr/lib/regina-rexx/*/libregutil.so
       /usr/lib64/regina-rexx/*/libregutil.so /usr/local/lib/regina-rexx/*/libregutil.so
       /usr/local/lib/*/regina-rexx/*/libregutil.so)
  if(_regutil)
    list(GET _regutil 0 _regutil)
    get_filename_component(_dir "${_regutil}" DIRECTORY)
    set(${out_dir} "${_dir}" PARENT_SCOPE)
  endif()
endfunction()

_torvisk_ask_regina(TORVISK_REGINA_DIR)
if(TORVISK_REGINA_DIR)
  set(_how "asked regina where it loads regutil from")
else()
  _torvisk_glob_regutil(TORVISK_REGINA_DIR)
  if(TORVISK_REGINA_DIR)
    set(_how "regina could not tell; from the installed libregutil.so")
  else()
    set(_how "not found: neither regina nor an installed libregutil.so tells")
  endif()
endif()
message(STATUS "Regina's add-on directory: ${TORVISK_REGINA_DIR} (${_how})")
set(TORVISK_REGUTIL "${TORVISK_REGINA_DIR}/libregutil.so")

# A prefix counts as given when it differs from the default of the first
# configuration (which CMake only reports then).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND NOT DEFINED TORVISK_DEFAULT_PREFIX)
  set(TORVISK_DEFAULT_PREFIX "${CMAKE_INSTALL_PREFIX}" CACHE INTERNAL "")
endif()
if(DEFINED TORVISK_DEFAULT_PREFIX AND CMAKE_INSTALL_PREFIX STREQUAL TORVISK_DEFAULT_PREFIX)
  set(_prefix_given FALSE)
else()
  set(_prefix_given TRUE)
endif()

set(TORVISK_REGINA_ADDON_DIR "" CACHE PATH
    "Install the modules here (empty: Regina's add-on directory, or <prefix>/lib/torvisk when a prefix is given)")
if(TORVISK_REGINA_ADDON_DIR)
  set(TORVISK_MODULE_DIR "${TORVISK_REGINA_ADDON_DIR}")
  set(_why "TORVISK_REGINA_ADDON_DIR")
elseif(_prefix_given)
  set(TORVISK_MODULE_DIR "lib/torvisk")
  set(_why "under the given prefix; set REGINA_ADDON_DIR=${CMAKE_INSTALL_PREFIX}/lib/torvisk to use them")
elseif(TORVISK_REGINA_DIR)
  set(TORVISK_MODULE_DIR "${TORVISK_REGINA_DIR}")
  set(_why "Regina's add-on directory")
else()
  set(TORVISK_MODULE_DIR "lib/torvisk")
  set(_why "Regina's add-on directory is unknown; set REGINA_ADDON_DIR=${CMAKE_INSTALL_PREFIX}/lib/torvisk to use them")
endif()
if(IS_ABSOLUTE "${TORVISK_MODULE_DIR}")
  message(STATUS "Modules install into ${TORVISK_MODULE_DIR} (${_why})")
else()
  message(STATUS "Modules install into ${CMAKE_INSTALL_PREFIX}/${TORVISK_MODULE_DIR} (${_why})")
endif()
