# The Linux programs, and the tests with them, carry the distribution's hardening: what
# dpkg-buildflags gives for _FORTIFY_SOURCE, the stack protector, format checks and
# -z relro -z now. Optimisation and debug information stay the build type's, the path maps
# Reproducible.cmake's. _FORTIFY_SOURCE needs an optimised build (glibc warns without one), so a
# Debug build, the sanitizers' among them, goes without it.
option(QUILLBRAND_HARDENING "Build the Linux programs with dpkg-buildflags' hardening" ON)
if(WIN32 OR NOT QUILLBRAND_HARDENING)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) is needed for the hardening flags; "
                      "-DQUILLBRAND_HARDENING=OFF builds without them")
endif()

# quillbrand_build_flags(VAR FLAG): VAR is dpkg-buildflags' FLAG with every hardening feature
# and without its optimisation, debug and path flags, as a list.
function(quillbrand_build_flags var flag)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
            "DEB_${flag}_MAINT_STRIP=-g -O2" ${DPKG_BUILDFLAGS} --get ${flag}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${var} ${flags} PARENT_SCOPE)
endfunction()

quillbrand_build_flags(QUILLBRAND_HARDENING_CPPFLAGS CPPFLAGS)
quillbrand_build_flags(QUILLBRAND_HARDENING_CXXFLAGS CXXFLAGS)
quillbrand_build_flags(QUILLBRAND_HARDENING_LDFLAGS LDFLAGS)
set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
foreach(flag IN LISTS QUILLBRAND_HARDENING_CPPFLAGS)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options($<${optimised}:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_compile_options(${QUILLBRAND_HARDENING_CXXFLAGS})
add_link_options(${QUILLBRAND_HARDENING_LDFLAGS})
