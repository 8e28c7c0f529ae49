# Install rules: the libraries and their headers under one include folder, the catalog, the
# programs and the example profiles, a CMake package with exported targets and a pkg-config
# file.
include(CMakePackageConfigHelpers)

set(DTN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZALDTNRichClient)

install(TARGETS ZALDTNRichClient ZALDTNPlatform EXPORT ZALDTNRichClientTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Windows: the compiler's runtime DLLs the libraries need, beside them.
if(DTN_RUNTIME_DLLS)
  install(FILES ${DTN_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The five service headers and the platform declarations they include; the library's internal
# guard stays out.
file(GLOB DTN_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h ${PROJECT_SOURCE_DIR}/platform/*.h)
list(REMOVE_ITEM DTN_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/ZALDTNRichClientGuard.h)
install(FILES ${DTN_PUBLIC_HEADERS} DESTINATION ${DTN_INCLUDE_SUBDIR})
# The stand-in's control API (the host profile, forced results) and its trace, for a consumer
# that drives the stand-in as the demo host does: #include "standin/StandIn.h".
install(FILES ${DTN_STANDIN}/StandIn.h ${DTN_STANDIN}/HostProfile.h ${DTN_STANDIN}/base/Trace.h
  DESTINATION ${DTN_INCLUDE_SUBDIR}/standin)
# The base library's part of the control, which StandIn.h includes from beside it.
install(FILES ${DTN_STANDIN}/base/ForcedCall.h ${DTN_STANDIN}/base/BaseControl.h
  DESTINATION ${DTN_INCLUDE_SUBDIR}/standin/base)

install(FILES ${DTN_CATALOGS} DESTINATION ${DTN_DATA_SUBDIR}/catalog)

if(DTN_BUILD_TOOLS)
  install(TARGETS dtnhost diagnostron RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${DTN_DATA_SUBDIR}/examples)
endif()

install(EXPORT ZALDTNRichClientTargets NAMESPACE ZALDTNRichClient::
  DESTINATION ${DTN_CMAKE_DIR})
# A static platform library brings its own dependencies to the consumer's link: libcrypto (the
# copies' SHA-256) on POSIX, CNG (bcrypt) on Windows.
if(NOT WIN32 AND DTN_LIBRARY_TYPE STREQUAL "STATIC")
  set(DTN_CONFIG_NEEDS_LIBCRYPTO ON)
else()
  set(DTN_CONFIG_NEEDS_LIBCRYPTO OFF)
endif()
if(WIN32)
  set(DTN_PC_REQUIRES_PRIVATE "")
  set(DTN_PC_LIBS_PRIVATE "-pthread -lbcrypt")
else()
  set(DTN_PC_REQUIRES_PRIVATE "Requires.private: libcrypto")
  set(DTN_PC_LIBS_PRIVATE "-pthread")
endif()
# Static libraries: a plain `pkg-config --libs` must name what they need (every use of the
# platform library reaches the system-call table, and through it libcrypto), not only --static.
set(DTN_PC_LIBS_STATIC "")
if(DTN_LIBRARY_TYPE STREQUAL "STATIC")
  set(DTN_PC_LIBS_STATIC " ${DTN_PC_LIBS_PRIVATE}")
  if(NOT WIN32)
    set(DTN_PC_REQUIRES_PRIVATE "Requires: libcrypto")
  endif()
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZALDTNRichClientConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZALDTNRichClientConfig.cmake
  INSTALL_DESTINATION ${DTN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZALDTNRichClientConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZALDTNRichClientConfig.cmake
  ${PROJECT_BINARY_DIR}/ZALDTNRichClientConfigVersion.cmake
  DESTINATION ${DTN_CMAKE_DIR})

# pkg-config: the paths are relative to the file's own place, so a moved tree still works.
file(RELATIVE_PATH DTN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/ZALDTNRichClient.pc.in
  ${PROJECT_BINARY_DIR}/ZALDTNRichClient.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ZALDTNRichClient.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
