# quillbrand_add_version_resource(TARGET DESCRIPTION): gives the Windows program TARGET the
# version resource that Explorer's properties and "Apps and features" show, from the project's
# version.
function(quillbrand_add_version_resource target description)
  set(QUILLBRAND_TARGET ${target})
  set(QUILLBRAND_FILE_DESCRIPTION ${description})
  set(QUILLBRAND_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/VersionInfo.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()
