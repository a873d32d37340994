# The test-support library: the file builder, the layout checks, the
# recording host, files, the kernel's log and child processes, with no test
# framework inside. The GoogleTest suites (through the thin TestHost layer),
# anitool's tests and the fuzz harnesses all build on it.
set(QVF_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(qvf_testsupport STATIC
  ${QVF_SUPPORT_DIR}/AniBuilder.cpp ${QVF_SUPPORT_DIR}/AniCheck.cpp
  ${QVF_SUPPORT_DIR}/Files.cpp ${QVF_SUPPORT_DIR}/KernelLog.cpp
  ${QVF_SUPPORT_DIR}/HostFrames.cpp ${QVF_SUPPORT_DIR}/RecordingHost.cpp
  ${QVF_SUPPORT_DIR}/ChildRun.cpp ${QVF_SUPPORT_DIR}/PixbufPeer.cpp
  ${QVF_SUPPORT_DIR}/PngBytes.cpp)
target_include_directories(qvf_testsupport PUBLIC ${QVF_SUPPORT_DIR})
# Every child starts through this runner, so that its peak memory is its
# own (ChildRunner.c). Without sanitizers: it is no code under test, and
# its memory is what the program it starts begins with.
add_executable(qvf-child-runner ${QVF_SUPPORT_DIR}/ChildRunner.c)
target_compile_options(qvf-child-runner PRIVATE -fno-sanitize=all)
target_link_options(qvf-child-runner PRIVATE -fno-sanitize=all)
add_dependencies(qvf_testsupport qvf-child-runner)
set_property(SOURCE ${QVF_SUPPORT_DIR}/ChildRun.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "CHILD_RUNNER_PATH=\"$<TARGET_FILE:qvf-child-runner>\"")
target_link_libraries(qvf_testsupport PUBLIC qvf_core)
# PNG-compressed frame images for the fixtures, written by libpng.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QVF_TEST_LIBPNG REQUIRED IMPORTED_TARGET libpng)
find_package(ZLIB REQUIRED)
target_link_libraries(qvf_testsupport PUBLIC PkgConfig::QVF_TEST_LIBPNG ZLIB::ZLIB)

# gdk-pixbuf's ANI loader module, driven frame by frame in a child process:
# the model check, the corpus tests and anitool's tests ask it what it makes
# of the files the editors leave. The fuzz builds go without it.
if(QVF_TESTS)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(GDK_PIXBUF IMPORTED_TARGET gdk-pixbuf-2.0)
  endif()
endif()
if(GDK_PIXBUF_FOUND)
  pkg_get_variable(GDK_PIXBUF_MODULEDIR gdk-pixbuf-2.0 gdk_pixbuf_moduledir)
  add_executable(pixbuf-ani-dump ${QVF_SUPPORT_DIR}/pixbuf-ani-dump.c)
  target_link_libraries(pixbuf-ani-dump PRIVATE PkgConfig::GDK_PIXBUF ${CMAKE_DL_LIBS})
  add_dependencies(qvf_testsupport pixbuf-ani-dump)
  set_source_files_properties(${QVF_SUPPORT_DIR}/PixbufPeer.cpp PROPERTIES COMPILE_DEFINITIONS
    "PIXBUF_DUMP_PATH=\"$<TARGET_FILE:pixbuf-ani-dump>\";PIXBUF_ANI_LOADER=\"${GDK_PIXBUF_MODULEDIR}/libpixbufloader-ani.so\";PIXBUF_ICO_LOADER=\"${GDK_PIXBUF_MODULEDIR}/libpixbufloader-ico.so\"")
endif()
