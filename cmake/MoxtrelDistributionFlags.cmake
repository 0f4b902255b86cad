# The distribution's hardening flags, as Debian builds its own packages
# (dpkg-buildflags): FORTIFY_SOURCE, the stack protector, format checks, RELRO
# and BIND_NOW; PIE through CMAKE_POSITION_INDEPENDENT_CODE. The Debian package
# is made from a build with them. Off by default for the sanitizer and fuzz
# builds (the checked functions hide errors from ASan) and for Debug
# (FORTIFY_SOURCE needs optimisation).
set(moxtrel_flags_default ON)
if(MOXTREL_SANITIZE OR MOXTREL_FUZZ OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(moxtrel_flags_default OFF)
endif()
option(MOXTREL_DISTRIBUTION_FLAGS "Build with the distribution's hardening flags (dpkg-buildflags)"
  ${moxtrel_flags_default})

include(CheckPIESupported)
check_pie_supported()

if(MOXTREL_DISTRIBUTION_FLAGS)
  find_program(MOXTREL_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT MOXTREL_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags is missing: run scripts/setup, or configure with -DMOXTREL_DISTRIBUTION_FLAGS=OFF")
  endif()
  # The build type chooses -O and -g. The build folder stays in the debug
  # information (the package is stripped), so ccache can share objects
  # between checkouts.
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
        "DEB_CXXFLAGS_MAINT_STRIP=-g -O2" ${MOXTREL_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
    list(APPEND MOXTREL_DISTRIBUTION_FLAG_LIST ${flags})
  endforeach()
  message(STATUS "Distribution flags: ${MOXTREL_DISTRIBUTION_FLAG_LIST}")
endif()
