# A VERSIONINFO resource in a DLL: the version that Explorer's properties
# and GetFileVersionInfo show, so that our stand-in kernel can be told apart
# from a toolkit's kernel of the same name.
function(qvf_version_resource target description)
  set(QVF_RC_NAME ${target})
  set(QVF_RC_DESCRIPTION ${description})
  set(QVF_RC_VERSION "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionResource.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
