# The Windows package: `cmake --build --preset mingw-i686 --target package` makes
# capsupport-<version>-win32.zip of the integrator's folder (cmake/install.cmake) with its DLLs
# and captool.exe stripped of debug sections, and beside the mingw import libraries (.dll.a)
# capsupport.lib and capjpeg.lib for a Microsoft toolchain, and README-windows.txt.
#
# The import libraries for a Microsoft linker are made from the .def files with dlltool -k:
# the stdcall symbols a caller references (_Dll_Start_Rtn@0) bind the undecorated names the
# DLLs export (Dll_Start_Rtn). A .lib made from the .def without -k would import
# "Dll_Start_Rtn@0", which the DLL does not have, and the program would stop at its first call.
set(CAP_MSVC_IMPORT_LIBS)
foreach(cap_lib capsupport capjpeg)
  if(cap_lib STREQUAL capsupport)
    set(cap_def ${PROJECT_SOURCE_DIR}/src/exports/capsupport.def)
  else()
    set(cap_def ${PROJECT_SOURCE_DIR}/codec/capjpeg.def)
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/lib/${cap_lib}.lib
    COMMAND ${CMAKE_DLLTOOL} -k -d ${cap_def} -D ${cap_lib}.dll -l ${CMAKE_BINARY_DIR}/lib/${cap_lib}.lib
    DEPENDS ${cap_def} VERBATIM)
  list(APPEND CAP_MSVC_IMPORT_LIBS ${CMAKE_BINARY_DIR}/lib/${cap_lib}.lib)
endforeach()
add_custom_target(capsupport_msvc_import_libs ALL DEPENDS ${CAP_MSVC_IMPORT_LIBS})
install(FILES ${CAP_MSVC_IMPORT_LIBS} DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/docs/README-windows.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME capsupport-${PROJECT_VERSION}-win32)
set(CPACK_STRIP_FILES ON)
