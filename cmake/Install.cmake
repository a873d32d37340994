# cmake --install: the two libraries, the host headers and anitool in the
# usual places, with a pkg-config file per library and a CMake package
# (find_package(Qvfani15u) gives Qvfani15u::Qvfani15u and Qvfani15u::Qvkrn15u).
include(CMakePackageConfigHelpers)

# The filter finds the kernel beside it, installed or built: one search path
# for both trees, so none is padded for a rewrite at install (an empty entry
# would search the current folder).
if(NOT WIN32)
  set_target_properties(Qvfani15u PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
endif()

install(TARGETS Qvkrn15u Qvfani15u EXPORT Qvfani15uTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# KrnTesting.h stays behind: fault injection is for our own tests.
install(FILES include/FltHost.h include/Krn.h include/KrnHost.h
        DESTINATION ${QVF_INSTALL_INCLUDEDIR})

set(QVF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Qvfani15u)
install(EXPORT Qvfani15uTargets NAMESPACE Qvfani15u:: DESTINATION ${QVF_CMAKE_DIR})
configure_package_config_file(cmake/Qvfani15uConfig.cmake.in
  ${PROJECT_BINARY_DIR}/Qvfani15uConfig.cmake INSTALL_DESTINATION ${QVF_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/Qvfani15uConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/Qvfani15uConfig.cmake
              ${PROJECT_BINARY_DIR}/Qvfani15uConfigVersion.cmake
        DESTINATION ${QVF_CMAKE_DIR})

# The .pc files name their prefix from where they lie, so that an install
# under another --prefix or DESTDIR, or an unpacked copy, stays right.
set(QVF_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QVF_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${QVF_PC_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QVF_PC_TO_PREFIX "${QVF_PC_TO_PREFIX}")
foreach(library Qvkrn15u Qvfani15u)
  configure_file(cmake/${library}.pc.in ${PROJECT_BINARY_DIR}/${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${library}.pc DESTINATION ${QVF_PC_DIR})
endforeach()
