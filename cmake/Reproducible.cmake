# Two builds of one commit in different folders give the same programs: no path of the source or
# build folder in them (debug information, __FILE__, and through those the build ID), no time of
# the link in a Windows program.
set(QUILLBRAND_PREFIX_MAPS "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
# GCC applies the map given last first: a build folder outside the sources becomes "build".
cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${PROJECT_BINARY_DIR}" NORMALIZE binary_dir_inside)
if(NOT binary_dir_inside)
  list(APPEND QUILLBRAND_PREFIX_MAPS "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
endif()
add_compile_options(${QUILLBRAND_PREFIX_MAPS})
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()

# quillbrand_source_date_epoch(VAR FALLBACK): VAR is the time that the packages give their files,
# in seconds since 1970: SOURCE_DATE_EPOCH when it is set, otherwise the time of the last commit
# when the sources are a git checkout of their own, otherwise FALLBACK.
function(quillbrand_source_date_epoch var fallback)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(${var} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
    return()
  endif()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE top
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND top STREQUAL PROJECT_SOURCE_DIR)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE time
                      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
      if(status EQUAL 0 AND time MATCHES "^[0-9]+$")
        # A new commit configures again, so that the time follows it.
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path HEAD --git-path packed-refs
                                --symbolic-full-name HEAD
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE paths
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        string(REPLACE "\n" ";" paths "${paths}")
        list(POP_BACK paths ref)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path "${ref}"
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE ref_path
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        foreach(path IN LISTS paths ref_path)
          cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
          if(EXISTS ${path})
            set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                                         ${path})
          endif()
        endforeach()
        set(${var} ${time} PARENT_SCOPE)
        return()
      endif()
    endif()
  endif()
  set(${var} ${fallback} PARENT_SCOPE)
endfunction()
