# `cmake --build --preset NAME --target package`: the packages, made by CPack from what
# `cmake --install` puts in place (cmake/install.cmake), in one place for both builds.
#   Linux: a Debian package, capsupport_<version>_<arch>.deb, installed under /usr: the
#     libraries, captool, the headers, capsupport.pc, the CMake package, the man page, the bash
#     completion and the licence (as the package's copyright file). Its dependencies are
#     worked out by dpkg-shlibdeps from what the programs and libraries link.
#   Windows: the ZIP of the integrator's folder, set up by cmake/package-win32.cmake.
set(CPACK_PACKAGE_NAME capsupport)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the capsupport developers")
set(CPACK_PACKAGE_CONTACT "capsupport developers <capsupport@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "support library of a video-capture application: capture libraries, display slots, editor, AVI export, status block")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Only the files of the install step go in, never the build or source trees.
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/package-win32.cmake OPTIONAL)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "capsupport keeps captured JPEG frames in capture library files, shows and\nadjusts pictures, edits libraries, turns them into AVI videos and lets the\nprocesses of the application coordinate through a named shared-memory block.\nThis package holds libcapsupport, libcapjpeg, libcapwin (the Windows API\nsubset they use), the captool program, the headers, pkg-config and CMake\nfiles.")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The package's own libraries are found by dpkg-shlibdeps where they are staged.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
