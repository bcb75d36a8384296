# SPDX-License-Identifier: MIT
# The compile and link flags Debian builds its packages with (fortify,
# stack protector, relro, bind-now), as dpkg-buildflags gives them for the
# running release, so the package and `make install` get the same hardening
# as any Debian package. Off for the sanitizer and fuzzing trees (the
# sanitizers bring their own checks) and for unoptimised ones (fortify needs
# optimisation).
#
#   TORVISK_BUILDFLAGS   ON (default): take the flags when dpkg-buildflags is there
option(TORVISK_BUILDFLAGS "Compile and link with the flags dpkg-buildflags gives" ON)

function(_torvisk_dpkg_buildflags out_var name)
  # hardening=+all adds bind-now; the prefix maps are left out because
  # dpkg-buildflags writes the directory unquoted (a path with a space would
  # split), and set below through CMake, which quotes.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
            "${DPKG_BUILDFLAGS_EXECUTABLE}" --get ${name}
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _flags ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0)
    set(_flags "")
  endif()
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  set(${out_var} ${_flags} PARENT_SCOPE)
endfunction()

set(TORVISK_HARDENED OFF)
if(TORVISK_BUILDFLAGS AND NOT TORVISK_SANITIZE AND NOT TORVISK_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  find_program(DPKG_BUILDFLAGS_EXECUTABLE dpkg-buildflags)
  if(DPKG_BUILDFLAGS_EXECUTABLE)
    _torvisk_dpkg_buildflags(_cppflags CPPFLAGS)
    _torvisk_dpkg_buildflags(_cxxflags CXXFLAGS)
    _torvisk_dpkg_buildflags(_ldflags LDFLAGS)
    # -g and -O2 come with the build type.
    list(REMOVE_ITEM _cxxflags -g -O2)
    # Stack clash protection and control-flow protection, which Debian 13
    # builds with and Debian 12's dpkg-buildflags does not give yet.
    include(CheckCXXCompilerFlag)
    foreach(_flag -fstack-clash-protection -fcf-protection)
      string(MAKE_C_IDENTIFIER "TORVISK_HAS${_flag}" _var)
      if(NOT _flag IN_LIST _cxxflags)
        check_cxx_compiler_flag(${_flag} ${_var})
        if(${_var})
          list(APPEND _cxxflags ${_flag})
        endif()
      endif()
    endforeach()
    add_compile_options(${_cppflags} ${_cxxflags} "-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.")
    add_link_options(${_ldflags})
    set(TORVISK_HARDENED ON)
    string(JOIN " " _shown ${_cppflags} ${_cxxflags} ${_ldflags})
    message(STATUS "Build flags from dpkg-buildflags: ${_shown}")
  else()
    message(STATUS "Build flags: dpkg-buildflags not found, the compiler's defaults only")
  endif()
endif()

# Drops the compiler's version note (.comment), which the start files bring
# in as well, from a binary the package installs.
function(torvisk_drop_comment_section target)
  if(CMAKE_OBJCOPY)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_OBJCOPY}" --remove-section=.comment "$<TARGET_FILE:${target}>"
      VERBATIM)
  endif()
endfunction()
