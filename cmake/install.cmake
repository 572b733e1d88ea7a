# `cmake --install`: what a host needs to build against capsupport and run it.
#
# Linux (prefix layout):  bin/captool; lib/libcapsupport.so, libcapjpeg.so, libcapwin.so (each
#   a link to .so.1, the SONAME, a link to .so.<version>); include/capsupport/ (capsupport.h,
#   capsupport_status.h, capjpeg.h, capwin.h and capwin/); lib/pkgconfig/capsupport.pc; lib/cmake/capsupport/
#   (find_package(capsupport)); share/man/man1/captool.1; the bash completion in
#   share/bash-completion/completions/captool; the licence as share/doc/capsupport/copyright.
# Windows (one flat folder, as it is handed to an integrator): capsupport.dll, capjpeg.dll,
#   capmsvc.dll (the video driver, registered with regsvr32), captool.exe, the import libraries
#   libcapsupport.dll.a and libcapjpeg.dll.a, capsupport.def, capjpeg.def, capsupport.h,
#   capsupport_status.h, capjpeg.h, capsupportConfig.cmake for find_package and LICENSE.txt.
# The package config is written by hand rather than exported, so that it names only the
# installed files and stays valid wherever the folder is moved.
include(CMakePackageConfigHelpers)

if(WIN32)
  set(CAP_BIN_DIR .)
  set(CAP_LIB_DIR .)
  set(CAP_INCLUDE_DIR .)
  set(CAP_CONFIG_DIR .)
  set(CAP_CONFIG_TO_PREFIX .)
  install(TARGETS capsupport capjpeg captool RUNTIME DESTINATION . ARCHIVE DESTINATION .)
  install(TARGETS capmsvc RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/src/exports/capsupport.def ${PROJECT_SOURCE_DIR}/codec/capjpeg.def DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  include(GNUInstallDirs)
  set(CAP_BIN_DIR ${CMAKE_INSTALL_BINDIR})
  set(CAP_LIB_DIR ${CMAKE_INSTALL_LIBDIR})
  set(CAP_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/capsupport)
  set(CAP_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/capsupport)
  set(CAP_CONFIG_TO_PREFIX ../../..)
  # Installed programs and libraries find their neighbours wherever the prefix lies.
  set_target_properties(captool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(capsupport capjpeg capwin PROPERTIES INSTALL_RPATH "$ORIGIN")
  # Versioned names: the SONAME changes with the major version only.
  set_target_properties(capsupport capjpeg capwin PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS capsupport capjpeg capwin captool
          RUNTIME DESTINATION ${CAP_BIN_DIR} LIBRARY DESTINATION ${CAP_LIB_DIR} ARCHIVE DESTINATION ${CAP_LIB_DIR})
  # capsupport.h brings the Windows types from capwin's headers (not its test hooks).
  install(FILES ${PROJECT_SOURCE_DIR}/platform/include/capwin.h DESTINATION ${CAP_INCLUDE_DIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/capwin DESTINATION ${CAP_INCLUDE_DIR})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/capsupport.pc.in ${CMAKE_BINARY_DIR}/package/capsupport.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/capsupport.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  # The man page and the completion script are made by the captool just built (from its own
  # option definitions), so only a build that can run it has them.
  if(NOT CMAKE_CROSSCOMPILING)
    install(FILES ${CMAKE_BINARY_DIR}/package/captool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_BINARY_DIR}/package/captool.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME captool)
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/capsupport.h ${PROJECT_SOURCE_DIR}/include/capsupport_status.h
              ${PROJECT_SOURCE_DIR}/codec/include/capjpeg.h
        DESTINATION ${CAP_INCLUDE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/capsupportConfig.cmake.in ${CMAKE_BINARY_DIR}/package/capsupportConfig.cmake
               @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/capsupportConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/capsupportConfig.cmake ${CMAKE_BINARY_DIR}/package/capsupportConfigVersion.cmake
        DESTINATION ${CAP_CONFIG_DIR})
